// Upload and download listeners, exercised through the real service over native messaging.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ServiceSession.h"
#include "tests/support/TestSupport.h"

namespace Velloran::Testing {
namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;

// These are the actions of the outer message. The document carried in its data has an "action" of
// its own that picks the step: for an upload 0 announces the file and 1 brings a chunk, for a
// download 0 prepares the file and 1 asks for a chunk.
constexpr int32_t ReceiveFile = 1;
constexpr int32_t SendFile = 2;
constexpr std::size_t ChunkSize = 524'288;

// The data of a finished upload is itself a JSON document held in a string, so it needs a second
// parse. The plain "OK" that answers an unfinished upload is not JSON, so parsing it throws and
// the test fails there.
nlohmann::json SuccessOf(const nlohmann::json& reply) {
    return nlohmann::json::parse(DataOf(reply));
}

// Counts whatever regular files are present, whatever their names, so a partial file left behind
// by a failed upload would show up as well. Folders are left out, and a missing exchange folder
// makes the iterator throw.
std::size_t FilesInExchangeFolder() {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(ExchangeFolderPath())) {
        count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
}

TEST(FileTransfer, ChunksSentOutOfOrderRoundTripByNameAndFullPath) {
    ServiceSession service;
    const std::string bytes = SampleBytes(2 * ChunkSize + 1000);
    // The 1,049,576 bytes make chunks of 524,288, 524,288 and 1000. The short last one is sent
    // first, so its place in the file has to come from its index and not from what has arrived
    // before it.
    const nlohmann::json reply = Upload(service, bytes, "contract.pdf", ChunkSize, {2, 0, 1});
    const nlohmann::json success = SuccessOf(reply);
    EXPECT_EQ(reply.at("action"), ReceiveFile);
    EXPECT_EQ(success.at("status"), "SUCCESS");
    const std::string stored = success.at("fileName");
    // The stored name is 16 capitals or digits, an underscore and the extension. The page's own
    // name appears only in originalFileName.
    EXPECT_THAT(stored, MatchesRegex("[A-Z0-9]{16}_\\.pdf"));
    EXPECT_EQ(success.at("originalFileName"), "contract.pdf");
    EXPECT_EQ(success.at("fileSize"), bytes.size());
    // The page's lower-case hash matched and is repeated as sent.
    EXPECT_EQ(success.at("fileHash"), Sha256Hex(bytes));
    // Keys in their documented order.
    EXPECT_EQ(DataOf(reply).rfind("{\"status\":\"SUCCESS\",\"fileName\":", 0), 0u);
    EXPECT_EQ(ReadFile(ExchangeFolderPath() / stored), bytes);

    // Both forms must reach the same file. The second pass also shows that a session can prepare a
    // download again after the first has run to its end.
    for (const std::string& name : {stored, (ExchangeFolderPath() / stored).string()}) {
        const Download download = DownloadFile(service, name);
        EXPECT_EQ(DataOf(download.PrepareReply), "OK");
        EXPECT_EQ(download.Bytes, bytes);
        EXPECT_THAT(download.ChunkSizes, ::testing::ElementsAre(ChunkSize, ChunkSize, 1000));
        // Asking past the last chunk is answered with this error, even when the download itself
        // went well.
        EXPECT_EQ(ErrorOf(download.EndReply),
                  "Chunk index is out of range (Parameter 'chunkIndex')");
        EXPECT_EQ(download.EndReply.at("action"), SendFile);
    }
    EXPECT_EQ(service.Finish(), 0);
}

// One upload size, with the sizes of the chunks its download must be cut into, in order.
struct SizeCase {
    std::size_t Size;
    std::vector<std::size_t> DownloadChunks;
};

class FileSizes : public ::testing::TestWithParam<SizeCase> {};

// Checks the stored size on disk before downloading, so a fault in the upload can be told from one
// in the way the download is cut.
TEST_P(FileSizes, UploadAndDownloadCutAtChunkBoundaries) {
    ServiceSession service;
    const std::string bytes = SampleBytes(GetParam().Size, 7);
    const nlohmann::json success = SuccessOf(Upload(service, bytes, "a.pdf"));
    const std::string stored = success.at("fileName");
    EXPECT_EQ(fs::file_size(ExchangeFolderPath() / stored), bytes.size());

    const Download download = DownloadFile(service, stored);
    EXPECT_EQ(DataOf(download.PrepareReply), "OK");
    EXPECT_EQ(download.ChunkSizes, GetParam().DownloadChunks);
    EXPECT_EQ(download.Bytes, bytes);
    // An empty file is prepared with "OK" but yields no chunks at all, so the first request for
    // one gets a different error from an index past the end.
    EXPECT_EQ(ErrorOf(download.EndReply),
              bytes.empty() ? "No chunks available to send"
                            : "Chunk index is out of range (Parameter 'chunkIndex')");
}

// A file of exactly one chunk must not be followed by an empty one, and one byte more must give a
// second chunk of 1 byte: 524,289 is cut into 524,288 and 1.
INSTANTIATE_TEST_SUITE_P(Boundaries, FileSizes,
                         ::testing::Values(SizeCase{0, {}}, SizeCase{1, {1}},
                                           SizeCase{ChunkSize, {ChunkSize}},
                                           SizeCase{ChunkSize + 1, {ChunkSize, 1}}));

TEST(FileTransfer, FullChunkReplyStaysUnderTheBrowsersOneMegabyteLimit) {
    ServiceSession service;
    const std::string bytes = SampleBytes(ChunkSize, 3);
    const std::string stored = SuccessOf(Upload(service, bytes, "a.pdf")).at("fileName");
    const Download download = DownloadFile(service, stored);
    // One chunk means the largest reply measured below is the one carrying a full chunk.
    ASSERT_EQ(download.ChunkSizes.size(), 1u);
    // 699,052 Base64 characters plus the escaped '+' signs and the envelope.
    EXPECT_GT(download.LargestReplyBody, 699'052u);
    // 524,288 bytes need 174,763 quartets, which is 699,052 characters. That leaves 349,524 bytes
    // below the limit for escapes and the envelope, so raising the chunk size eats into this room
    // quickly.
    EXPECT_LT(download.LargestReplyBody, 1'048'576u);
}

TEST(FileTransfer, StoredNameKeepsOnlyTheExtensionOfTheLastPathComponent) {
    // Either kind of slash ends a component. In the first NUL case a slash follows the NUL, so the
    // last component is "x" and has no extension. In the second the NUL lies inside the extension,
    // which is dropped whole. The explicit lengths keep the bytes after the NUL.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"contract.pdf", "_\\.pdf"},
        {"README", "_"},
        {"archive.tar.gz", "_\\.gz"},
        {"folder.d/README", "_"},
        {"C:\\docs.d\\sign.PDF", "_\\.PDF"},
        {"../../etc/passwd", "_"},
        {"trailing.", "_"},
        {std::string("evil.p\0/../x", 12), "_"},
        {std::string("evil.pd\0f", 9), "_"},
        // The longest extension a stored name can hold: 16 + "_" + 238 = 255 bytes.
        {"a." + std::string(237, 'x'), "_\\.x{237}"},
    };
    // One session takes all the uploads, so the count at the end also shows that equal contents
    // still get separate stored names and that none overwrites another.
    ServiceSession service;
    for (const auto& [name, suffix] : cases) {
        const std::string bytes = "x";
        const nlohmann::json success = SuccessOf(Upload(service, bytes, name));
        const std::string stored = success.at("fileName");
        EXPECT_THAT(stored, MatchesRegex("[A-Z0-9]{16}" + suffix)) << name;
        // Only the stored name is cut down. The original comes back unchanged, with its path and
        // any NUL.
        EXPECT_EQ(success.at("originalFileName"), name);
        EXPECT_EQ(ReadFile(ExchangeFolderPath() / stored), bytes);
    }
    EXPECT_EQ(FilesInExchangeFolder(), cases.size());
}

TEST(FileTransfer, RepeatedChunkReplacesTheEarlierOne) {
    ServiceSession service;
    const std::string bytes = SampleBytes(2 * ChunkSize + 10);
    // Index 0 first with wrong bytes, then again with the right ones.
    service.Step(ReceiveFile, {{"action", 0},
                               {"originalFileName", "a.pdf"},
                               {"fileSize", bytes.size()},
                               {"totalChunks", 3},
                               {"fileHash", Sha256Hex(bytes)}});
    // Sends single chunks by hand, since this test needs to choose the order and repeat an index.
    const auto chunk = [&](int64_t index, const std::string& piece) {
        return service.Step(
            ReceiveFile,
            {{"action", 1}, {"chunkIndex", index}, {"chunkData", Base64Encode(piece)}});
    };
    // The wrong piece has the right length, so the size check could not notice it if it stayed in
    // the file. Only the hash and the final comparison can.
    EXPECT_EQ(DataOf(chunk(0, SampleBytes(ChunkSize, 9))), "OK");
    EXPECT_EQ(DataOf(chunk(0, bytes.substr(0, ChunkSize))), "OK");
    // This is the third chunk message of an upload of three chunks, yet the answer is still "OK"
    // and not the success document: a repeated index counts once.
    EXPECT_EQ(DataOf(chunk(1, bytes.substr(ChunkSize, ChunkSize))), "OK");
    const nlohmann::json success = SuccessOf(chunk(2, bytes.substr(2 * ChunkSize)));
    EXPECT_EQ(ReadFile(ExchangeFolderPath() / success.at("fileName").get<std::string>()), bytes);
    EXPECT_EQ(FilesInExchangeFolder(), 1u);
}

TEST(FileTransfer, FailedCheckLeavesNoFileAndEndsTheUpload) {
    ServiceSession service;
    const std::string bytes = SampleBytes(1000);
    // One byte more is announced than will be sent. The single chunk still completes the upload,
    // because completion goes by the number of chunks, and the size is checked after that.
    service.Step(ReceiveFile, {{"action", 0},
                               {"originalFileName", "a.pdf"},
                               {"fileSize", bytes.size() + 1},
                               {"totalChunks", 1},
                               {"fileHash", Sha256Hex(bytes)}});
    const auto chunk = [&] {
        return service.Step(ReceiveFile,
                            {{"action", 1}, {"chunkIndex", 0}, {"chunkData", Base64Encode(bytes)}});
    };
    EXPECT_EQ(ErrorOf(chunk()), "File size mismatch: expected 1001, got 1000");
    EXPECT_EQ(FilesInExchangeFolder(), 0u);
    // The upload has run its checks: a further chunk is answered and changes nothing.
    EXPECT_EQ(DataOf(chunk()), "OK");
    EXPECT_EQ(FilesInExchangeFolder(), 0u);
}

TEST(FileTransfer, HashMismatchNamesBothDigests) {
    ServiceSession service;
    const std::string bytes = SampleBytes(1000);
    // The announced size is right, so the hash alone can fail.
    service.Step(ReceiveFile, {{"action", 0},
                               {"originalFileName", "a.pdf"},
                               {"fileSize", bytes.size()},
                               {"totalChunks", 1},
                               {"fileHash", Sha256Hex("other")}});
    const nlohmann::json reply = service.Step(
        ReceiveFile, {{"action", 1}, {"chunkIndex", 0}, {"chunkData", Base64Encode(bytes)}});
    // The expected digest is repeated in the page's own lower case, while the computed one is
    // written in capitals, so the text compared must mix the two. The cast to unsigned char is
    // needed because std::toupper is undefined for negative values.
    std::string upper = Sha256Hex(bytes);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(ErrorOf(reply),
              "File hash mismatch: expected " + Sha256Hex("other") + ", got " + upper);
}

TEST(FileTransfer, MetadataMidUploadDiscardsTheChunksSoFar) {
    ServiceSession service;
    const std::string first = SampleBytes(3000, 1);
    service.Step(ReceiveFile, {{"action", 0},
                               {"originalFileName", "first.pdf"},
                               {"fileSize", first.size()},
                               {"totalChunks", 2},
                               {"fileHash", Sha256Hex(first)}});
    // Half of the first file arrives and its second chunk never does, so the upload is still open
    // when the next metadata comes.
    EXPECT_EQ(
        DataOf(service.Step(ReceiveFile, {{"action", 1},
                                          {"chunkIndex", 0},
                                          {"chunkData", Base64Encode(first.substr(0, 1500))}})),
        "OK");
    const std::string second = SampleBytes(1000, 2);
    // Upload announces the second file and sends it as chunks of 600 and 400 bytes. Had the
    // earlier chunk 0 still counted or left its bytes behind, the new file would complete too
    // early or fail its checks.
    const nlohmann::json success = SuccessOf(Upload(service, second, "second.pdf", 600));
    EXPECT_EQ(success.at("originalFileName"), "second.pdf");
    EXPECT_EQ(ReadFile(ExchangeFolderPath() / success.at("fileName").get<std::string>()), second);
    // The unfinished first file must be gone from the folder too.
    EXPECT_EQ(FilesInExchangeFolder(), 1u);
}

TEST(FileTransfer, ChunkAfterSuccessIsAnsweredOkAndWritesNothing) {
    ServiceSession service;
    const std::string bytes = SampleBytes(100);
    const std::string stored = SuccessOf(Upload(service, bytes, "a.pdf")).at("fileName");
    // Index 0 was part of the finished upload and index 1 lies past its total. Both get "OK", so
    // the range check no longer applies once an upload has ended.
    for (int64_t index : {0, 1}) {
        EXPECT_EQ(DataOf(service.Step(ReceiveFile, {{"action", 1},
                                                    {"chunkIndex", index},
                                                    {"chunkData", Base64Encode("overwrite")}})),
                  "OK");
    }
    EXPECT_EQ(FilesInExchangeFolder(), 1u);
    EXPECT_EQ(ReadFile(ExchangeFolderPath() / stored), bytes);
    // A client that goes and comes back starts from nothing.
    const std::string second = SampleBytes(10, 4);
    EXPECT_EQ(SuccessOf(Upload(service, second, "b.pdf")).at("fileSize"), 10);
}

TEST(FileTransfer, AnnouncedTotalOfZeroNeverCompletes) {
    ServiceSession service;
    EXPECT_EQ(
        DataOf(service.Step(
            ReceiveFile,
            {{"action", 0}, {"fileSize", 1}, {"totalChunks", 0}, {"fileHash", Sha256Hex("x")}})),
        "OK");
    // The request leaves out chunkIndex and still gets the range error, since no index lies below
    // a total of 0. The data is a valid "x", so the decoder has nothing to object to.
    EXPECT_EQ(ErrorOf(service.Step(ReceiveFile, {{"action", 1}, {"chunkData", "eA=="}})),
              "Chunk index is out of range (Parameter 'chunkIndex')");
    EXPECT_EQ(FilesInExchangeFolder(), 0u);
}

// Memory of one upload is bounded by its announcement: no index at or past the total, no
// total beyond one byte per chunk (one chunk for an empty file).
TEST(FileTransfer, ChunkIndexesAndTotalsBeyondTheAnnouncementAreRefused) {
    ServiceSession service;
    const std::string OutOfRange = "Chunk index is out of range (Parameter 'chunkIndex')";
    EXPECT_EQ(
        DataOf(service.Step(
            ReceiveFile,
            {{"action", 0}, {"fileSize", 2}, {"totalChunks", 2}, {"fileHash", Sha256Hex("xy")}})),
        "OK");
    // With a total of 2, index 2 is the first one past the end. The largest 64-bit value would
    // overflow if it were multiplied into a file offset before being checked.
    for (int64_t index : {int64_t{2}, int64_t{-1}, INT64_MAX}) {
        EXPECT_EQ(ErrorOf(service.Step(ReceiveFile,
                                       {{"action", 1}, {"chunkIndex", index}, {"chunkData", ""}})),
                  OutOfRange)
            << index;
    }
    // Neither of these announcements has a fileHash, yet the answer is about the total, so the
    // total is checked before the hash.
    EXPECT_EQ(
        ErrorOf(service.Step(ReceiveFile, {{"action", 0}, {"fileSize", 2}, {"totalChunks", 3}})),
        "Total chunks 3 is more than a file of 2 bytes can have");
    EXPECT_EQ(
        ErrorOf(service.Step(ReceiveFile, {{"action", 0}, {"fileSize", 0}, {"totalChunks", 2}})),
        "Total chunks 2 is more than a file of 0 bytes can have");
    // The empty file: one empty chunk.
    const nlohmann::json success = SuccessOf(Upload(service, "", "empty.txt"));
    EXPECT_EQ(success.at("fileSize"), 0);
    EXPECT_EQ(ReadFile(ExchangeFolderPath() / success.at("fileName").get<std::string>()), "");
}

// The chunks are decoded into the file as they come, not held until the last one.
TEST(FileTransfer, UploadMemoryStaysNearOneChunk) {
    ServiceSession service;
    const std::string bytes = SampleBytes(48u << 20);
    // Called for its parse alone, which throws if the upload has not finished.
    SuccessOf(Upload(service, bytes, "big.pdf"));
    // Must be read while the service is still running, because its /proc entry goes with it. VmHWM
    // is the highest resident size the process has reached, so a short peak during the upload is
    // caught even if the memory has since been given back.
    std::ifstream status("/proc/" + std::to_string(service.Pid()) + "/status");
    double peakMiB = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            // Skips the six characters of the label. std::stod passes over the blanks and stops at
            // the unit, so "VmHWM:  20480 kB" gives 20480 / 1024 = 20 MiB.
            peakMiB = std::stod(line.substr(6)) / 1024;
        }
    }
    // A missing VmHWM line would leave 0, which would pass the upper bound without anything having
    // been measured.
    EXPECT_GT(peakMiB, 0);
    EXPECT_LT(peakMiB, 40) << "peak resident memory of the service, MiB, for a 48 MiB upload";
}

