#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Velloran {

enum class DateTimeKind { Unspecified, Utc, Local };

// A clock reading in 100 ns ticks since 0001-01-01T00:00:00, with its kind. Comparisons
// look at the ticks only, as plain clock readings.
struct DateTime {
    int64_t Ticks = 0;
    DateTimeKind Kind = DateTimeKind::Unspecified;

    static constexpr int64_t TicksPerSecond = 10'000'000;
    static constexpr int64_t TicksPerDay = 86'400 * TicksPerSecond;
    static constexpr int64_t MaxTicks = 3'155'378'975'999'999'999;

    static DateTime MinValue() { return {}; }
    static DateTime UtcNow();
    static DateTime FromUnixMicroseconds(int64_t micros, DateTimeKind kind);
    int64_t ToUnixMicroseconds() const;

    DateTime AddDays(int days) const;
    DateTime AddSeconds(double seconds) const;
    DateTime ToLocalTime() const;

    // ISO 8601 as round-trip text: fraction of up to seven digits without trailing
    // zeros, then Z (Utc), the local offset (Local) or nothing (Unspecified).
    std::string ToIsoString() const;
    // A date alone, or date and time with optional fraction and optional Z / offset.
    static std::optional<DateTime> ParseIso(std::string_view text);

    // Local wall-clock text "yyyy-MM-dd HH:mm:ss" of the current time.
    static std::string NowLocalText();

    auto operator<=>(const DateTime& other) const { return Ticks <=> other.Ticks; }
    bool operator==(const DateTime& other) const { return Ticks == other.Ticks; }
};

}  // namespace Velloran
