// The built service against callers it must not serve or be stopped by: other local
// users, malformed upgrades, a second start, page texts meant to forge log lines.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "DaemonDriver.h"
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

std::string ServiceLogEventually(const std::string& expected) {
    std::string log;
    for (int attempt = 0; attempt < 100; ++attempt) {
        log = ServiceLog();
        if (log.find(expected) != std::string::npos)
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

}  // namespace
}  // namespace Velloran::Daemon::Testing
