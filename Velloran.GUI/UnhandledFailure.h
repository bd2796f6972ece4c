#pragma once
#include <exception>
#include <string>

namespace Velloran::Gui {

// The largest 32-bit signed value. A Linux exit status keeps only the low eight bits, so
// the starter sees 255.
inline constexpr int ExitCodeUnhandledFailure = 2147483647;

// Last resort for failures nobody handled, on any thread: the failure's type, message and
// stack go to standard output and the process ends at once with ExitCodeUnhandledFailure.
class UnhandledFailure {
public:
    // Installs the handler for std::terminate (uncaught exceptions on every thread).
    static void Install();
    // Reports the failure and ends the process.
    [[noreturn]] static void Report(std::exception_ptr failure);
    // The same for a failure that is only a text (a fatal message of the UI toolkit).
    [[noreturn]] static void ReportMessage(const std::string& type, const std::string& message);
    // The text written for a failure: type and message on the first line, then the stack.
    static std::string Describe(std::exception_ptr failure, const std::string& stack);
    // The current thread's stack, one frame per line.
    static std::string CurrentStack(int skipFrames = 0);
};

}  // namespace Velloran::Gui
