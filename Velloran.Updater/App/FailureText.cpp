#include "App/FailureText.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "native/HttpClient.h"

namespace Velloran::Updater {
namespace {

std::string Demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(name);
}

}  // namespace

std::string FailureText(const std::exception_ptr& failure) {
    if (!failure) {
        return "Terminated without an active exception";
    }
    try {
        std::rethrow_exception(failure);
    } catch (const HttpRequestException& e) {
        return e.FullText();
    } catch (const std::exception& e) {
        return Demangle(typeid(e).name()) + ": " + e.what();
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        return type != nullptr ? Demangle(type->name()) + ": (no message)"
                               : std::string("unknown failure");
    }
}

}  // namespace Velloran::Updater
