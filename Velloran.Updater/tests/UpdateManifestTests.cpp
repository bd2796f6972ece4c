/*
 * Checks how the updater's version manifest is parsed, how its newest entry is chosen and how that
 * entry's texts are read. A table of JSON texts drives one parameterized test, which calls Parse
 * and then, unless parsing should throw or give nothing, ChooseLatest on the result. The remaining
 * tests cover what the table has no column for: the nesting limit, the texts from TextsAt and the
 * spelling of keys. The tests share no state, since each one parses its own text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "Update/UpdateManifest.h"

using namespace Velloran::Updater;

namespace {

// The stage at which a case ends. ParseFails means Parse itself throws, while ChoiceFails means
// Parse accepts the text and ChooseLatest throws, as it does for an entry whose code has the wrong
// type.
enum class Expect { Chosen, NoneChosen, IsNull, ParseFails, ChoiceFails };

// One row of the table. Index is compared only for Chosen and Failure only for the two failing
// outcomes, so the other rows leave them at their defaults.
struct ChoiceCase {
    const char* Name;
    std::string Text;
    Expect Outcome;
    size_t Index = 0;
    const char* Failure = "";  // part of the failure's text
};

class ManifestChoice : public ::testing::TestWithParam<ChoiceCase> {};

// Turns an exception into text so that a matcher can check its wording. When nothing is thrown the
// result is "no failure", which contains none of the expected messages, so the case fails with a
// readable reason.
std::string FailureText(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "no failure";
}

TEST_P(ManifestChoice, PicksTheFirstEntryWithTheHighestPositiveCode) {
    const ChoiceCase& c = GetParam();
    // Handled before the shared Parse call below, which would let the expected exception escape
    // from the test.
    if (c.Outcome == Expect::ParseFails) {
        EXPECT_THAT(FailureText([&] { UpdateManifest::Parse(c.Text); }),
                    ::testing::HasSubstr(c.Failure));
        return;
    }
    const std::optional<UpdateManifest> manifest = UpdateManifest::Parse(c.Text);
    if (c.Outcome == Expect::IsNull) {
        EXPECT_FALSE(manifest.has_value());
        return;
    }
    // ASSERT leaves the test here, so the dereferences below never touch an empty optional.
    ASSERT_TRUE(manifest.has_value()) << "Parse gave nothing";
    switch (c.Outcome) {
        case Expect::ChoiceFails:
            EXPECT_THAT(FailureText([&] { manifest->ChooseLatest(); }),
                        ::testing::HasSubstr(c.Failure));
            break;
        case Expect::NoneChosen:
            EXPECT_EQ(manifest->ChooseLatest(), std::nullopt);
            break;
        default:
            // An empty result does not equal any index, so a case expecting entry 0 cannot pass
            // when nothing was chosen.
            EXPECT_EQ(manifest->ChooseLatest(), c.Index);
            break;
    }
}

// Builds arrays inside one another: a depth of 2 gives "[[]]".
std::string Nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Indexes count skipped entries too: a null followed by code 2 gives 1. Codes 3, 9, 7 also give 1,
// and two entries with code 9 give 0. One bad entry fails the whole choice even beside a usable
// one, as with code 1 followed by the number 5. The last argument names each case, and GoogleTest
// needs those names unique and free of characters other than letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestChoice,
    ::testing::Values(
        ChoiceCase{"empty_array", "[]", Expect::NoneChosen},
        ChoiceCase{"null", "null", Expect::IsNull},
        ChoiceCase{"object_root", "{}", Expect::ParseFails, 0,
                   "The manifest is a object, not an array"},
        ChoiceCase{"invalid_json", "[{\"versionCode\": 5,}]", Expect::ParseFails, 0,
                   "syntax error while parsing object key - unexpected '}'"},
        ChoiceCase{"comment", "[/* c */ {\"versionCode\": 5}]", Expect::ParseFails, 0,
                   "invalid literal; last read: '[/'"},
        ChoiceCase{
            "zero_negative_missing",
            R"([{"versionCode":0},{"versionCode":-4},{"versionName":"x"},{"versionCode":null}])",
            Expect::NoneChosen},
        ChoiceCase{"highest_wins", R"([{"versionCode":3},{"versionCode":9},{"versionCode":7}])",
                   Expect::Chosen, 1},
        ChoiceCase{"equal_codes_first_wins",
                   R"([{"versionCode":9,"versionName":"a"},{"versionCode":9,"versionName":"b"}])",
                   Expect::Chosen, 0},
        ChoiceCase{"null_entries_skipped", R"([null,{"versionCode":2}])", Expect::Chosen, 1},
        ChoiceCase{"string_code", R"([{"versionCode":"1001"}])", Expect::ChoiceFails, 0,
                   "Version entry 0: \"versionCode\" is a string, not an integer"},
        ChoiceCase{"fraction_code", R"([{"versionCode":10.5}])", Expect::ChoiceFails, 0,
                   "Version entry 0: \"versionCode\" is a number, not an integer"},
        ChoiceCase{"too_big_code", R"([{"versionCode":18446744073709551615}])", Expect::ChoiceFails,
                   0, "Version entry 0: \"versionCode\" does not fit a 64-bit integer"},
        ChoiceCase{"entry_not_object", R"([{"versionCode":1}, 5])", Expect::ChoiceFails, 0,
                   "Version entry 1 is a number, not an object"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Both sides of the limit are checked: 64 open arrays pass and 65 throw.
TEST(UpdateManifest, NestingDepthIsLimitedTo64) {
    EXPECT_NO_THROW(UpdateManifest::Parse("[" + Nested(62) + "]"));  // 63 levels
    EXPECT_NO_THROW(UpdateManifest::Parse(Nested(64)));
    EXPECT_THROW(UpdateManifest::Parse(Nested(65)), ManifestFormatError);
}

TEST(UpdateManifest, ReadsTheTextsOfTheChosenEntry) {
    auto manifest = UpdateManifest::Parse(
        R"([{"versionCode":5,"versionName":"2.0","changelog":"Sửa lỗi","downloadUrls":{"win64":"https://x/w.exe","linux64":"https://x/l.run"},"extra":1}])");
    ASSERT_TRUE(manifest);
    const ManifestEntryTexts texts = manifest->TextsAt(0);
    EXPECT_EQ(texts.VersionName, "2.0");
    EXPECT_EQ(texts.Changelog, "Sửa lỗi");
    // The entry offers both platforms, and the linux64 address is the one expected.
    EXPECT_EQ(texts.InstallerUrl, "https://x/l.run");
    EXPECT_EQ(manifest->VersionCodeAt(0), 5);
}

TEST(UpdateManifest, MissingOrNullTextsAreEmptyOtherTypesFail) {
    auto missing = UpdateManifest::Parse(R"([{"versionCode":5,"changelog":null}])");
    const ManifestEntryTexts texts = missing->TextsAt(0);
    EXPECT_EQ(texts.VersionName, "");
    EXPECT_EQ(texts.Changelog, "");
    EXPECT_EQ(texts.InstallerUrl, "");
    // A downloadUrls object without linux64 counts as a missing text, with no fallback to win64.
    EXPECT_EQ(UpdateManifest::Parse(R"([{"versionCode":5,"downloadUrls":{"win64":"w"}}])")
                  ->TextsAt(0)
                  .InstallerUrl,
              "");
    EXPECT_THROW(UpdateManifest::Parse(R"([{"versionCode":5,"versionName":2}])")->TextsAt(0),
                 ManifestFormatError);
    EXPECT_THROW(UpdateManifest::Parse(R"([{"versionCode":5,"downloadUrls":"x"}])")->TextsAt(0),
                 ManifestFormatError);
    EXPECT_THROW(
        UpdateManifest::Parse(R"([{"versionCode":5,"downloadUrls":{"linux64":1}}])")->TextsAt(0),
        ManifestFormatError);
}

TEST(UpdateManifest, KeysAreCaseSensitive) {
    auto manifest = UpdateManifest::Parse(R"([{"VersionCode":5}])");
    // "VersionCode" is not taken for "versionCode", so the entry has no code and is passed over
    // without an error.
    EXPECT_EQ(manifest->ChooseLatest(), std::nullopt);
}

}  // namespace