// Reads the current resident size, which can fall again, and not the peak, so that two readings
// can be subtracted. Gives 0 if the process or the line is not there.
double ResidentMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024;
        }
    }
    return 0;
}

// Chunks that come ahead of a missing one cost a bit each, not a record each.
TEST(FileTransfer, TinyChunksOutOfOrderAddLittleMemory) {
    constexpr int64_t Count = 200'000;
    ServiceSession service;
    const std::string bytes = SampleBytes(Count, 8);
    ASSERT_EQ(DataOf(service.Step(ReceiveFile, {{"action", 0},
                                                {"originalFileName", "tiny.bin"},
                                                {"fileSize", Count},
                                                {"totalChunks", Count},
                                                {"fileHash", Sha256Hex(bytes)}})),
              "OK");
    // The highest index goes first, so whatever is sized by the range of indexes is already in
    // place before the first reading. The growth measured afterwards is then the cost of the
    // further chunks.
    ASSERT_EQ(
        DataOf(service.Step(ReceiveFile, {{"action", 1},
                                          {"chunkIndex", Count - 1},
                                          {"chunkData", Base64Encode(bytes.substr(Count - 1))}})),
        "OK");
    const double before = ResidentMiB(service.Pid());
    // Runs from 199,998 down to 1. Chunk 0 stays missing throughout, so each of these chunks has
    // to be remembered as one that came ahead.
    for (int64_t index = Count - 2; index > 0; --index) {
        // Writes the message as text, with the inner document's quotes escaped because it sits
        // inside a string. The outer action 1 is the upload and the inner one is its chunk step.
        // Base64 has no quotes or backslashes, so the piece needs no escaping.
        const std::string request = R"({"action":1,"data":"{\"action\":1,\"chunkIndex\":)" +
                                    std::to_string(index) + R"(,\"chunkData\":\")" +
                                    Base64Encode(bytes.substr(index, 1)) + R"(\"}"})";
        ASSERT_TRUE(service.RequestRaw(request)) << index;
    }
    const double grown = ResidentMiB(service.Pid()) - before;
    std::printf("resident memory grew by %.2f MiB for %lld chunks ahead\n", grown,
                static_cast<long long>(Count - 2));
    // 2 MiB over 199,998 chunks is about 10 bytes each, too little for a record per chunk, while
    // one bit each comes to only some 25,000 bytes.
    EXPECT_LT(grown, 2.0);
    // Chunk 0 closes the gap and completes the upload, which proves that all the chunks sent ahead
    // were remembered and written in their places.
    const nlohmann::json success = SuccessOf(service.Step(
        ReceiveFile,
        {{"action", 1}, {"chunkIndex", 0}, {"chunkData", Base64Encode(bytes.substr(0, 1))}}));
    EXPECT_EQ(ReadFile(ExchangeFolderPath() / success.at("fileName").get<std::string>()), bytes);
}

