#include "App/FailureText.h"

#include "common/FailureText.h"
#include "native/HttpClient.h"

namespace Velloran::Updater {

std::string FailureText(const std::exception_ptr& failure) {
    if (!failure) {
        return "Terminated without an active exception";
    }
    try {
        std::rethrow_exception(failure);
    } catch (const HttpRequestException& e) {
        return e.FullText();
    } catch (...) {
        return DescribeException(failure, {"(no message)", "unknown failure"});
    }
}

}  // namespace Velloran::Updater
