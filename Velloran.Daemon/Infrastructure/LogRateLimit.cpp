#include "Infrastructure/LogRateLimit.h"

#include "common/Utf8.h"

namespace Velloran::Daemon {

namespace {

constexpr std::size_t MaxShownBytes = 512;

}  // namespace

LogRateLimit::LogRateLimit(std::size_t linesPerPeriod, Clock::duration period)
    : _linesPerPeriod(linesPerPeriod), _period(period) {}

LogRateLimit::Decision LogRateLimit::Admit(Clock::time_point now) {
    uint64_t leftOut = 0;
    if (!_started || now - _periodStart >= _period) {
        leftOut = _leftOut;
        _leftOut = 0;
        _started = true;
        _periodStart = now;
        _writtenInPeriod = 0;
    }
    if (_writtenInPeriod < _linesPerPeriod) {
        ++_writtenInPeriod;
        return {true, leftOut};
    }
    ++_leftOut;
    return {false, leftOut};
}

void LogRateLimit::Log(LogLevel level, std::string_view text, AppLogger::Location location) {
    const Decision decision = Admit(Clock::now());
    if (decision.LeftOut > 0)
        WriteCount(decision.LeftOut, location);
    if (decision.Write) {
        AppLogger::Log(level, text, location);
        return;
    }
    _leftOutLevel = level;
    _lastLeftOut = Utf8::Shortened(text, MaxShownBytes);
}

void LogRateLimit::Flush(AppLogger::Location location) {
    _started = false;
    if (_leftOut == 0)
        return;
    WriteCount(_leftOut, location);
    _leftOut = 0;
}

void LogRateLimit::WriteCount(uint64_t leftOut, const AppLogger::Location& location) {
    AppLogger::Log(_leftOutLevel,
                   "Left out of the log: " + std::to_string(leftOut) +
                       " more lines like this one: " + _lastLeftOut,
                   location);
}

}  // namespace Velloran::Daemon
