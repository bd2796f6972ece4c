#pragma once
#include <string_view>

#include "Infrastructure/LogLevel.h"

namespace Velloran::Daemon {

// Where the caller's member name, file and line are given explicitly.
struct CallerInfo {
    std::string_view Member;
    std::string_view FilePath;  // empty: written as "Unknown"
    int Line = 0;
};

class ILogger {
public:
    virtual ~ILogger() = default;
    // Formats on the caller's thread and returns without waiting for the disk.
    virtual void Log(LogLevel level, std::string_view message, const CallerInfo& caller) = 0;
};

}  // namespace Velloran::Daemon
