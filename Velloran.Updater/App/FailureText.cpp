/*
 * Turns a captured exception into log text by rethrowing it to learn its type.
 */
#include "App/FailureText.h"

#include "common/FailureStack.h"
#include "native/HttpClient.h"

namespace Velloran::Updater {

std::string FailureText(const std::exception_ptr& failure) {
    if (!failure) {
        return "Terminated without an active exception";
    }
    try {
        std::rethrow_exception(failure);
    } catch (const HttpRequestException& e) {
        const std::string stack = FailureStack::Of(e);
        // The stack goes on its own line, and no trailing newline is added when there is none.
        return stack.empty() ? e.FullText() : e.FullText() + "\n" + stack;
    } catch (...) {
        return DescribeFailure(failure, {"(no message)", "unknown failure"});
    }
}

}  // namespace Velloran::Updater