// Bytes after the document are malformed input, a NUL among them.
TEST(FileTransfer, TrailingBytesAfterTheDataDocumentAreRefused) {
    ServiceSession service;
    // The document is 12 characters long, so 13 keeps a lone NUL after it and 17 keeps the NUL and
    // "junk". Without these lengths the strings would end at the NUL and have nothing trailing.
    for (const std::string& data :
         {std::string("{\"action\":0}\0junk", 17), std::string("{\"action\":0}\0", 13),
          std::string("{\"action\":0} x")}) {
        const nlohmann::json reply = service.Request(ReceiveFile, data);
        // The default of -1 makes a reply with no errorCode fail the check instead of throwing.
        EXPECT_EQ(reply.value("errorCode", -1), 2) << reply.dump();
        const nlohmann::json download = service.Request(SendFile, data);
        EXPECT_EQ(download.value("errorCode", -1), 2) << download.dump();
    }
}

struct FailureCase {
    // Becomes part of the test's name, so GoogleTest requires it to be unique within its suite and
    // made of letters, digits or underscores.
    const char* Name;
    int32_t Action;
    // An empty optional sends no data, which is a different case from the text "null": the two get
    // different errors.
    std::vector<std::optional<std::string>> DataSteps;  // all but the last must succeed
    std::string Text;                                   // "" = any parser text
};

