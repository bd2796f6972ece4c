/*
 * Pins down the JSON text that AppJsonCtx writes and the input it accepts for messages, file
 * metadata and file chunks. Writer tests compare whole strings, so member order, escaping and the
 * treatment of absent values are all fixed. Reader tests run many inputs both straight from text
 * and through a parsed document, since both routes must give the same record or both throw
 * JsonException. The limits covered are integer ranges, nesting depth, error text length and the
 * size of a large reply.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Models/Message.h"

namespace Velloran::Daemon {
namespace {

// Sets the raw integer fields directly, so tests can use numbers such as -5 that need not match a
// named action.
Message MakeMessage(std::optional<std::string> error, std::optional<std::string> data,
                    int32_t action, int32_t code) {
    Message m;
    m.ErrorMessage = std::move(error);
    m.Data = std::move(data);
    m._action = action;
    m._errorCode = code;
    return m;
}

TEST(JsonWriter, MessageMembersInOrderAndAbsentTextsLeftOut) {
    EXPECT_EQ(AppJsonCtx::Write(Message{}), R"({"action":0,"errorCode":0})");
    EXPECT_EQ(AppJsonCtx::Write(MakeMessage("Invalid action", std::nullopt, 1, 2)),
              R"({"errorMessage":"Invalid action","action":1,"errorCode":2})");
    EXPECT_EQ(AppJsonCtx::Write(MakeMessage("e", "d", -5, 2147483647)),
              R"({"errorMessage":"e","data":"d","action":-5,"errorCode":2147483647})");
}

struct EscapeCase {
    std::string Input;
    std::string Expected;
};

// Expected is only what stands between the quotes of the data member; the test adds the
// surrounding object.
class JsonEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonEscaping, WritesConservativeEscapes) {
    Message m;
    m.Data = GetParam().Input;
    EXPECT_EQ(AppJsonCtx::Write(m),
              R"({"data":")" + GetParam().Expected + R"(","action":0,"errorCode":0})");
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonEscaping,
    ::testing::Values(
        EscapeCase{"<b>\xC3\xA9</b>", "\\u003Cb\\u003E\\u00E9\\u003C/b\\u003E"},
        EscapeCase{R"({"a":1})", "{\\u0022a\\u0022:1}"}, EscapeCase{"ab+/=", "ab+/="},
        EscapeCase{"&'`", "\\u0026\\u0027\\u0060"}, EscapeCase{"\\", "\\\\"},
        EscapeCase{"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        EscapeCase{std::string("\x00\x01\x1f\x7f", 4), "\\u0000\\u0001\\u001F\\u007F"},
        // Vietnamese letters, then U+1F600 outside the basic plane as a surrogate pair.
        EscapeCase{"K\xC3\xBD s\xE1\xBB\x91", "K\\u00FD s\\u1ED1"},
        EscapeCase{"\xF0\x9F\x98\x80", "\\uD83D\\uDE00"},
        // Ill-formed UTF-8 is written as the replacement character.
        EscapeCase{"a\xFFz", "a\\uFFFDz"}, EscapeCase{"plain text 123", "plain text 123"}));

TEST(JsonWriter, FileRecordsWriteMissingDataAsNullAndOmitMissingNames) {
    FileChunk chunk;
    chunk.ChunkIndex = 3;
    // Cleared explicitly, because a fresh chunk holds an empty text, which is not the same as no
    // data.
    chunk.ChunkData = std::nullopt;
    EXPECT_EQ(AppJsonCtx::Write(chunk), R"({"chunkIndex":3,"chunkData":null})");
    chunk.ChunkData = "QQ+=";
    EXPECT_EQ(AppJsonCtx::Write(chunk), R"({"chunkIndex":3,"chunkData":"QQ+="})");

    FileMetadata metadata;
    metadata.FileHash = std::nullopt;
    // Written as a subtraction because 9223372036854775808 does not fit a long long before the
    // minus is applied.
    metadata.FileSize = -9223372036854775807LL - 1;
    // The two names are left out when absent, but a missing hash is written as null.
    EXPECT_EQ(AppJsonCtx::Write(metadata),
              R"({"fileSize":-9223372036854775808,"totalChunks":0,"fileHash":null})");
    metadata.FileName = "A_.pdf";
    metadata.OriginalFileName = "h\xE1\xBB\xA3p.pdf";
    metadata.FileHash = "ab";
    metadata.FileSize = 1;
    metadata.TotalChunks = 2;
    EXPECT_EQ(
        AppJsonCtx::Write(metadata),
        R"({"fileName":"A_.pdf","originalFileName":"h\u1EE3p.pdf","fileSize":1,"totalChunks":2,"fileHash":"ab"})");
}

TEST(JsonReader, ReadsPageRequests) {
    auto m = AppJsonCtx::ReadMessage(R"({"action":0})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Action(), MessageAction::Ping);
    EXPECT_FALSE(m->Data);
    EXPECT_FALSE(m->ErrorMessage);

    // Names are case-sensitive: "Action" is skipped with its value.
    m = AppJsonCtx::ReadMessage(R"({"Action":3,"x":{"deep":[1,{"a":null}]},"data":"d"})");
    ASSERT_TRUE(m);
    // A reader that ignored case would have stored 3 here; the untouched default is 0.
    EXPECT_EQ(m->_action, 0);
    EXPECT_EQ(m->Data, "d");

    // Both ends of the 32-bit range must be accepted, and an explicit null for data reads the same
    // as a missing member.
    m = AppJsonCtx::ReadMessage(R"({"action":2147483647,"data":null,"errorCode":-2147483648})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Action(), MessageAction::ForceExit);
    EXPECT_EQ(m->_errorCode, INT32_MIN);
    EXPECT_FALSE(m->Data);

    // The last of a repeated member wins; escapes are decoded.
    m = AppJsonCtx::ReadMessage(R"( {"action":1,"action":4,"data":"\u00e9\ud83d\ude00\n"} )");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->_action, 4);
    EXPECT_EQ(m->Data, "\xC3\xA9\xF0\x9F\x98\x80\n");

    // A bare null is a valid document without a record, so it gives nullopt and no exception.
    // Surrounding spaces do not matter.
    EXPECT_EQ(AppJsonCtx::ReadMessage("null"), std::nullopt);
    EXPECT_EQ(AppJsonCtx::ReadMessage(" null "), std::nullopt);
}

TEST(JsonReader, InvalidUtf8ReadsAsReplacementCharacter) {
    // C3 opens a two-byte sequence, but the parenthesis after it cannot continue one. Only the
    // stray byte is replaced; the parenthesis is kept.
    auto m = AppJsonCtx::ReadMessage("{\"data\":\"a\xC3(z\"}");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Data, "a\xEF\xBF\xBD(z");
}

class MalformedMessage : public ::testing::TestWithParam<std::string> {};

TEST_P(MalformedMessage, ThrowsJsonException) {
    EXPECT_THROW(AppJsonCtx::ReadMessage(GetParam()), JsonException) << GetParam();
}

// The object counts as the first level and each bracket adds one, so Nested(3) is {"x":[[0]]}.
std::string Nested(int depth) {
    std::string text = R"({"x":)";
    for (int i = 0; i < depth - 1; ++i)
        text += "[";
    text += "0";
    for (int i = 0; i < depth - 1; ++i)
        text += "]";
    return text + "}";
}

// Integers must be written as plain digits: 3.0 and 1e2 are refused although their values are
// whole. The out-of-range numbers lie one step beyond each 32-bit limit. Comments, single quotes,
// trailing commas, text after the document and a raw line break inside a string are refused too.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedMessage,
    ::testing::Values(R"({"action":"3"})", R"({"action":3.5})", R"({"action":3.0})",
                      R"({"action":1e2})", R"({"action":2147483648})", R"({"action":-2147483649})",
                      R"({"action":null})", R"({"action":true})",
                      R"({"errorCode":99999999999999999999})", R"({"data":{"a":1}})",
                      R"({"data":["x"]})", R"({"data":5})", R"({"data":false})",
                      R"({"errorMessage":1})", "", " ", "[]", R"("text")", "5", "{",
                      R"({"action":0,})", R"({"action":0} x)", R"(/*c*/{"action":0})",
                      R"({"action":0}//c)", R"({'action':0})", "{\"data\":\"a\nb\"}", "nul",
                      Nested(65)));

