// The built service against callers it must not serve or be stopped by: other local
// users and their floods, malformed upgrades, a second start, a full descriptor table, page
// texts meant to forge log lines or to swell replies, frame headers that claim much.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "DaemonDriver.h"
#include "Infrastructure/FileLogger.h"
#include "Infrastructure/LogRateLimit.h"
#include "Infrastructure/Sha256.h"
#include "LoopbackPort.h"
#include "RawWebSocket.h"
#include "common/Utils.h"
#include "tests/support/TestSupport.h"

namespace Velloran::Daemon::Testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string PongBody = R"({"data":"Pong","action":0,"errorCode":0})";

std::string WebSocketArgument(uint16_t port) {
    return "velloran://start-ws?port=" + std::to_string(port);
}

// A client of the service on `port`, once it listens.
std::unique_ptr<RawWebSocket> Connect(uint16_t port, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        try {
            return std::make_unique<RawWebSocket>(port);
        } catch (const std::runtime_error&) {
            if (std::chrono::steady_clock::now() > deadline)
                throw;
            std::this_thread::sleep_for(20ms);
        }
    }
}

std::string Ping(RawWebSocket& client) {
    client.SendText(R"({"action":0})");
    const auto frame = client.ReadNonPing(10s);
    return frame ? frame->Payload : "<none>";
}

// The service's own ring, not the crash reporter's or the updater's files.
std::string ServiceLog() {
    std::string log;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(Utils::GetDataDir() / "Logs", error))
        if (entry.path().extension() == ".log" &&
            entry.path().stem().string().find_first_not_of("0123456789") == std::string::npos)
            log += Velloran::Testing::ReadFile(entry.path());
    return log;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The log once it holds `expected` `times` times, or as it is after 5 s.
std::string ServiceLogEventually(const std::string& expected, size_t times = 1) {
    std::string log;
    for (int attempt = 0; attempt < 100; ++attempt) {
        log = ServiceLog();
        if (Count(log, expected) >= times)
            break;
        std::this_thread::sleep_for(50ms);
    }
    return log;
}

struct UpgradeCase {
    const char* Name;
    bool WithKey;
    const char* Version;
    int Status;
};

class MalformedUpgrade : public ::testing::TestWithParam<UpgradeCase> {};

// Any local program can send these: the caller gets the WebSocket layer's answer and the
// service goes on serving.
TEST_P(MalformedUpgrade, IsAnsweredAndTheServiceGoesOn) {
    const uint16_t port = FreePort();
    ProgramFolder folder;
    DaemonDriver service(folder.Daemon(), {WebSocketArgument(port)});
    {
        auto caller = Connect(port);
        caller->SendRaw(
            RawWebSocket::UpgradeRequest(port, {}, GetParam().WithKey, GetParam().Version));
        EXPECT_EQ(caller->ReadResponseStatus(10s), GetParam().Status) << caller->LastResponseHead();
        EXPECT_TRUE(caller->WaitForEnd(5s));
    }
    auto client = Connect(port);
    ASSERT_TRUE(client->Upgrade());
    EXPECT_EQ(Ping(*client), PongBody);
    EXPECT_FALSE(service.HasExited());
    EXPECT_NE(ServiceLogEventually("[Warn] Refused a malformed WebSocket upgrade")
                  .find("[Warn] Refused a malformed WebSocket upgrade"),
              std::string::npos);
    service.Kill();
}