class FailureTexts : public ::testing::TestWithParam<FailureCase> {};

// Sends the steps in order through one session. The loop leaves the last reply in `reply`, and
// that is the one that must carry the error.
TEST_P(FailureTexts, AnswerWithErrorCodeTwoAndTheText) {
    ServiceSession service;
    const FailureCase& failure = GetParam();
    nlohmann::json reply;
    for (std::size_t i = 0; i < failure.DataSteps.size(); ++i) {
        reply = service.Request(failure.Action, failure.DataSteps[i]);
        if (i + 1 < failure.DataSteps.size()) {
            // Stops the test if a preparing step fails, since the error checked below would then
            // come from the wrong step.
            ASSERT_EQ(reply.value("errorCode", -1), 0) << reply.dump();
        }
    }
    EXPECT_EQ(reply.at("action"), failure.Action);
    // A failure must leave the data key out altogether, not send it empty or null.
    EXPECT_FALSE(reply.contains("data")) << reply.dump();
    const std::string text = ErrorOf(reply);
    if (failure.Text.empty()) {
        EXPECT_FALSE(text.empty());
    } else {
        EXPECT_EQ(text, failure.Text);
    }
    // A failed request leaves the service serving.
    EXPECT_EQ(service.Request(0, std::nullopt).value("data", ""), "Pong");
}

