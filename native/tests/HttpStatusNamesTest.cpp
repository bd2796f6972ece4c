/*
 * Checks, row by row, the mapping from an HTTP status code to a short name, including codes
 * without a name, which come back as their decimal text.
 */
#include "native/HttpStatusNames.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpStatusNames, NamedCodesUseTheirSymbolAndOthersTheirNumber) {
    const std::pair<int32_t, const char*> cases[] = {
        {200, "OK"},
        {201, "Created"},
        {204, "NoContent"},
        {301, "MovedPermanently"},
        {302, "Found"},
        {400, "BadRequest"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "NotFound"},
        {429, "TooManyRequests"},
        {500, "InternalServerError"},
        {502, "BadGateway"},
        {503, "ServiceUnavailable"},
        {511, "NetworkAuthenticationRequired"},
        {0, "0"},
        {299, "299"},
        {418, "418"},
        {999, "999"},
        {-1, "-1"},
    };
    // All rows share this one assertion, so the code streamed into the message is what tells which
    // row failed.
    for (const auto& [code, name] : cases)
        EXPECT_EQ(Velloran::HttpStatusName(code), name) << code;
}

}  // namespace
