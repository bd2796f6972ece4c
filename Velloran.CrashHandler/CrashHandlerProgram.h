#pragma once
#include <string>
#include <vector>

#include "Velloran.CrashHandler/CrashReportSettings.h"

namespace Velloran {

// The crash reporter's entry point. `arguments` excludes the program name; the first is
// the hex-of-Base64 crash text. Returns 1 without an argument (nothing logged) or with
// one that does not decode (nothing posted), else 0 whatever the post's outcome.
int RunCrashHandler(const std::vector<std::string>& arguments, const CrashReportSettings& settings);

}  // namespace Velloran
