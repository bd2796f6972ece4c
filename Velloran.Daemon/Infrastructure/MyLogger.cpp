/*
 * Applies the level filter, then forwards to FileLogger::Log, which checks it again.
 */
#include "Infrastructure/MyLogger.h"

namespace Velloran::Daemon {

void MyLogger::Log(LogLevel level, std::string_view message, const CallerInfo& caller) {
    if (!ShouldWrite(level))
        return;
    FileLogger::Log(level, message, caller);
}

}  // namespace Velloran::Daemon
