// The message reader's rules where the SIMD parser and the exact reader could part ways.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Infrastructure/Exceptions.h"
#include "Listeners/RequestData.h"
#include "Models/Message.h"

namespace Velloran::Daemon {
namespace {

Message WithData(std::string data) {
    Message request;
    request.Data = std::move(data);
    return request;
}

// The parameter is a std::string, not a C string, because some cases hold a NUL that must reach
// every reader.
class TrailingBytes : public ::testing::TestWithParam<std::string> {};

TEST_P(TrailingBytes, AreMalformedForTheMessageAndTheDataDocument) {
    const std::string& text = GetParam();
    EXPECT_THROW(AppJsonCtx::ReadMessage(std::string_view(text)), JsonException);
    EXPECT_THROW(AppJsonCtx::ReadFileChunk(std::string_view(text)), JsonException);
    EXPECT_THROW(AppJsonCtx::Parse(std::string_view(text)), JsonException);
    EXPECT_THROW(DataObject{WithData(text)}, JsonException);
}

// The explicit lengths keep the NUL in the text: {"action":0} is 12 characters, so 13 adds the NUL
// and 17 adds "junk" too. Without a length the constructor would stop at the NUL and leave a
// well-formed document.
INSTANTIATE_TEST_SUITE_P(Table, TrailingBytes,
                         ::testing::Values(std::string("{\"action\":0}\0junk", 17),
                                           std::string("{\"action\":0}\0", 13),
                                           std::string("null\0", 5), std::string("{} {}"),
                                           std::string("{\"action\":0}x")));

// A NUL inside a string is the control character it is, not the document's end.
TEST(Reader, NulInsideAStringIsAControlCharacter) {
    // Length 14 counts the NUL between a and b; a shorter count would test an unterminated string
    // instead.
    const std::string text("{\"data\":\"a\0b\"}", 14);
    try {
        AppJsonCtx::ReadMessage(std::string_view(text));
        FAIL();
    } catch (const JsonException& e) {
        EXPECT_NE(std::string(e.what()).find("control character U+0000"), std::string::npos)
            << e.what();
    }
}

// Documents the SIMD parser does not take, which the service has always read.
TEST(Reader, DocumentsBeyondTheFastParserReadAsBefore) {
    // Both 20-digit numbers lie outside the 64-bit integer ranges. They belong to members the
    // message does not use, so they must not stop action from being read.
    auto m = AppJsonCtx::ReadMessage(
        R"({"x":99999999999999999999,"y":-99999999999999999999,"action":3})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->_action, 3);
    m = AppJsonCtx::ReadMessage(R"({"action":-0,"data":"a\ud83d\ude00"})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->_action, 0);
    // The surrogate pair d83d de00 joins to U+1F600, whose UTF-8 form is these four bytes.
    EXPECT_EQ(m->Data, "a\xF0\x9F\x98\x80");
    // Ill-formed UTF-8 reads as U+FFFD, in the message and in its data alike.
    m = AppJsonCtx::ReadMessage("{\"data\":\"a\xFFz\"}");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Data, "a\xEF\xBF\xBDz");
    const DataObject object(
        WithData(R"({"action":1,"big":99999999999999999999,"chunkIndex":2,"chunkData":"QQ=="})"));
    EXPECT_EQ(object.Step(), 1);
    const FileChunkView chunk = object.ReadFileChunk();
    EXPECT_EQ(chunk.ChunkIndex, 2);
    // The chunk data comes back as the Base64 text itself, not decoded to "A".
    EXPECT_EQ(chunk.ChunkData, "QQ==");
}

TEST(Reader, DataObjectTakesTheLastDuplicateAndTheReaderTexts) {
    // The earlier duplicates have the wrong type on purpose: "x" and 1.5 would fail if they were
    // judged before the last value replaced them.
    const DataObject object(
        WithData(R"({"action":"x","action":0,"fileSize":1.5,"fileSize":7,"fileHash":null})"));
    EXPECT_EQ(object.Step(), 0);
    const FileMetadata metadata = object.ReadFileMetadata();
    EXPECT_EQ(metadata.FileSize, 7);
    EXPECT_FALSE(metadata.FileHash);
    // A data document of null has its own exception type, unlike the malformed and non-object
    // cases below.
    EXPECT_THROW(DataObject{WithData("null")}, ArgumentNullException);
    // A number beyond a double is malformed wherever it stands.
    EXPECT_THROW(AppJsonCtx::ReadMessage(R"({"y":1e400})"), JsonException);
    EXPECT_THROW(DataObject{WithData(R"({"y":1e400})")}, JsonException);
    EXPECT_THROW(DataObject{WithData("[1]")}, JsonException);
    EXPECT_THROW(DataObject{Message{}}, JsonException);
    try {
        // 2147483648 is one more than the largest 32-bit integer, so it must be refused, not
        // wrapped to a negative step.
        DataObject(WithData(R"({"action":2147483648})")).Step();
        FAIL();
    } catch (const JsonException& e) {
        EXPECT_STREQ(e.what(),
                     "The JSON value of 'action' could not be converted to a 32-bit integer.");
    }
    try {
        // A number in quotes is not converted, and the error names the member by its path.
        DataObject(WithData(R"({"action":0,"fileSize":"1"})")).ReadFileMetadata();
        FAIL();
    } catch (const JsonException& e) {
        EXPECT_STREQ(e.what(),
                     "The JSON value could not be converted to FileMetadata. Path: $.fileSize.");
    }
}

}  // namespace
}  // namespace Velloran::Daemon
