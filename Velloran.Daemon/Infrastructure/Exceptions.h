#pragma once
#include <stdexcept>
#include <string>

namespace Velloran::Daemon {

// The transport's input has ended for good; the loop treats it as a normal end.
class EndOfInputException : public std::runtime_error {
public:
    EndOfInputException() : std::runtime_error("The input stream has ended.") {}
};

// Invalid argument; what() is the message followed by the parameter name.
class ArgumentException : public std::invalid_argument {
public:
    ArgumentException(const std::string& message, const std::string& paramName)
        : std::invalid_argument(message + " (Parameter '" + paramName + "')"),
          _paramName(paramName) {}
    const std::string& ParamName() const { return _paramName; }

private:
    std::string _paramName;
};

class ArgumentNullException : public ArgumentException {
public:
    explicit ArgumentNullException(const std::string& paramName)
        : ArgumentException("Value cannot be null.", paramName) {}
};

class NotImplementedException : public std::logic_error {
public:
    NotImplementedException() : std::logic_error("The method or operation is not implemented.") {}
};

// Input whose form is wrong (for example a frame length out of bounds).
class InvalidDataException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace Velloran::Daemon
