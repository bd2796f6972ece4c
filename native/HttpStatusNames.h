#pragma once
#include <cstdint>
#include <string>

namespace Velloran {

// Symbolic name of an HTTP status code as .NET-style clients print it ("OK", "NotFound",
// "InternalServerError"); the decimal number for a code without a name.
std::string HttpStatusName(int32_t statusCode);

}  // namespace Velloran
