#pragma once
#include "Infrastructure/FileLogger.h"

namespace Velloran::Daemon {

// The service's logger: the level filter in front of FileLogger.
class MyLogger : public FileLogger {
public:
    using FileLogger::FileLogger;
    void Log(LogLevel level, std::string_view message, const CallerInfo& caller) override;
};

}  // namespace Velloran::Daemon
