/*
 * Checks ISO text parsing with a table of accepted and rejected forms, then the clock and day
 * arithmetic. Each accepted row is parsed, formatted again and compared, so one row covers both
 * directions and the resulting kind. The table test fixes the time zone first because texts with
 * an offset are converted to local time.
 */
#include <gtest/gtest.h>

#include "common/DateTime.h"
#include "tests/support/TestSupport.h"

using namespace Velloran;
using Velloran::Testing::ScopedEnv;

struct IsoCase {
    const char* Text;
    bool Valid;
    const char* RoundTrip;  // expected ToIsoString of the parsed value
    // Compared only for valid rows; in rejected rows this and RoundTrip are placeholders.
    DateTimeKind Kind;
};

class IsoParse : public testing::TestWithParam<IsoCase> {};

TEST_P(IsoParse, ReadsTheAcceptedForms) {
    // A fixed zone keeps the offset cases deterministic.
    ScopedEnv tz("TZ", "Asia/Ho_Chi_Minh");
    // The C library keeps zone data of its own; tzset makes it read the changed TZ before any
    // conversion.
    tzset();
    auto parsed = DateTime::ParseIso(GetParam().Text);
    ASSERT_EQ(parsed.has_value(), GetParam().Valid) << GetParam().Text;
    if (parsed) {
        EXPECT_EQ(parsed->ToIsoString(), GetParam().RoundTrip);
        EXPECT_EQ(parsed->Kind, GetParam().Kind);
    }
}

// Fractions are cut after seven digits, not rounded: .12345678 becomes .1234567. Z keeps the value
// in UTC, whereas a numeric offset, even +00:00, gives local time: 08:15 at -02:30 is 10:45 UTC,
// hence 17:45 at +07:00. 29 February passes for 2024 but not for 2026, which is no leap year.
INSTANTIATE_TEST_SUITE_P(
    Table, IsoParse,
    testing::Values(
        IsoCase{"2026-01-31T08:15:00.5Z", true, "2026-01-31T08:15:00.5Z", DateTimeKind::Utc},
        IsoCase{"2026-01-31T08:15:00Z", true, "2026-01-31T08:15:00Z", DateTimeKind::Utc},
        IsoCase{"2026-01-31T08:15:00.1234567Z", true, "2026-01-31T08:15:00.1234567Z",
                DateTimeKind::Utc},
        IsoCase{"2026-01-31T08:15:00.12345678Z", true, "2026-01-31T08:15:00.1234567Z",
                DateTimeKind::Utc},
        IsoCase{"2026-01-31", true, "2026-01-31T00:00:00", DateTimeKind::Unspecified},
        IsoCase{"2026-01-31T08:15", true, "2026-01-31T08:15:00", DateTimeKind::Unspecified},
        IsoCase{"0001-01-01T00:00:00", true, "0001-01-01T00:00:00", DateTimeKind::Unspecified},
        // An offset becomes the same instant in local time (UTC+7 here).
        IsoCase{"2026-01-31T08:15:00+00:00", true, "2026-01-31T15:15:00+07:00",
                DateTimeKind::Local},
        IsoCase{"2026-01-31T08:15:00-02:30", true, "2026-01-31T17:45:00+07:00",
                DateTimeKind::Local},
        IsoCase{"2024-02-29T00:00:00Z", true, "2024-02-29T00:00:00Z", DateTimeKind::Utc},
        IsoCase{"2026-02-29", false, "", DateTimeKind::Unspecified},
        IsoCase{"2026-13-01", false, "", DateTimeKind::Unspecified},
        IsoCase{"2026-01-31T24:00:00", false, "", DateTimeKind::Unspecified},
        IsoCase{"2026-01-31 08:15:00", false, "", DateTimeKind::Unspecified},
        IsoCase{"2026-01-31T08:15:00.Z", false, "", DateTimeKind::Unspecified},
        IsoCase{"2026-01-31T08:15:00Zjunk", false, "", DateTimeKind::Unspecified},
        IsoCase{"", false, "", DateTimeKind::Unspecified},
        IsoCase{"tomorrow", false, "", DateTimeKind::Unspecified}));

TEST(DateTime, UtcNowAndUnixTimeAgree) {
    DateTime now = DateTime::UtcNow();
    int64_t unixSeconds = now.ToUnixMicroseconds() / 1'000'000;
    // The two clocks are read one after the other and both are cut to whole seconds, so they may
    // differ by a second; the tolerance of 2 absorbs that.
    EXPECT_NEAR(static_cast<double>(unixSeconds), static_cast<double>(time(nullptr)), 2.0);
    EXPECT_EQ(DateTime::FromUnixMicroseconds(0, DateTimeKind::Utc).ToIsoString(),
              "1970-01-01T00:00:00Z");
    EXPECT_EQ(now.AddDays(1).Ticks - now.Ticks, DateTime::TicksPerDay);
}