const std::string NullData = "Value cannot be null. (Parameter 'Data')";
const std::string InvalidAction = "Invalid action (Parameter 'Data')";
// Has the length and digits of a SHA-256 digest, so it passes the check of its form. It must stay
// above Meta, which is built from it, because these constants are initialised in the order they
// are defined.
const std::string Hash = std::string(64, 'a');
// A complete announcement of one byte in one chunk, used as the first step where the failure
// belongs to the chunk after it.
const std::string Meta = R"({"action":0,"fileSize":1,"totalChunks":1,"fileHash":")" + Hash + "\"}";
const std::string BadHash = "Invalid metadata (Parameter 'fileHash')";

// Several values sit just past a limit. 4294967296 is 2^32, which cut to 32 bits would become 0
// and pass for the metadata step. 1073741825 is one byte over 1 GiB. The long name would be stored
// in 16 + 1 + 301 = 318 bytes, beyond the 255 a file name may have, and its error comes at the
// metadata step because the file is created there.
INSTANTIATE_TEST_SUITE_P(
    Upload, FailureTexts,
    ::testing::Values(
        FailureCase{"NullData", ReceiveFile, {"null"}, NullData},
        FailureCase{"AbsentData", ReceiveFile, {std::nullopt}, ""},
        FailureCase{"NotJson", ReceiveFile, {"{oops"}, ""},
        FailureCase{"NotAnObject", ReceiveFile, {"[0]"}, ""},
        FailureCase{"NoStep", ReceiveFile, {"{}"}, InvalidAction},
        FailureCase{"NullStep", ReceiveFile, {R"({"action":null})"}, InvalidAction},
        FailureCase{"UnknownStep", ReceiveFile, {R"({"action":2})"}, InvalidAction},
        FailureCase{"StepAsText", ReceiveFile, {R"({"action":"0"})"}, ""},
        FailureCase{"StepOutOfRange", ReceiveFile, {R"({"action":4294967296})"}, ""},
        FailureCase{"SizeAsText", ReceiveFile, {R"({"action":0,"fileSize":"1"})"}, ""},
        FailureCase{"ChunkFirst",
                    ReceiveFile,
                    {R"({"action":1,"chunkData":""})"},
                    "Metadata must be received before chunks"},
        FailureCase{"ChunkNotBase64",
                    ReceiveFile,
                    {Meta, R"({"action":1,"chunkData":"!!!!"})"},
                    "The input is not a valid Base-64 string."},
        FailureCase{"ChunkDataNumber", ReceiveFile, {Meta, R"({"action":1,"chunkData":5})"}, ""},
        FailureCase{"TooLarge",
                    ReceiveFile,
                    {R"({"action":0,"fileSize":1073741825,"totalChunks":3000})"},
                    "File size 1073741825 exceeds the limit of 1073741824 bytes"},
        // Metadata that could only fail after the last chunk fails at once.
        FailureCase{"NegativeSize",
                    ReceiveFile,
                    {R"({"action":0,"fileSize":-1,"totalChunks":1,"fileHash":")" + Hash + "\"}"},
                    "Invalid metadata (Parameter 'fileSize')"},
        FailureCase{
            "NoHash", ReceiveFile, {R"({"action":0,"fileSize":1,"totalChunks":1})"}, BadHash},
        FailureCase{"ShortHash",
                    ReceiveFile,
                    {R"({"action":0,"fileSize":1,"totalChunks":1,"fileHash":"abc"})"},
                    BadHash},
        FailureCase{"HashNotHex",
                    ReceiveFile,
                    {R"({"action":0,"fileSize":1,"totalChunks":1,"fileHash":")" +
                     std::string(63, 'a') + "g\"}"},
                    BadHash},
        FailureCase{"StoredNameTooLong",
                    ReceiveFile,
                    {R"({"action":0,"fileSize":1,"totalChunks":1,"originalFileName":"a.)" +
                     std::string(300, 'x') + R"(","fileHash":")" + Hash + "\"}"},
                    "Could not create the file: File name too long"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Names outside the folder, and the folder itself, get the same wording as a file that is truly