INSTANTIATE_TEST_SUITE_P(Requests, MalformedUpgrade,
                         ::testing::Values(UpgradeCase{"MissingKey", false, "13", 400},
                                           UpgradeCase{"WrongVersion", true, "8", 426},
                                           UpgradeCase{"MissingVersion", true, "", 400}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(GracefulClose, NextClientIsServedAtOnceWhileTheOldOneKeepsItsEndOpen) {
    const uint16_t port = FreePort();
    ProgramFolder folder;
    DaemonDriver service(folder.Daemon(), {WebSocketArgument(port)});
    auto first = Connect(port);
    ASSERT_TRUE(first->Upgrade());
    EXPECT_EQ(Ping(*first), PongBody);
    first->SendClose(1000);
    const auto reply = first->ReadNonPing(5s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Payload, std::string("\x03\xE8", 2) + "Client closed connection");
    EXPECT_TRUE(first->WaitForEnd(3s)) << "the service kept the closed connection";
    auto second = Connect(port);
    ASSERT_TRUE(second->Upgrade(3s)) << "the next client waited for the old one";
    EXPECT_EQ(Ping(*second), PongBody);
    service.Kill();
}

// The browser runs as the user; another local user's program is refused before it can say
// anything.
TEST(OtherUser, IsRefusedWhileTheSameUserIsServed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user (setpriv)";
    const uint16_t port = FreePort();
    ProgramFolder folder;
    DaemonDriver service(folder.Daemon(), {WebSocketArgument(port)});
    Connect(port).reset();  // up
    std::string request = RawWebSocket::UpgradeRequest(port);
    std::string printable;
    for (char c : request)
        printable += c == '\r'   ? std::string("\\r")
                     : c == '\n' ? std::string("\\n")
                                 : std::string(1, c);
    const auto other = Velloran::Testing::RunProcess(
        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/bash", "-c",
         "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + " || exit 9; printf '" + printable +
             "' >&3; timeout 5 cat <&3; echo \"[end $?]\""},
        {}, 20);
    EXPECT_EQ(other.ExitCode, 0) << other.Stderr;
    // Closed at once (cat sees the end, or a reset), never an HTTP answer.
    EXPECT_TRUE(other.Stdout == "[end 0]\n" || other.Stdout == "[end 1]\n")
        << "the other user got an answer: " << other.Stdout;
    EXPECT_NE(ServiceLogEventually(" of user 65534").find("[Warn] Refused a WebSocket connection"),
              std::string::npos)
        << ServiceLog();

    auto mine = Connect(port);
    ASSERT_TRUE(mine->Upgrade());
    EXPECT_EQ(Ping(*mine), PongBody);
    service.Kill();
}

fs::path ExchangeFolder() {
    return Utils::GetTempDir();
}

// A second start (another tab of the extension, a second velloran:// start) keeps the files
// of the running service; only a start with the folder to itself empties it.
TEST(SecondStart, KeepsTheRunningServicesFilesAndOnlyALoneStartWipes) {
    const uint16_t port = FreePort();
    ProgramFolder folder;
    DaemonDriver running(folder.Daemon(), {WebSocketArgument(port)});
    auto client = Connect(port);
    ASSERT_TRUE(client->Upgrade());
    ASSERT_EQ(Ping(*client), PongBody);
    const fs::path stored = ExchangeFolder() / "KEEPKEEPKEEPKEEP_.pdf";
    Velloran::Testing::WriteFile(stored, "%PDF-1.7\n");

    {
        DaemonDriver second(folder.Daemon());
        second.WriteFrame(R"({"action":0})");
        EXPECT_EQ(second.ReadFrame(), PongBody);
        second.CloseInput();
        EXPECT_EQ(second.WaitForExit(), 0);
    }
    EXPECT_TRUE(fs::exists(stored)) << "a second start wiped the running service's upload";
    struct stat before {};
    ASSERT_EQ(::stat(ExchangeFolder().c_str(), &before), 0);
    EXPECT_EQ(before.st_mode & 07777, 0700u);

    // On the port in use: exit code 1, and the exchange folder is not touched.
    std::this_thread::sleep_for(20ms);
    {
        DaemonDriver third(folder.Daemon(), {WebSocketArgument(port)});
        EXPECT_EQ(third.WaitForExit(), 1);
    }
    struct stat after {};
    ASSERT_EQ(::stat(ExchangeFolder().c_str(), &after), 0);
    EXPECT_TRUE(fs::exists(stored));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

    // The running service still hands the file out.
    client->SendText(
        R"({"action":2,"data":"{\"action\":0,\"fileName\":\"KEEPKEEPKEEPKEEP_.pdf\"}"})");
    const auto prepared = client->ReadNonPing(10s);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->Payload, R"({"data":"OK","action":2,"errorCode":0})");

    running.Kill();
    DaemonDriver alone(folder.Daemon());
    alone.WriteFrame(R"({"action":0})");
    EXPECT_EQ(alone.ReadFrame(), PongBody);
    EXPECT_FALSE(fs::exists(stored)) << "a lone start must empty the folder";
    EXPECT_TRUE(Utils::IsTempDirTrusted());
}

