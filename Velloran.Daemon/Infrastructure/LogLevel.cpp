/*
 * Gives each log level the name that appears in a log line.
 */
#include "Infrastructure/LogLevel.h"

namespace Velloran::Daemon {

std::string_view ToString(LogLevel level) {
    switch (level) {
        case LogLevel::Exception:
            return "Exception";
        case LogLevel::Error:
            return "Error";
        case LogLevel::Warn:
            return "Warn";
        case LogLevel::Info:
            return "Info";
        case LogLevel::Verbose:
            return "Verbose";
        case LogLevel::Debug:
            return "Debug";
    }
    // Reached only when an integer outside the listed values was cast to LogLevel.
    return "Unknown";
}

}  // namespace Velloran::Daemon
