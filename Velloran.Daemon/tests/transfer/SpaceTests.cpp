// Uploads in an exchange folder that runs out of room, and one that goes away, with the real
// service over native messaging (whose client never ends by itself).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>

#include "ServiceSession.h"
#include "tests/support/TestSupport.h"

namespace Velloran::Testing {
namespace {

namespace fs = std::filesystem;

constexpr int32_t ReceiveFile = 1;
constexpr int32_t SendFile = 2;

nlohmann::json ChunkStep(int64_t index, const std::string& piece) {
    return {{"action", 1}, {"chunkIndex", index}, {"chunkData", Base64Encode(piece)}};
}

// The service in a mount namespace of its own, whose cache folder (the exchange folder's
// parent) is a tmpfs of `size`; only root may mount one.
class SmallDisk : public ::testing::Test {
protected:
    static constexpr uint64_t Size = 2u << 20;

    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "mounting a tmpfs in a private mount namespace needs root";
        }
        if (RunProcess({"/usr/bin/unshare", "-m", "--propagation", "private", "true"}).ExitCode !=
            0) {
            GTEST_SKIP() << "this machine allows no private mount namespace (unshare -m)";
        }
        _env.emplace("XDG_CACHE_HOME", _cache.Path().string());
        _service.emplace(std::vector<std::string>{
            "/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
            "mount -t tmpfs -o size=" + std::to_string(Size) +
                ",mode=0700 velloran-test \"$0\" && exec \"$1\" \"$2\"",
            _cache.Path().string()});
        // The service answers once the mount is in place and it has made its folder.
        ASSERT_EQ(_service->Request(0, std::nullopt).value("data", ""), "Pong");
        ASSERT_EQ(Total(), Size) << "the service does not see the small disk";
    }

    // The cache folder as the service sees it, through its own mount namespace.
    fs::path Cache() const {
        return fs::path("/proc/" + std::to_string(_service->Pid()) + "/root") /
               _cache.Path().relative_path();
    }
    fs::path Folder() const { return Cache() / "Velloran"; }
    uint64_t Free() const {
        struct statvfs info {};
        EXPECT_EQ(::statvfs(Cache().c_str(), &info), 0);
        return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    }
    uint64_t Total() const {
        struct statvfs info {};
        EXPECT_EQ(::statvfs(Cache().c_str(), &info), 0);
        return static_cast<uint64_t>(info.f_blocks) * info.f_frsize;
    }

    TempDir _cache{"small-cache"};
    std::optional<ScopedEnv> _env;
    std::optional<ServiceSession> _service;
};

// Out of order, each chunk goes straight to its place: no second copy of the file.
TEST_F(SmallDisk, ReverseOrderUploadNeedsNoMoreThanTheFilesSize) {
    const std::string bytes = SampleBytes(1200 * 1024, 11);
    constexpr std::size_t ChunkSize = 100 * 1024;
    std::vector<int64_t> reverse;
    for (int64_t index = 11; index >= 0; --index) {
        reverse.push_back(index);
    }
    const nlohmann::json reply = Upload(*_service, bytes, "big.pdf", ChunkSize, reverse);
    ASSERT_EQ(reply.value("errorCode", -1), 0) << reply.dump();
    const nlohmann::json success = nlohmann::json::parse(DataOf(reply));
    EXPECT_EQ(ReadFile(Folder() / success.at("fileName").get<std::string>()), bytes);
}

// The page is told, without a path, and the space is free again before it sends anything.
TEST_F(SmallDisk, FailedWriteEndsTheUploadAndFreesItsSpaceAtOnce) {
    const std::string bytes = SampleBytes(3u << 20, 12);
    constexpr std::size_t ChunkSize = 512 * 1024;
    ASSERT_EQ(DataOf(_service->Step(ReceiveFile, {{"action", 0},
                                                  {"originalFileName", "huge.pdf"},
                                                  {"fileSize", bytes.size()},
                                                  {"totalChunks", 6},
                                                  {"fileHash", Sha256Hex(bytes)}})),
              "OK");
    std::string failure;
    for (int64_t index = 0; index < 6 && failure.empty(); ++index) {
        const nlohmann::json reply = _service->Step(
            ReceiveFile, ChunkStep(index, bytes.substr(index * ChunkSize, ChunkSize)));
        if (reply.value("errorCode", 0) != 0) {
            failure = ErrorOf(reply);
        }
    }
    EXPECT_EQ(failure, "Could not write the file: No space left on device");
    EXPECT_EQ(failure.find(_cache.Path().string()), std::string::npos);
    // Nothing more was sent: the client is still there, the upload is not.
    EXPECT_GT(Free(), Size - 64 * 1024) << "bytes still held by the failed upload";
    EXPECT_EQ(ErrorOf(_service->Step(ReceiveFile, ChunkStep(5, "x"))),
              "Metadata must be received before chunks");
    // The room is there for the next file.
    const std::string next = SampleBytes(1536 * 1024, 13);
    EXPECT_EQ(Upload(*_service, next, "next.pdf").value("errorCode", -1), 0);
}

// At logout or by a cleaner: the next upload or prepare makes the folder again, private.
TEST(ExchangeFolderGone, IsMadeAgainAtTheNextUploadOrPrepare) {
    ServiceSession service;
    const fs::path folder = ExchangeFolderPath();
    const auto expectPrivate = [&] {
        struct stat info {};
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0700u);
    };
    // Once it answers, the service has made the folder at its start.
    ASSERT_EQ(service.Request(0, std::nullopt).value("data", ""), "Pong");
    fs::remove_all(folder);
    const std::string bytes = SampleBytes(1000, 14);
    const nlohmann::json reply = Upload(service, bytes, "a.pdf");
    ASSERT_EQ(reply.value("errorCode", -1), 0) << reply.dump();
    expectPrivate();
    const std::string stored = nlohmann::json::parse(DataOf(reply)).at("fileName");
    EXPECT_EQ(ReadFile(folder / stored), bytes);

    fs::remove_all(folder);
    EXPECT_EQ(ErrorOf(service.Step(SendFile, {{"action", 0}, {"fileName", stored}})),
              "File " + stored + " does not exist");
    expectPrivate();
    EXPECT_EQ(service.Finish(), 0);
}

}  // namespace
}  // namespace Velloran::Testing