// Names from the page reach the log inside failure texts; they cannot start a line of
// their own or carry a terminal escape.
TEST(ServiceLog, PageTextsCannotForgeLinesOrEscapes) {
    ProgramFolder folder;
    DaemonDriver service(folder.Daemon());
    service.WriteFrame(
        R"({"action":2,"data":"{\"action\":0,\"fileName\":\"x\\r\\n[2026-01-01 00:00:00] {} [Program.cpp:1 | Main] [Info] forged\\u001b[31m\\u0085\"}"})");
    const auto reply = service.ReadFrame();
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->find("\"errorCode\":2"), std::string::npos) << *reply;
    EXPECT_NE(reply->find("forged"), std::string::npos) << *reply;
    // Lines still queued at exit are lost: read while the service runs.
    const std::string log = ServiceLogEventually("forged");
    service.Kill();
    ASSERT_NE(log.find("forged"), std::string::npos) << log;
    for (size_t start = 0, end; (end = log.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
        EXPECT_EQ(log.compare(start, 1, "["), 0) << log.substr(start, end - start);
        EXPECT_EQ(log.substr(start, end - start).find_first_of("\r\n\x1b"), std::string::npos);
    }
    EXPECT_EQ(log.find("\xC2\x85"), std::string::npos);
    EXPECT_NE(log.find("x\\u000D\\u000A[2026-01-01"), std::string::npos) << log;
    EXPECT_NE(log.find("forged\\u001B[31m\\u0085"), std::string::npos) << log;
}

// A service that a test starts never starts the real updater: the hermetic environment
// holds a reminder state that keeps it from doing so.
TEST(TestEnvironment, KeepsTheServiceFromStartingTheUpdater) {
    ProgramFolder folder;
    folder.AddFakeUpdater();
    DaemonDriver service(folder.Daemon());
    service.WriteFrame(R"({"action":0})");
    EXPECT_EQ(service.ReadFrame(), PongBody);
    EXPECT_FALSE(folder.UpdaterStarted(1500ms));
}

// Whether the service ends within `limit`; it is left running otherwise.
bool EndsWithin(DaemonDriver& service, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (service.HasExited())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return service.HasExited();
}

int LowestFreeDescriptor(pid_t pid) {
    std::set<int> used;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
        used.insert(std::stoi(entry.path().filename().string()));
    int fd = 0;
    while (used.count(fd) != 0)
        ++fd;
    return fd;
}

const std::string WaitingLine = "[Info] Đang chờ kết nối WebSocket mới...";

// A caller that arrives while no descriptor is free waits in the queue: the service neither
// ends nor stops accepting, and serves the caller once a descriptor is free again.
TEST(DescriptorShortage, NeitherEndsTheServiceNorLosesTheWaitingClient) {
    const uint16_t port = FreePort();
    ProgramFolder folder;
    DaemonDriver service(folder.Daemon(), {WebSocketArgument(port)});
    Connect(port).reset();  // up; once dropped, the service waits again
    ASSERT_GE(Count(ServiceLogEventually(WaitingLine, 2), WaitingLine), 2u);

    const pid_t pid = service.Pid();
    rlimit original{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &original), 0);
    // Every descriptor number below the limit in use: the next accept() fails with EMFILE.
    int limit = LowestFreeDescriptor(pid);
    for (int attempt = 0;; ++attempt) {
        const rlimit lowered{static_cast<rlim_t>(limit), original.rlim_max};
        ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &lowered, nullptr), 0);
        std::this_thread::sleep_for(50ms);
        const int lowest = LowestFreeDescriptor(pid);
        if (lowest >= limit)
            break;
        ASSERT_LT(attempt, 20) << "the service keeps opening and closing descriptors";
        limit = lowest;
    }

    auto client = Connect(port);  // queued by the kernel, not yet accepted
    EXPECT_FALSE(EndsWithin(service, 1500ms)) << "a failed accept ended the service";
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &original, nullptr), 0);
    ASSERT_TRUE(client->Upgrade());
    EXPECT_EQ(Ping(*client), PongBody);
    // The lines written while no descriptor was free are lost; the count follows once one is.
    const std::string failed =
        "Accepting a WebSocket client failed, trying again: Too many open files";
    const std::string log = ServiceLogEventually(failed);
    EXPECT_NE(log.find("Left out of the log: "), std::string::npos) << log;
    EXPECT_NE(log.find(failed), std::string::npos) << log;
    service.Kill();
}

// A uid that no one else uses: another local user as the service sees it.
uid_t UidOfTheTestsOwn() {
    return 1'500'000'000u + static_cast<uid_t>(::getpid() % 1'000'000);
}

