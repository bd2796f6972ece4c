/*
 * Checks the pure text rules behind registration: how ids are joined, how values are quoted and
 * escaped in a desktop entry, which ids may name a file, and how UTF-8 and UTF-16 convert. The
 * tests are mostly tables of input and exact expected output, and none of them needs a bus or a
 * notification service.
 */
#include <gtest/gtest.h>

#include "native/toast/AppUserModelId.h"
#include "native/toast/DesktopEntry.h"
#include "native/toast/Utf16Text.h"

namespace Velloran::Toast {
namespace {

TEST(AppUserModelIdTest, JoinsThePartsTheVersionOnlyWithASubProduct) {
    struct Case {
        const char *Company, *Product, *Sub, *Version, *Expected;
    };
    // The second row shows that a version is dropped when the sub-product is empty, and the third
    // that an empty version leaves no trailing dot.
    const Case cases[] = {
        {"Co", "Pr", "Sub", "1.2", "Co.Pr.Sub.1.2"},
        {"Co", "Pr", "", "1.2", "Co.Pr"},
        {"Co", "Pr", "Sub", "", "Co.Pr.Sub"},
        {"Brennic Solution", "Brennic Velloran", "Updater", "v1.0.1",
         "Brennic Solution.Brennic Velloran.Updater.v1.0.1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuildAppUserModelId(c.Company, c.Product, c.Sub, c.Version), c.Expected);
    }
}

TEST(DesktopEntryTest, ExecValueQuotesByTheExecRules) {
    struct Case {
        const char *Path, *Expected;
    };
    // Two layers of escaping apply in the last row: $ becomes \$ and then \\$, while one backslash
    // becomes two and then four. A percent sign is doubled without needing quotes.
    const Case cases[] = {
        {"/opt/velloran/Velloran.Updater", "/opt/velloran/Velloran.Updater"},
        {"/opt/my apps/Updater", "\"/opt/my apps/Updater\""},
        {"/opt/100%/Updater", "/opt/100%%/Updater"},
        // Inside quotes $ and \ are escaped, and then the backslash once more for the value.
        {"/opt/a$b\\c/U", "\"/opt/a\\\\$b\\\\\\\\c/U\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DesktopEntry::ExecValue(c.Path), c.Expected) << c.Path;
    }
}

TEST(DesktopEntryTest, ValuesSurviveEscaping) {
    for (const std::string value : {"plain", "two\nlines", " leading", "back\\slash\ttab"}) {
        const std::string escaped = DesktopEntry::EscapeValue(value);
        // A raw newline would end the entry's line and cut the value short.
        EXPECT_EQ(escaped.find('\n'), std::string::npos);
        EXPECT_EQ(DesktopEntry::UnescapeValue(escaped), value);
    }
}

TEST(DesktopEntryTest, TheEntryIdKeepsToTheNamesDesktopEntriesAllow) {
    struct Case {
        std::string Company, Product, Sub, Expected;
    };
    // Spaces, slashes and non-ASCII letters are dropped, a part starting with a digit gets an
    // underscore, and an empty product is left out. A company made only of dots empties the whole
    // id.
    const Case cases[] = {
        {"Brennic Solution", "Brennic Velloran", "Updater",
         "BrennicSolution.BrennicVelloran.Updater"},
        {"Co", "Pr", "", "Co.Pr"},
        {"Công ty", "9 Pro", "Sub/Part", "Cngty._9Pro.SubPart"},
        {"Co", "", "Sub", "Co.Sub"},
        {"...", "Pr", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuildDesktopEntryId(c.Company, c.Product, c.Sub), c.Expected) << c.Company;
    }
}

TEST(DesktopEntryTest, RefusesIdsThatAreNoFileName) {
    EXPECT_FALSE(DesktopEntry::PathFor("../evil"));
    EXPECT_FALSE(DesktopEntry::PathFor("a/b"));
    EXPECT_FALSE(DesktopEntry::PathFor(""));
    // 300 characters is over the 255-byte limit Linux file systems commonly put on a name.
    EXPECT_FALSE(DesktopEntry::PathFor(std::string(300, 'x')));
    EXPECT_TRUE(DesktopEntry::PathFor("Co.Pr"));
}

TEST(Utf16TextTest, RoundTripsAndReplacesBrokenSurrogates) {
    EXPECT_EQ(Utf16ToUtf8(u"Cập nhật 😀"), "Cập nhật 😀");
    EXPECT_EQ(Utf8ToUtf16("Cập nhật 😀"), u"Cập nhật 😀");
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    // The expected text is split in two because 'b' is a hex digit and would otherwise be read as
    // part of the \xBD escape.
    EXPECT_EQ(Utf16ToUtf8(lone),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(Utf16ToUtf8(static_cast<const char16_t*>(nullptr)), "");
}

}  // namespace
}  // namespace Velloran::Toast
