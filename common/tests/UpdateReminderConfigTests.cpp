/*
 * Checks how UpdateReminderConfig keeps its version code and two times in a JSON file: the exact
 * text it saves, the round trip through Save and Load, and what Load accepts. The state is static
 * and shared by the process, so the fixture resets it around each test and points the data folder
 * at a temporary one. The parameterized part writes a text by hand, loads it, and compares both
 * the result and the version code left behind.
 */
#include <gtest/gtest.h>

#include "common/UpdateReminderConfig.h"
#include "common/Utils.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace Velloran;
using namespace Velloran::Testing;

namespace {

class ReminderState : public testing::Test {
protected:
    // Data comes before Env because Env's initializer uses its path; members are built in the
    // order of declaration.
    TempDir Data{"data"};
    ScopedEnv Env{"XDG_DATA_HOME", Data.Path().string()};
    void SetUp() override { UpdateReminderConfig::ResetForTesting(); }
    void TearDown() override { UpdateReminderConfig::ResetForTesting(); }
    fs::path File() const { return Data.Path() / "Velloran/update_state.json"; }
    void Write(std::string_view text) { WriteFile(File(), text); }
};

// For valid literals only: the parse result is dereferenced without a check.
DateTime Utc(std::string_view iso) {
    return *DateTime::ParseIso(iso);
}

}  // namespace

TEST_F(ReminderState, NoFileKeepsTheDefaults) {
    EXPECT_FALSE(UpdateReminderConfig::Load());
    EXPECT_EQ(UpdateReminderConfig::VersionCode, 0);
    EXPECT_EQ(UpdateReminderConfig::RemindAfter(), DateTime::MinValue());
    EXPECT_EQ(UpdateReminderConfig::LastChecked(), DateTime::MinValue());
    EXPECT_EQ(UpdateReminderConfig::FilePath(), File());
}

// The untouched times are written without a zone, while times parsed with "Z" keep it. Fractions
// are written without trailing zeros, so half a second stays ".5", and go up to seven digits, the
// 100-nanosecond tick.
TEST_F(ReminderState, SavesTheExactTextForm) {
    UpdateReminderConfig::Save();
    EXPECT_EQ(ReadFile(File()),
              "{\r\n  \"versionCode\": 0,\r\n  \"remindAfter\": \"0001-01-01T00:00:00\",\r\n"
              "  \"lastChecked\": \"0001-01-01T00:00:00\"\r\n}");
    UpdateReminderConfig::VersionCode = 1003004005;
    UpdateReminderConfig::SetRemindAfter(Utc("2026-01-31T08:15:00.5Z"));
    UpdateReminderConfig::SetLastChecked(Utc("2026-01-30T23:59:59.1234567Z"));
    UpdateReminderConfig::Save();
    EXPECT_EQ(
        ReadFile(File()),
        "{\r\n  \"versionCode\": 1003004005,\r\n  \"remindAfter\": \"2026-01-31T08:15:00.5Z\",\r\n"
        "  \"lastChecked\": \"2026-01-30T23:59:59.1234567Z\"\r\n}");
}

TEST_F(ReminderState, SaveThenLoadGivesTheSameUtcTimesToTheTick) {
    DateTime now = DateTime::UtcNow();
    UpdateReminderConfig::VersionCode = 1000;
    UpdateReminderConfig::SetRemindAfter(now.AddDays(3));
    UpdateReminderConfig::SetLastChecked(now);
    UpdateReminderConfig::Save();
    // Clears the values in memory, so that what is compared below must come from the file.
    UpdateReminderConfig::ResetForTesting();
    ASSERT_TRUE(UpdateReminderConfig::Load());
    EXPECT_EQ(UpdateReminderConfig::VersionCode, 1000);
    EXPECT_EQ(UpdateReminderConfig::RemindAfter().Ticks, now.AddDays(3).Ticks);
    EXPECT_EQ(UpdateReminderConfig::LastChecked().Ticks, now.Ticks);
    EXPECT_EQ(UpdateReminderConfig::LastChecked().Kind, DateTimeKind::Utc);
}

TEST_F(ReminderState, SaveRecreatesADeletedDataFolder) {
    UpdateReminderConfig::FilePath();
    fs::remove_all(Data.Path() / "Velloran");
    UpdateReminderConfig::Save();
    EXPECT_TRUE(fs::exists(File()));
}

TEST_F(ReminderState, SaveLeavesNoTemporaryFileBehind) {
    UpdateReminderConfig::Save();
    // The second call covers the case where the target file already exists.
    UpdateReminderConfig::Save();
    int files = 0;
    for (auto& e : fs::directory_iterator(File().parent_path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

// One text for Load, with its expected result and the version code expected afterwards.
struct LoadCase {
    const char* Name;
    const char* Text;
    bool Result;
    int64_t CodeAfter;  // VersionCode starts at 7
};

// ReminderState already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ReminderLoad : public ReminderState, public testing::WithParamInterface<LoadCase> {};

TEST_P(ReminderLoad, FollowsTheReadingRules) {
    UpdateReminderConfig::VersionCode = 7;
    Write(GetParam().Text);
    EXPECT_EQ(UpdateReminderConfig::Load(), GetParam().Result);
    EXPECT_EQ(UpdateReminderConfig::VersionCode, GetParam().CodeAfter);
}

// A false result does not mean that nothing changed. In "BadTime" the code 4 is already stored
// when the time is refused, and "OnlyVersionCode" keeps 1000 although both times are absent. Text
// that is not valid JSON, such as the trailing comma, leaves the 7, and so does a code that is no
// 64-bit integer: 9223372036854775808 is one above the maximum.
INSTANTIATE_TEST_SUITE_P(
    Table, ReminderLoad,
    testing::Values(
        LoadCase{
            "Complete",
            R"({"versionCode":1000,"remindAfter":"2026-01-31T08:15:00Z","lastChecked":"2026-01-30"})",
            true, 1000},
        LoadCase{
            "OtherOrderAndExtras",
            R"({"x":1,"lastChecked":"2026-01-30T10:00:00","remindAfter":"2026-01-31T08:15:00+07:00","versionCode":5})",
            true, 5},
        LoadCase{"Bom",
                 "\xEF\xBB\xBF{\"versionCode\":3,\"remindAfter\":\"2026-01-01\",\"lastChecked\":"
                 "\"2026-01-01\"}",
                 true, 3},
        LoadCase{"OnlyVersionCode", R"({"versionCode":1000})", false, 1000},
        LoadCase{"NullRemindAfter",
                 R"({"versionCode":9,"remindAfter":null,"lastChecked":"2026-01-01"})", false, 9},
        LoadCase{"CodeAsString",
                 R"({"versionCode":"1000","remindAfter":"2026-01-01","lastChecked":"2026-01-01"})",
                 false, 7},
        LoadCase{"CodeFraction",
                 R"({"versionCode":1000.5,"remindAfter":"2026-01-01","lastChecked":"2026-01-01"})",
                 false, 7},
        LoadCase{"CodeBeyond64Bits", R"({"versionCode":9223372036854775808})", false, 7},
        LoadCase{"BadTime",
                 R"({"versionCode":4,"remindAfter":"tomorrow","lastChecked":"2026-01-01"})", false,
                 4},
        LoadCase{"Array", "[]", false, 7}, LoadCase{"Null", "null", false, 7},
        LoadCase{"Empty", "", false, 7},
        LoadCase{"Comment", "{\"versionCode\":1 /* c */}", false, 7},
        LoadCase{"TrailingComma", R"({"versionCode":2,})", false, 7}),
    [](const auto& info) { return std::string(info.param.Name); });