// Connects `count` times as `uid`, each time until the service closes; 0 when every
// connection was made.
int ConnectRepeatedlyAs(uid_t uid, uint16_t port, int count) {
    const pid_t child = ::fork();
    if (child == 0) {
        // Raw calls only: they change this one thread, all that the child of a threaded
        // process has.
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
            ::syscall(SYS_setresgid, uid, uid, uid) != 0 ||
            ::syscall(SYS_setresuid, uid, uid, uid) != 0)
            ::_exit(2);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const timeval wait{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                ::_exit(3);
            char byte = 0;
            while (::read(fd, &byte, 1) > 0) {
            }
            ::close(fd);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The sum of the counts that "Left out of the log" lines give for lines that begin `like`.
uint64_t LeftOut(const std::string& log, const std::string& like) {
    static const std::string Head = "Left out of the log: ";
    const std::string tail = " more lines like this one: " + like;
    uint64_t total = 0;
    for (size_t at = log.find(Head); at != std::string::npos; at = log.find(Head, at + 1)) {
        size_t digits = 0;
        const uint64_t count = std::stoull(log.substr(at + Head.size(), 20), &digits);
        if (log.compare(at + Head.size() + digits, tail.size(), tail) == 0)
            total += count;
    }
    return total;
}

// Another local user floods the port: the lines it causes are few and counted, so the
// service's start line stays in the ring.
TEST(OtherUser, AFloodOfConnectionsLeavesTheStartLineInTheLog) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as a user of the test's own";
    const uint16_t port = FreePort();
    ProgramFolder folder;
    DaemonDriver service(folder.Daemon(), {WebSocketArgument(port)});
    Connect(port).reset();  // up; gone before it is looked at, it may count as refused
    const std::string refused = "Refused a WebSocket connection from port ";
    const size_t refusedBefore = Count(ServiceLogEventually(WaitingLine, 2), "[Warn] " + refused);
    constexpr int Connections = 30'000;  // unlimited, the lines of these fill the ring twice
    const uid_t other = UidOfTheTestsOwn();
    ASSERT_EQ(ConnectRepeatedlyAs(other, port, Connections), 0);

    auto mine = Connect(port);
    ASSERT_TRUE(mine->Upgrade());
    EXPECT_EQ(Ping(*mine), PongBody);
    const std::string log = ServiceLogEventually("[Info] Client đã kết nối WebSocket.");
    service.Kill();

    EXPECT_NE(log.find("[Info] Đã khởi động WebSocket server trên cổng " + std::to_string(port)),
              std::string::npos)
        << "the flood rotated the start line away; the log holds " << log.size() << " bytes";
    const size_t written = Count(log, "[Warn] " + refused);
    EXPECT_GE(written, 1u);
    EXPECT_LE(written, 2 * LogRateLimit::DefaultLinesPerPeriod);
    EXPECT_LE(Count(log, WaitingLine), 2 * LogRateLimit::DefaultLinesPerPeriod);
    EXPECT_NE(log.find(" of user " + std::to_string(other)), std::string::npos) << log;
    EXPECT_EQ(written + LeftOut(log, refused) - refusedBefore, static_cast<uint64_t>(Connections))
        << log;
    EXPECT_LT(log.size(), 64u * 1024) << log;
}

// A page text of 2 MiB, of letters that the JSON writer escapes.
std::string LongPageText() {
    std::string text;
    while (text.size() < (std::size_t{2} << 20))
        text += "tệp-ả ";
    return text;
}

std::string Request(MessageAction action, const nlohmann::json& data) {
    Message request;
    request._action = static_cast<int32_t>(action);
    request.Data = data.dump();
    return AppJsonCtx::Write(request);
}

struct LongTextCase {
    const char* Name;
    std::vector<std::string> (*Requests)(const std::string& longText);
    const char* Expected;  // in the last reply
    bool Fails;            // the last request fails, which is logged
};

class LongPageTexts : public ::testing::TestWithParam<LongTextCase> {};

// The browser drops a native-messaging port for any message over 1 MiB: no reply may grow
// with what the page sent, and neither may a log line.
TEST_P(LongPageTexts, GiveRepliesUnderOneMebibyteAndShortLogLines) {
    const std::string longText = LongPageText();
    ProgramFolder folder;
    DaemonDriver service(folder.Daemon());
    std::optional<std::string> reply;
    for (const std::string& request : GetParam().Requests(longText)) {
        ASSERT_TRUE(service.WriteFrame(request));
        reply = service.ReadFrame();
        ASSERT_TRUE(reply) << "no reply";
        EXPECT_LT(reply->size(), std::size_t{1} << 20) << reply->substr(0, 300);
    }
    EXPECT_NE(reply->find(GetParam().Expected), std::string::npos)
        << reply->substr(0, 300) << reply->substr(reply->size() - 300);
    if (GetParam().Fails) {
        const std::string log = ServiceLogEventually("[Exception]");
        ASSERT_NE(log.find("[Exception]"), std::string::npos);
        for (size_t start = 0, end; (end = log.find("\r\n", start)) != std::string::npos;
             start = end + 2)
            EXPECT_LE(end - start, FileLogger::MaxMessageBytes + 1024) << log.substr(start, 300);
    }
    service.Kill();
}

std::string HashOf(std::string_view bytes) {
    Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    return hash.FinalHexUpper();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LongPageTexts,
    ::testing::Values(
        LongTextCase{"DownloadName",
                     [](const std::string& text) {
                         return std::vector{
                             Request(MessageAction::SendFile, {{"action", 0}, {"fileName", text}})};
                     },
                     " does not exist", true},
        LongTextCase{"SignName",
                     [](const std::string& text) {
                         return std::vector{Request(MessageAction::Sign, {{"pdfFileName", text}})};
                     },
                     " does not exist", true},
        LongTextCase{
            "UploadOriginalName",
            [](const std::string& text) {
                return std::vector{
                    Request(MessageAction::ReceiveFile, {{"action", 0},
                                                         {"originalFileName", text + ".pdf"},
                                                         {"fileSize", 5},
                                                         {"totalChunks", 1},
                                                         {"fileHash", HashOf("hello")}}),
                    Request(MessageAction::ReceiveFile,
                            {{"action", 1}, {"chunkIndex", 0}, {"chunkData", "aGVsbG8="}})};
            },
            R"(\u0022status\u0022:\u0022SUCCESS\u0022)", false},
        LongTextCase{"UploadHash",
                     [](const std::string& text) {
                         return std::vector{
                             Request(MessageAction::ReceiveFile, {{"action", 0},
                                                                  {"originalFileName", "a.pdf"},
                                                                  {"fileSize", 5},
                                                                  {"totalChunks", 1},
                                                                  {"fileHash", text}}),
                             Request(
                                 MessageAction::ReceiveFile,
                                 {{"action", 1}, {"chunkIndex", 0}, {"chunkData", "aGVsbG8="}})};
                     },
                     R"("errorCode":2)", true}),
    [](const auto& info) { return std::string(info.param.Name); });

long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// How many bytes the process's main thread is reading, when it waits in read().
std::optional<unsigned long> ReadingBytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string fd, buffer, count;
    if (!(in >> number >> fd >> buffer >> count) || number != SYS_read)
        return std::nullopt;
    return std::stoul(count, nullptr, 16);
}