// missing. 2147483648 is 2^31, the first index that does not fit a signed 32-bit number.
INSTANTIATE_TEST_SUITE_P(
    Download, FailureTexts,
    ::testing::Values(
        FailureCase{"NullData", SendFile, {"null"}, NullData},
        FailureCase{"NoStep", SendFile, {"{}"}, InvalidAction},
        FailureCase{"UnknownStep", SendFile, {R"({"action":-1})"}, InvalidAction},
        FailureCase{"NoFileName", SendFile, {R"({"action":0})"}, NullData},
        FailureCase{"NullFileName", SendFile, {R"({"action":0,"fileName":null})"}, NullData},
        FailureCase{"FileNameNumber", SendFile, {R"({"action":0,"fileName":1})"}, ""},
        FailureCase{"NoIndex", SendFile, {R"({"action":1})"}, NullData},
        FailureCase{"IndexAsText", SendFile, {R"({"action":1,"chunkIndex":"0"})"}, ""},
        FailureCase{"IndexBeyond32Bits", SendFile, {R"({"action":1,"chunkIndex":2147483648})"}, ""},
        FailureCase{"GetBeforePrepare",
                    SendFile,
                    {R"({"action":1,"chunkIndex":0})"},
                    "No chunks available to send"},
        FailureCase{"Missing",
                    SendFile,
                    {R"({"action":0,"fileName":"nothing.pdf"})"},
                    "File nothing.pdf does not exist"},
        FailureCase{"ClimbsOut",
                    SendFile,
                    {R"({"action":0,"fileName":"../Velloran/x"})"},
                    "File ../Velloran/x does not exist"},
        FailureCase{"FullPathElsewhere",
                    SendFile,
                    {R"({"action":0,"fileName":"/etc/hostname"})"},
                    "File /etc/hostname does not exist"},
        FailureCase{"TheFolderItself",
                    SendFile,
                    {R"({"action":0,"fileName":"."})"},
                    "File . does not exist"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(FileTransfer, DownloadRefusesLinksThatLeaveTheExchangeFolderAndKeepsPreparedChunks) {
    ServiceSession service;
    const std::string bytes = SampleBytes(ChunkSize + 5);
    const std::string stored = SuccessOf(Upload(service, bytes, "a.pdf")).at("fileName");
    // Prepared before any refusal, so that the chunk request further down can show whether a
    // failed preparation disturbs it.
    EXPECT_EQ(DataOf(service.Step(SendFile, {{"action", 0}, {"fileName", stored}})), "OK");

    TempDir outside("outside");
    WriteFile(outside / "secret.txt", "secret");
    fs::create_symlink(outside / "secret.txt", ExchangeFolderPath() / "link.pdf");
    fs::create_directory(ExchangeFolderPath() / "sub");
    fs::create_symlink(ExchangeFolderPath() / stored, ExchangeFolderPath() / "inside.pdf");
    // Each of these exists on disk, so the refusal cannot come from a plain check for existence:
    // two names lead through a link to a file outside, two are folders, and one is the outside
    // file's own full path.
    const std::vector<std::string> refused = {"link.pdf", "sub", ExchangeFolderPath().string(),
                                              (outside / "secret.txt").string(),
                                              "sub/../../Velloran/link.pdf"};
    for (const std::string& name : refused) {
        EXPECT_EQ(ErrorOf(service.Step(SendFile, {{"action", 0}, {"fileName", name}})),
                  "File " + name + " does not exist");
    }
    // The good file's chunks are still there.
    const nlohmann::json chunk =
        nlohmann::json::parse(DataOf(service.Step(SendFile, {{"action", 1}, {"chunkIndex", 1}})));
    // The file is one chunk and 5 bytes long, so chunk 1 holds just those last 5.
    EXPECT_EQ(Base64Decode(chunk.at("chunkData")), bytes.substr(ChunkSize));
    EXPECT_EQ(ErrorOf(service.Step(SendFile, {{"action", 1}, {"chunkIndex", -1}})),
              "Chunk index is out of range (Parameter 'chunkIndex')");
    // A link that stays inside the folder names the file it points to.
    EXPECT_EQ(DownloadFile(service, "inside.pdf").Bytes, bytes);
}

}  // namespace
}  // namespace Velloran::Testing
