/*
 * Pins Quote in two ways: against exact expected literals, which fix the choice of escape form,
 * and through an independent parser, which proves the text itself survives.
 */
#include "Velloran.CrashHandler/JsonText.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using Velloran::JsonText::Quote;

TEST(JsonText, EscapesConservatively) {
    // The four bytes F0 9F 98 80 are one character above U+FFFF, so it takes a surrogate pair,
    // D83D then DE00. The stray byte FF is not valid UTF-8 and becomes U+FFFD.
    const std::pair<std::string, std::string> cases[] = {
        {"plain text 123", "\"plain text 123\""},
        {"a\"b\\c", "\"a\\u0022b\\\\c\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {std::string("\x01\x1F\x7F", 3), "\"\\u0001\\u001F\\u007F\""},
        {"<b>é</b>", "\"\\u003Cb\\u003E\\u00E9\\u003C/b\\u003E\""},
        {"&'+`", "\"\\u0026\\u0027\\u002B\\u0060\""},
        {"Lỗi", "\"L\\u1ED7i\""},
        {"\xF0\x9F\x98\x80", "\"\\uD83D\\uDE00\""},
        {"bad\xFF", "\"bad\\uFFFD\""},
    };
    for (const auto& [text, quoted] : cases) {
        EXPECT_EQ(Quote(text), quoted) << text;
    }
}

TEST(JsonText, RoundTripsThroughAStandardParser) {
    const std::string text = "Lỗi \"nặng\"\r\n\tat <Main> & 'x' + `y` \\ 😀";
    EXPECT_EQ(nlohmann::json::parse(Quote(text)).get<std::string>(), text);
}

}  // namespace