std::optional<unsigned long> ReadingBytesOtherThan(pid_t pid, unsigned long unwanted) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        const auto reading = ReadingBytes(pid);
        if (reading && *reading != unwanted)
            return reading;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

// A frame header is only a claim: the service reserves memory as the body arrives.
TEST(NativeMessagingHeader, AloneReservesNoMemoryForTheBodyItAnnounces) {
    ProgramFolder folder;
    DaemonDriver service(folder.Daemon());
    ASSERT_TRUE(service.WriteFrame(R"({"action":0})"));
    ASSERT_EQ(service.ReadFrame(), PongBody);
    const pid_t pid = service.Pid();
    ASSERT_EQ(ReadingBytesOtherThan(pid, 0), 4u) << "not waiting for the next header";
    const long before = ResidentKiB(pid);

    ASSERT_TRUE(service.WriteRaw(std::string("\x00\x00\x00\x04", 4)));  // 64 MiB to come
    const auto reading = ReadingBytesOtherThan(pid, 4);
    ASSERT_TRUE(reading) << "the service does not wait for the body";
    const long after = ResidentKiB(pid);
    EXPECT_LT(after - before, 8 * 1024) << "a header alone took " << after - before << " KiB";
    EXPECT_LT(*reading, 1ul << 20);
    service.Kill();
}

}  // namespace
}  // namespace Velloran::Daemon::Testing