// A malformed chunk must not come back whole in the error text that is logged and replied.
TEST(JsonReader, ErrorOfAMalformedLargeStringQuotesOnlyItsEnd) {
    // The raw control character comes after 200,000 letters, so the parser has already taken in
    // the whole string when it fails.
    const std::string chunk(200'000, 'A');
    const std::string inner = "{\"action\":1,\"chunkData\":\"" + chunk + "\x01\"}";
    const std::string outer = "{\"action\":1,\"data\":\"" + chunk + "\x01\"}";
    const auto errorOf = [](auto&& read) {
        try {
            read();
        } catch (const JsonException& e) {
            return std::string(e.what());
        }
        // Returned when nothing was thrown; it lacks the expected words, so the checks below then
        // fail.
        return std::string("no failure");
    };
    // The first text comes from the document parser, the second from the streaming reader, and
    // both must shorten their errors alike.
    for (const std::string& text : {errorOf([&] { AppJsonCtx::Parse(inner); }), errorOf([&] {
                                        AppJsonCtx::ReadMessage(std::string_view(outer));
                                    })}) {
        EXPECT_NE(text.find("control character U+0001"), std::string::npos) << text;
        // The quoted part must keep the end of the string, where the bad character is shown in
        // readable form.
        EXPECT_NE(text.find("AAAA<U+0001>'"), std::string::npos) << text;
        EXPECT_LT(text.size(), 400u);
    }
}

TEST(JsonReader, DepthOfSixtyFourIsAccepted) {
    // 64 levels is the last depth accepted and 65 the first refused, in both readers.
    EXPECT_NO_THROW(AppJsonCtx::ReadMessage(Nested(64)));
    EXPECT_THROW(AppJsonCtx::ReadMessage(Nested(65)), JsonException);
    EXPECT_NO_THROW(AppJsonCtx::Parse(Nested(64)));
    EXPECT_THROW(AppJsonCtx::Parse(Nested(65)), JsonException);
}

// A streaming reader sees the early duplicate before the good one, so it must not throw on the
// wrong type straight away. It can judge a member only once the object has shown its last value.
TEST(JsonReader, OnlyTheLastDuplicateMustConvertFromTextAndFromParsedObject) {
    // An early duplicate of the wrong type is replaced, as in a parsed object.
    const std::string replaced =
        R"({"fileName":1,"fileName":"a.pdf","totalChunks":[2],"totalChunks":3})";
    // Both routes run through the same checks, so a difference between them shows up as a failure
    // in one round.
    for (const auto& metadata : {AppJsonCtx::ReadFileMetadata(replaced),
                                 AppJsonCtx::ReadFileMetadata(AppJsonCtx::Parse(replaced))}) {
        ASSERT_TRUE(metadata);
        EXPECT_EQ(metadata->FileName, "a.pdf");
        EXPECT_EQ(metadata->TotalChunks, 3);
    }
    // A last value that does not convert still fails, whatever came before it.
    const std::string spoiled = R"({"fileName":"a.pdf","fileName":1})";
    // Here the good value comes first and must not hide the bad one after it.
    EXPECT_THROW(AppJsonCtx::ReadFileMetadata(spoiled), JsonException);
    EXPECT_THROW(AppJsonCtx::ReadFileMetadata(AppJsonCtx::Parse(spoiled)), JsonException);
}

TEST(JsonReader, FileRecordsFromTextAndFromParsedObject) {
    const std::string text =
        R"({"action":0,"fileName":"x","originalFileName":null,"fileSize":9223372036854775807,"totalChunks":2})";
    // The unknown action member is skipped, an explicit null name reads as absent, and the largest
    // 64-bit size must come through without loss.
    for (const auto& metadata : {AppJsonCtx::ReadFileMetadata(text),
                                 AppJsonCtx::ReadFileMetadata(AppJsonCtx::Parse(text))}) {
        ASSERT_TRUE(metadata);
        EXPECT_EQ(metadata->FileName, "x");
        EXPECT_FALSE(metadata->OriginalFileName);
        EXPECT_EQ(metadata->FileSize, INT64_MAX);
        EXPECT_EQ(metadata->TotalChunks, 2);
        EXPECT_EQ(metadata->FileHash, "") << "a missing hash is the empty text, not absent";
    }
    const std::string chunkText = R"({"action":1,"chunkIndex":-1})";
    for (const auto& chunk : {AppJsonCtx::ReadFileChunk(chunkText),
                              AppJsonCtx::ReadFileChunk(AppJsonCtx::Parse(chunkText))}) {
        ASSERT_TRUE(chunk);
        // A negative index is accepted at this level; reading checks the type and not whether the
        // index makes sense.
        EXPECT_EQ(chunk->ChunkIndex, -1);
        EXPECT_EQ(chunk->ChunkData, "");
    }
    // A parsed null gives no record, just as null read from text does.
    EXPECT_FALSE(AppJsonCtx::ReadFileChunk(AppJsonCtx::Parse("null")));
    // Each of these is well-formed JSON, so Parse succeeds and the exception has to come from
    // turning the document into a record.
    for (const char* bad : {R"({"fileSize":9223372036854775808})", R"({"fileSize":1.5})",
                            R"({"fileHash":1})", R"({"totalChunks":"2"})", "[1]"}) {
        EXPECT_THROW(AppJsonCtx::ReadFileMetadata(bad), JsonException) << bad;
        EXPECT_THROW(AppJsonCtx::ReadFileMetadata(AppJsonCtx::Parse(bad)), JsonException) << bad;
    }
}

// The texts mix characters that the writer escapes in different ways: markup signs, a quote, a
// backslash, a control character and one outside the basic plane.
TEST(JsonRoundTrip, WriterOutputReadsBackUnchanged) {
    Message original =
        MakeMessage("L\xE1\xBB\x97i <&>", std::string("q\"\\\x01\xF0\x9F\x98\x80+"), 3, 2);
    const auto back = AppJsonCtx::ReadMessage(AppJsonCtx::Write(original));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ErrorMessage, original.ErrorMessage);
    EXPECT_EQ(back->Data, original.Data);
    EXPECT_EQ(back->_action, 3);
    EXPECT_EQ(back->_errorCode, 2);
}

