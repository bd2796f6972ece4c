#pragma once
#include <string>

namespace Velloran::Sign::Services {

// NSS's own text for an NSPR/NSS error code, with the code's name, e.g.
// "SEC_ERROR_BAD_PASSWORD: The security password entered is incorrect."; for a code NSS has
// no text for, our own account of what failed, or the bare code.
std::string NssErrorText(int errorCode);

}  // namespace Velloran::Sign::Services
