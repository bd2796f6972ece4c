#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Infrastructure/AppLogger.h"
#include "Infrastructure/LogLevel.h"

namespace Velloran::Daemon {

// For lines that callers outside the user's control can cause at any rate (other users'
// connections, failed accepts): the first few of each period are written, the others only
// counted, and the count is written before the first line of a later period, or at Flush. A flood
// then costs a few lines a minute and cannot rotate the ring of log files away.
// One instance serves one flow of calls; it takes no lock.
class LogRateLimit {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t DefaultLinesPerPeriod = 10;
    static constexpr Clock::duration DefaultPeriod = std::chrono::minutes(1);

    explicit LogRateLimit(std::size_t linesPerPeriod = DefaultLinesPerPeriod,
                          Clock::duration period = DefaultPeriod);

    void Log(LogLevel level, std::string_view text,
             AppLogger::Location location = AppLogger::Location::current());
    // The flood is over (this user's client is served): writes the count of lines left out
    // so far, if any, and the next line starts a new period.
    void Flush(AppLogger::Location location = AppLogger::Location::current());

    // The decision alone, for a line at `now`: whether it is written, and how many lines
    // left out before it are to be reported first (0: none).
    struct Decision {
        bool Write;
        uint64_t LeftOut;
    };
    Decision Admit(Clock::time_point now);

private:
    void WriteCount(uint64_t leftOut, const AppLogger::Location& location);

    std::size_t _linesPerPeriod;
    Clock::duration _period;
    bool _started = false;
    Clock::time_point _periodStart{};
    std::size_t _writtenInPeriod = 0;
    uint64_t _leftOut = 0;
    LogLevel _leftOutLevel = LogLevel::Info;
    std::string _lastLeftOut;  // shown with the count, so the log says what was left out
};

}  // namespace Velloran::Daemon
