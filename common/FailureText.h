#pragma once
#include <exception>
#include <string>
#include <string_view>
#include <typeinfo>

namespace Velloran {

// Readable name of a mangled C++ symbol or type; the name itself when it does not demangle.
std::string Demangle(const char* mangledName);
std::string TypeName(const std::type_info& type);

// How a program words the corner cases of a failure's text.
struct FailureTextStyle {
    // Stands for the message of a failure that is not a std::exception.
    std::string_view NoMessage = "Unknown failure.";
    // The whole text when not even the failure's type is known.
    std::string_view UnknownFailure = "Unknown failure.";
    // Drops the ": " after the type when there is no message.
    bool OmitEmptyMessage = false;
};

// "Type: message" of a failure, then each nested failure after " ---> ". Empty for no failure.
std::string DescribeException(const std::exception& failure, const FailureTextStyle& style = {});
std::string DescribeException(std::exception_ptr failure, const FailureTextStyle& style = {});

// The calling thread's stack, one "   at <frame>" line per frame from the caller outwards;
// `skipFrames` leaves out that many innermost of them (1: the caller itself).
std::string CurrentStack(int skipFrames = 0);

}  // namespace Velloran
