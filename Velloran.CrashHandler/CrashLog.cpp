#include "Velloran.CrashHandler/CrashLog.h"

#include <cstdio>
#include <exception>

#include "common/Logger.h"

namespace Velloran::CrashLog {

void Start() {
    Logger::SetFileName(FileName);
    try {
        Logger::ClearLog();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Cannot start %s: %s\n", FileName, error.what());
    }
}

void Write(std::string_view message, std::source_location location) {
    try {
        Logger::Log(message, location);
    } catch (...) {
        // The line already went to standard error before the file failed, or cannot go
        // anywhere at all.
    }
}

}  // namespace Velloran::CrashLog