TEST(JsonWriter, LargestDownloadReplyFitsTheBrowserLimit) {
    // 512 KiB of bytes whose Base64 is all '+', the worst case for escaping.
    std::string bytes;
    // FB EF BE is four groups of 111110, or 62, which Base64 writes as '+'. The loop runs 174763
    // times and gives 524289 bytes, one too many, so the resize trims the text to exactly 512 KiB.
    for (int i = 0; i < 524288 / 3 + 1; ++i)
        bytes += "\xFB\xEF\xBE";
    bytes.resize(524288);
    FileChunk chunk;
    chunk.ChunkIndex = 0;
    // Base64 uses 4 characters for each started group of 3 bytes: 524288 bytes make 174763 groups
    // and so 699052 characters.
    chunk.ChunkData = std::string(4 * ((bytes.size() + 2) / 3), '+');
    Message reply;
    // The chunk's JSON becomes a string inside the reply and is escaped a second time, so each of
    // its quotes grows to six characters. The '+' signs are not escaped, and that keeps the total
    // under 1048576.
    reply.Data = AppJsonCtx::Write(chunk);
    reply._action = 5;
    EXPECT_LT(AppJsonCtx::Write(reply).size(), 1024u * 1024u);
}

}  // namespace
}  // namespace Velloran::Daemon
