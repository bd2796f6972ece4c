/*
 * Passes log lines from anywhere in the service to one shared MyLogger. Each call turns its source
 * location into a CallerInfo, with the function signature cut down to the bare member name, and
 * the logger is created by the first call that needs it. Exceptions are first turned into text by
 * DescribeFailure. WaitForDrain lets a caller wait for queued lines, for instance before the
 * process ends.
 */
#include "Infrastructure/AppLogger.h"

#include "Infrastructure/MyLogger.h"
#include "common/FailureStack.h"
#include "common/Utils.h"

namespace Velloran::Daemon {

namespace {

// Runs while the shared logger is being constructed, so an exception let through here would reach
// whoever logged the first line.
std::filesystem::path DefaultLogFolder() {
    try {
        return Utils::GetDataDir() / "Logs";
    } catch (...) {
        return {};  // no data folder: every write fails quietly
    }
}

CallerInfo FromLocation(const std::source_location& location) {
    return {AppLogger::MemberName(location.function_name()), location.file_name(),
            static_cast<int>(location.line())};
}

}  // namespace

MyLogger& AppLogger::Shared() {
    // Never destroyed: lines may be logged until the very end of the process.
    static MyLogger* const instance = new MyLogger(DefaultLogFolder());
    return *instance;
}

bool AppLogger::WaitForDrain(int timeoutMs) {
    return Shared().WaitForDrain(timeoutMs);
}

void AppLogger::Exception(const std::exception& failure, Location location) {
    Shared().Log(LogLevel::Exception, DescribeFailure(failure), FromLocation(location));
}

void AppLogger::Exception(std::exception_ptr failure, Location location) {
    Shared().Log(LogLevel::Exception, DescribeFailure(failure), FromLocation(location));
}

void AppLogger::Error(std::string_view message, Location location) {
    Shared().Log(LogLevel::Error, message, FromLocation(location));
}

void AppLogger::Warn(std::string_view message, Location location) {
    Shared().Log(LogLevel::Warn, message, FromLocation(location));
}

void AppLogger::Info(std::string_view message, Location location) {
    Shared().Log(LogLevel::Info, message, FromLocation(location));
}

void AppLogger::Verbose(std::string_view message, Location location) {
    Shared().Log(LogLevel::Verbose, message, FromLocation(location));
}

void AppLogger::Debug(std::string_view message, Location location) {
    Shared().Log(LogLevel::Debug, message, FromLocation(location));
}

void AppLogger::Log(LogLevel level, std::string_view message, Location location) {
    Shared().Log(level, message, FromLocation(location));
}

void AppLogger::Log(LogLevel level, std::string_view message, const CallerInfo& caller) {
    Shared().Log(level, message, caller);
}

// Returns a view into `functionName`, so the result lives only as long as that text. Without any
// '(' the whole text is taken as the head.
std::string_view AppLogger::MemberName(std::string_view functionName) {
    // The parameter list is the first '(' outside template arguments.
    int angle = 0;
    size_t open = std::string_view::npos;
    for (size_t i = 0; i < functionName.size(); ++i) {
        const char c = functionName[i];
        if (c == '<')
            ++angle;
        else if (c == '>' && angle > 0)
            --angle;
        else if (c == '(' && angle == 0) {
            open = i;
            break;
        }
    }
    std::string_view head = functionName.substr(0, open);
    // Drop template arguments of the function itself, then qualifiers and return type.
    if (!head.empty() && head.back() == '>') {
        int depth = 0;
        // Walks back to the matching '<': "void A::Get<std::pair<int, int>>" becomes "void
        // A::Get". Without this step the cut below would return "int>>".
        for (size_t i = head.size(); i-- > 0;) {
            if (head[i] == '>')
                ++depth;
            else if (head[i] == '<' && --depth == 0) {
                head = head.substr(0, i);
                break;
            }
        }
    }
    // find_last_of looks for either character, a colon or a space, not for the pair.
    const size_t cut = head.find_last_of(": ");
    return cut == std::string_view::npos ? head : head.substr(cut + 1);
}

}  // namespace Velloran::Daemon
