#pragma once
#include <exception>
#include <source_location>
#include <string>
#include <string_view>

#include "Infrastructure/ILogger.h"
#include "Infrastructure/LogLevel.h"
#include "common/FailureText.h"

namespace Velloran::Daemon {

class MyLogger;

// The service's log facade: one shared MyLogger writing the "1.log".."5.log" ring in the
// data folder's "Logs". Member, file and line come from the call site.
class AppLogger {
public:
    using Location = std::source_location;

    static void Exception(const std::exception& failure, Location location = Location::current());
    static void Exception(std::exception_ptr failure, Location location = Location::current());
    static void Error(std::string_view message, Location location = Location::current());
    static void Warn(std::string_view message, Location location = Location::current());
    static void Info(std::string_view message, Location location = Location::current());
    static void Verbose(std::string_view message, Location location = Location::current());
    static void Debug(std::string_view message, Location location = Location::current());
    static void Log(LogLevel level, std::string_view message,
                    Location location = Location::current());
    static void Log(LogLevel level, std::string_view message, const CallerInfo& caller);

    // The shared instance (created, and its current file chosen, on first use).
    static MyLogger& Shared();
    // Waits at most `timeoutMs` until every queued line is on disk; true when drained.
    static bool WaitForDrain(int timeoutMs);

    // "Velloran::Daemon::Foo::Bar(int)" as the compiler spells it -> "Bar".
    static std::string_view MemberName(std::string_view functionName);
};

}  // namespace Velloran::Daemon
