/*
 * Converts between calendar dates, Unix time, ISO text and a count of 100 ns ticks that starts at
 * 0001-01-01. Dates pass through a day number relative to 1970-01-01, which the two civil helpers
 * compute in both directions. Local offsets come from the system's time zone rules for the instant
 * in question, so they follow clock changes. ParseIso and ToIsoString are built on these helpers,
 * and the kind decides which suffix is written.
 */
#include "common/DateTime.h"

#include <time.h>

#include <cstdio>

namespace Velloran {
namespace {

constexpr int64_t UnixEpochTicks = 621'355'968'000'000'000;
constexpr int64_t TicksPerMinute = 60 * DateTime::TicksPerSecond;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so that the leap day comes last and January and February
    // belong to the year before. For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and
    // 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil: day 0 gives era 4, doe 135080, yoe 369 and doy 306, then mp 10,
// which is January, so the year moves on to 1970.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool IsLeap(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table; ParseIso checks that before calling.
unsigned DaysInMonth(int64_t y, unsigned m) {
    static constexpr unsigned Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : Days[m - 1];
}

// Offset of local time from UTC, in seconds, at the given UTC instant.
int64_t LocalOffsetAtUtc(int64_t unixSeconds) {
    time_t t = static_cast<time_t>(unixSeconds);
    tm local{};
    localtime_r(&t, &local);
    return local.tm_gmtoff;
}

// Offset in force at a local wall-clock reading.
int64_t LocalOffsetAtLocal(int64_t localUnixSeconds) {
    // First guess with the offset at the same reading taken as UTC, then settle.
    int64_t offset = LocalOffsetAtUtc(localUnixSeconds);
    // At +02:00 a reading of 12:00 is first looked up at 12:00 UTC, then at 10:00 UTC. The two
    // differ only near a clock change.
    return LocalOffsetAtUtc(localUnixSeconds - offset);
}

// Rounds down where C++ division rounds towards zero: -15 / 10 is -1, but this gives -2. Instants
// before 1970 need it to land in the right second or microsecond.
int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Needs exactly count digits and moves pos only on success; value may hold a partial number after
// a failure.
bool ReadDigits(std::string_view s, size_t& pos, size_t count, int64_t& value) {
    if (pos + count > s.size())
        return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    pos += count;
    return true;
}

// Consumes the character only if it matches, so it also serves to test for optional parts.
bool Expect(std::string_view s, size_t& pos, char c) {
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

}  // namespace

DateTime DateTime::UtcNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return {UnixEpochTicks + ts.tv_sec * TicksPerSecond + ts.tv_nsec / 100, DateTimeKind::Utc};
}

DateTime DateTime::FromUnixMicroseconds(int64_t micros, DateTimeKind kind) {
    return {UnixEpochTicks + micros * 10, kind};
}

int64_t DateTime::ToUnixMicroseconds() const {
    return FloorDiv(Ticks - UnixEpochTicks, 10);
}

DateTime DateTime::AddDays(int days) const {
    return {Ticks + int64_t{days} * TicksPerDay, Kind};
}

DateTime DateTime::AddSeconds(double seconds) const {
    // The cast drops anything below one tick, towards zero: 1.5 s adds 15,000,000 ticks.
    return {Ticks + static_cast<int64_t>(seconds * TicksPerSecond), Kind};
}

DateTime DateTime::ToLocalTime() const {
    // Any kind other than Local is read as UTC, Unspecified included.
    if (Kind == DateTimeKind::Local)
        return *this;
    int64_t unixSeconds = FloorDiv(Ticks - UnixEpochTicks, TicksPerSecond);
    return {Ticks + LocalOffsetAtUtc(unixSeconds) * TicksPerSecond, DateTimeKind::Local};
}

std::string DateTime::ToIsoString() const {
    int64_t days = FloorDiv(Ticks, TicksPerDay);
    int64_t rest = Ticks - days * TicksPerDay;
    int64_t y;
    unsigned m, d;
    // Ticks count days from year 1 but CivilFromDays counts from 1970, so the day number is
    // shifted by -719162.
    CivilFromDays(days + DaysFromCivil(1, 1, 1), y, m, d);
    int64_t secondsOfDay = rest / TicksPerSecond;
    int64_t fraction = rest % TicksPerSecond;
    char buffer[64];
    int n = std::snprintf(
        buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(y),
        m, d, static_cast<long long>(secondsOfDay / 3600),
        static_cast<long long>(secondsOfDay / 60 % 60), static_cast<long long>(secondsOfDay % 60));
    std::string text(buffer, static_cast<size_t>(n));
    if (fraction != 0) {
        // Seven digits and the terminating NUL; a fraction is below 10^7 ticks.
        char digits[9];
        std::snprintf(digits, sizeof digits, "%07lld", static_cast<long long>(fraction));
        // Padding to seven digits comes before trimming: 5,000,000 ticks give ".5" and 500 ticks
        // give ".00005".
        std::string f(digits);
        while (!f.empty() && f.back() == '0')
            f.pop_back();
        text += "." + f;
    }
    if (Kind == DateTimeKind::Utc) {
        text += "Z";
    } else if (Kind == DateTimeKind::Local) {
        int64_t localUnix = FloorDiv(Ticks - UnixEpochTicks, TicksPerSecond);
        // In minutes, with the sign taken off before splitting: -12600 s is -210, written as
        // "-03:30". An Unspecified time gets no suffix.
        int64_t offset = LocalOffsetAtLocal(localUnix) / 60;
        char sign = offset < 0 ? '-' : '+';
        if (offset < 0)
            offset = -offset;
        std::snprintf(buffer, sizeof buffer, "%c%02lld:%02lld", sign,
                      static_cast<long long>(offset / 60), static_cast<long long>(offset % 60));
        text += buffer;
    }
    return text;
}

// Accepts a date alone, or a date with hours and minutes and then optional seconds, fraction and
// zone. Text with an offset comes back in this machine's local time, so the offset it was written
// with is not kept.
std::optional<DateTime> DateTime::ParseIso(std::string_view s) {
    size_t pos = 0;
    int64_t year, month, day;
    if (!ReadDigits(s, pos, 4, year) || !Expect(s, pos, '-') || !ReadDigits(s, pos, 2, month) ||
        !Expect(s, pos, '-') || !ReadDigits(s, pos, 2, day)) {
        return std::nullopt;
    }
    if (year < 1 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, static_cast<unsigned>(month))) {
        return std::nullopt;
    }
    int64_t hour = 0, minute = 0, second = 0, fraction = 0;
    DateTimeKind kind = DateTimeKind::Unspecified;
    int64_t offsetMinutes = 0;
    if (pos < s.size()) {
        if (!Expect(s, pos, 'T') || !ReadDigits(s, pos, 2, hour) || !Expect(s, pos, ':') ||
            !ReadDigits(s, pos, 2, minute)) {
            return std::nullopt;
        }
        if (Expect(s, pos, ':')) {
            if (!ReadDigits(s, pos, 2, second))
                return std::nullopt;
            if (Expect(s, pos, '.')) {
                size_t digits = 0;
                while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                    // Digits after the seventh are read but dropped without rounding: .123456789
                    // becomes 1234567 ticks.
                    if (digits < 7)
                        fraction = fraction * 10 + (s[pos] - '0');
                    ++digits;
                    ++pos;
                }
                if (digits == 0 || digits > 16)
                    return std::nullopt;
                // Scales short fractions up to ticks: .5 is read as 5 and becomes 5,000,000.
                for (size_t i = digits; i < 7; ++i)
                    fraction *= 10;
            }
        }
        if (hour > 23 || minute > 59 || second > 59)
            return std::nullopt;
        if (Expect(s, pos, 'Z')) {
            kind = DateTimeKind::Utc;
        } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
            bool negative = s[pos] == '-';
            ++pos;
            int64_t oh, om;
            if (!ReadDigits(s, pos, 2, oh) || !Expect(s, pos, ':') || !ReadDigits(s, pos, 2, om) ||
                oh > 14 || om > 59) {
                return std::nullopt;
            }
            // The sign covers hours and minutes together: -03:30 is -210.
            offsetMinutes = (negative ? -1 : 1) * (oh * 60 + om);
            kind = DateTimeKind::Local;
        }
        // Anything left over makes the whole text invalid.
        if (pos != s.size())
            return std::nullopt;
    }
    int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                   DaysFromCivil(1, 1, 1);
    int64_t ticks =
        days * TicksPerDay + (hour * 3600 + minute * 60 + second) * TicksPerSecond + fraction;
    if (kind == DateTimeKind::Local) {
        int64_t utcTicks = ticks - offsetMinutes * TicksPerMinute;
        // The offset can push a valid date out of range: 0001-01-01T00:00+01:00 would be an hour
        // before tick 0.
        if (utcTicks < 0 || utcTicks > MaxTicks)
            return std::nullopt;
        return DateTime{utcTicks, DateTimeKind::Utc}.ToLocalTime();
    }
    return DateTime{ticks, kind};
}

std::string DateTime::NowLocalText() {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

}  // namespace Velloran
