#pragma once
#include "common/Version.h"

// Values stamped into the build (see cmake/VelloranVersion.cmake).
namespace Velloran::BuildStamp {
extern const char* const InformationalVersion;
extern const bool HasNumericVersion;
extern const Version NumericVersion;
}  // namespace Velloran::BuildStamp
