#pragma once
#include <exception>
#include <string>

#include "common/FailureText.h"

namespace Velloran {

// Where failures were thrown. Every throw in a program that links this records the
// thrower's stack (the C++ runtime's throw entry is wrapped), kept for the most recent
// throws of the process, so a failure's text can tell where it came from, also after it
// was caught, stored or handed to another thread. Rethrowing keeps the first stack.
class FailureStack {
public:
    // How many of the most recent throws keep their stack.
    static constexpr size_t Kept = 64;
    // Frames recorded per throw, innermost first.
    static constexpr size_t MaxFrames = 64;

    // One "   at <function> in <file>:<line>" line per frame of the stack recorded when the
    // failure was thrown, innermost first, each ending in "\n"; empty when none is known
    // (not thrown, e.g. std::make_exception_ptr, or too long ago).
    static std::string Of(const std::exception_ptr& failure);
    static std::string Of(const std::exception& failure);
};

// The failure's full text: "Type: message", the stack where it was thrown, and each nested
// failure after " ---> " with its own stack, closed by "   --- End of inner exception stack
// trace ---". Empty for no failure.
std::string DescribeFailure(std::exception_ptr failure, const FailureTextStyle& style = {});
std::string DescribeFailure(const std::exception& failure, const FailureTextStyle& style = {});

}  // namespace Velloran
