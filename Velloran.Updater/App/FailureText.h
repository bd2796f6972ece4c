#pragma once
#include <exception>
#include <string>

namespace Velloran::Updater {

// "Type: message" of a failure and the stack where it was thrown, for the log; the HTTP
// layer's failures give their own text.
std::string FailureText(const std::exception_ptr& failure);

}  // namespace Velloran::Updater
