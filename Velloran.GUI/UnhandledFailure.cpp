#include "Velloran.GUI/UnhandledFailure.h"

#include <unistd.h>

#include "Velloran.GUI/StandardOutput.h"
#include "common/FailureStack.h"
#include "common/FailureText.h"

namespace Velloran::Gui {
namespace {

// A failure that is no std::exception has only its type; without a type only this.
constexpr FailureTextStyle GuiStyle{"", "unknown exception", true};

[[noreturn]] void OnTerminate() {
    // Still inside the throw when nothing caught it, so the stack shows where it came from.
    const std::string stack = Velloran::CurrentStack(1);
    StandardOutput::WriteText(UnhandledFailure::Describe(std::current_exception(), stack));
    ::_exit(ExitCodeUnhandledFailure);
}

}  // namespace

void UnhandledFailure::Install() {
    std::set_terminate(&OnTerminate);
}

void UnhandledFailure::Report(std::exception_ptr failure) {
    // Where it was thrown when that is known, else where it is reported.
    std::string stack = FailureStack::Of(failure);
    if (stack.empty()) {
        stack = Velloran::CurrentStack(1);
    }
    StandardOutput::WriteText(Describe(failure, stack));
    ::_exit(ExitCodeUnhandledFailure);
}

void UnhandledFailure::ReportMessage(const std::string& type, const std::string& message) {
    StandardOutput::WriteText(type + ": " + message + "\n" + Velloran::CurrentStack(1));
    ::_exit(ExitCodeUnhandledFailure);
}

std::string UnhandledFailure::Describe(std::exception_ptr failure, const std::string& stack) {
    std::string text = failure ? DescribeException(failure, GuiStyle)
                               : "std::terminate called without an active exception";
    text += "\n";
    text += stack;
    return text;
}

std::string UnhandledFailure::CurrentStack(int skipFrames) {
    return Velloran::CurrentStack(skipFrames + 1);
}

}  // namespace Velloran::Gui
