#pragma once
#include <string>

#include "Infrastructure/Exceptions.h"

namespace Velloran::Daemon {

// An argument outside the values the request allows; read like any argument failure.
class ArgumentOutOfRangeException : public ArgumentException {
public:
    ArgumentOutOfRangeException(const std::string& message, const std::string& paramName)
        : ArgumentException(message, paramName) {}
};

}  // namespace Velloran::Daemon
