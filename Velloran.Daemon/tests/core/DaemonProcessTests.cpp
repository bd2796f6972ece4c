// The real service, spawned with its command line and driven over its pipes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "DaemonDriver.h"
#include "LoopbackPort.h"
#include "common/Utils.h"
#include "tests/support/TestSupport.h"

namespace Velloran::Daemon::Testing {
namespace {

using namespace std::chrono_literals;

// An absent errorMessage is left out, not written as null, and the members come in a fixed order.
// The length is 15 bytes up to the first comma, 11 for the action with its comma, 13 for the error
// code and 1 for the brace: 40.
const std::string PongBody = R"({"data":"Pong","action":0,"errorCode":0})";

std::filesystem::path BuiltDaemon() {
    return Velloran::Testing::BinDir() / "Velloran.Daemon";
}

TEST(DaemonProcess, PingRepliesWithExactFortyByteBodyAndEndsCleanlyOnEof) {
    DaemonDriver daemon(BuiltDaemon());
    daemon.WriteFrame(R"({"action":0})");
    const auto reply = daemon.ReadFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, PongBody);
    EXPECT_EQ(reply->size(), 40u);
    daemon.CloseInput();
    EXPECT_EQ(daemon.WaitForExit(), 0);
}

TEST(DaemonProcess, HeaderInTwoPiecesIsReadAsOneFrame) {
    DaemonDriver daemon(BuiltDaemon());
    // The header is the body length, low byte first: 0c 00 00 00 is 12, the size of {"action":0}.
    // The explicit count of 2 keeps the NUL byte, at which a plain literal would end.
    daemon.WriteRaw(std::string("\x0c\x00", 2));
    std::this_thread::sleep_for(50ms);
    daemon.WriteRaw(std::string("\x00\x00", 2) + R"({"action":0})");
    EXPECT_EQ(daemon.ReadFrame(), PongBody);
}

TEST(DaemonProcess, VersionUnservedActionAndListenerFailure) {
    DaemonDriver daemon(BuiltDaemon());
    // Nothing serves action 7: no reply, and the next request is still answered.
    daemon.WriteFrame(R"({"action":7,"data":"x"})");
    daemon.WriteFrame(R"({"action":4})");
    // Requests are answered one at a time and in order, so a version reply as the first frame
    // proves that action 7 wrote nothing.
    const auto version = daemon.ReadFrame();
    ASSERT_TRUE(version);
    EXPECT_EQ(*version, R"({"data":"v1.0.1","action":4,"errorCode":0})");
    daemon.CloseInput();
    EXPECT_EQ(daemon.WaitForExit(), 0);
}

TEST(DaemonProcess, ListenerFailureGetsErrorReplyAndServiceGoesOn) {
    DaemonDriver daemon(BuiltDaemon());
    // The upload listener rejects a null request document.
    daemon.WriteFrame(R"({"action":1,"data":"null"})");
    daemon.WriteFrame(R"({"action":1,"data":"{\"action\":9}"})");
    daemon.WriteFrame(R"({"action":0})");
    // Both uploads fail inside the listener, not while the frame is read, so each costs one error
    // reply and the loop goes on to the ping. The second request has a well-formed inner document
    // whose action 9 is refused, hence the check of its text at i == 1.
    for (int i = 0; i < 2; ++i) {
        const auto reply = daemon.ReadFrame();
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->starts_with(R"({"errorMessage":")")) << *reply;
        EXPECT_TRUE(reply->ends_with(R"(","action":1,"errorCode":2})")) << *reply;
        const auto message = AppJsonCtx::ReadMessage(*reply);
        ASSERT_TRUE(message);
        EXPECT_FALSE(message->Data);
        if (i == 1) {
            EXPECT_TRUE(message->ErrorMessage->starts_with("Invalid action")) << *reply;
        }
    }
    EXPECT_EQ(daemon.ReadFrame(), PongBody);
}

TEST(DaemonProcess, ForcedExitDeliversReplyThenExitsZero) {
    DaemonDriver daemon(BuiltDaemon());
    daemon.WriteFrame(R"({"action":2147483647,"data":"bye"})");
    // Queued behind the forced exit: must never be served.
    daemon.WriteFrame(R"({"action":0})");
    // The action is the largest 32-bit value, MessageAction::ForceExit. Its reply must arrive
    // although the service token is cancelled by then; the loop tests that token before the next
    // receive, which keeps the queued ping unread.
    EXPECT_EQ(daemon.ReadFrame(), R"({"data":"OK","action":2147483647,"errorCode":0})");
    EXPECT_EQ(daemon.WaitForExit(), 0);
    // Read after the exit, so a reply to the ping that was still in the pipe would show up here.
    EXPECT_EQ(daemon.ReadFrame(500ms), std::nullopt);
}

struct EndCase {
    const char* Name;
    std::string Bytes;
};

class InputEnds : public ::testing::TestWithParam<EndCase> {};

// An input that stops inside a frame counts as an ordinary end, the same as one that stops between
// frames. The program folder's fake crash reporter would record its argument if the service took
// it for a failure.
TEST_P(InputEnds, ExitZeroWithoutCrashReport) {
    ProgramFolder folder;
    DaemonDriver daemon(folder.Daemon());
    daemon.WriteRaw(GetParam().Bytes);
    daemon.CloseInput();
    EXPECT_EQ(daemon.WaitForExit(), 0);
    EXPECT_EQ(folder.WaitForCrashArgument(300ms), std::nullopt);
}

// MidBody announces 12 bytes but holds only 5 of them after the 4 header bytes, 9 in all. The
// counts are given because the texts contain NUL bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, InputEnds,
    ::testing::Values(EndCase{"Immediately", ""}, EndCase{"MidHeader", std::string("\x0c\x00", 2)},
                      EndCase{"MidBody", std::string("\x0c\x00\x00\x00{\"act", 9)}),
    [](const auto& info) { return std::string(info.param.Name); });

struct CrashCase {
    const char* Name;
    std::string Bytes;
    const char* ExpectedInCrashText;
};

class MalformedInput : public ::testing::TestWithParam<CrashCase> {};

// A frame that cannot be read is no listener failure: the exception leaves the message loop and
// ends in the unhandled-failure handler, so there is a crash report and no error reply.
TEST_P(MalformedInput, ExitOneAndCrashReporterGetsTheFailure) {
    ProgramFolder folder;
    DaemonDriver daemon(folder.Daemon());
    daemon.WriteRaw(GetParam().Bytes);
    // The input is still open here, so the service has to end because of the bad frame and not
    // because its input ended.
    EXPECT_EQ(daemon.WaitForExit(), 1);
    EXPECT_EQ(daemon.ReadFrame(200ms), std::nullopt) << "no reply for a malformed request";
    const auto argument = folder.WaitForCrashArgument(5s);
    ASSERT_TRUE(argument);
    EXPECT_EQ(argument->find_first_not_of("0123456789ABCDEF"), std::string::npos);
    const std::string text = Utils::FromHexBase64(*argument);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The place named is the handler in Program.cpp, which passes its own source location, and not
    // the place of the throw.
    EXPECT_EQ(text.rfind("[" + Utils::GetCommitHash() + "] Program.cpp:", 0), 0u) << text;
    EXPECT_NE(text.find(" | CurrentDomain_UnhandledException:\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(GetParam().ExpectedInCrashText), std::string::npos) << text;
}

// Puts the 4-byte length, low byte first, before the body: "null" becomes 04 00 00 00 and its four
// letters. An empty body gives four zero bytes, a complete frame whose document is malformed.
std::string Frame(std::string_view body) {
    std::string frame;
    const auto n = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    return frame + std::string(body);
}

// The two length cases send a header only, so the refusal must come before any body is awaited. 01
// 00 00 04 reads as 0x04000001, that is 67108865, and four ff bytes read as a signed number give
// -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedInput,
    ::testing::Values(CrashCase{"MalformedJson", Frame(R"({"action":"3"})"), "JsonException"},
                      CrashCase{"NullDocument", Frame("null"), "Failed to deserialize message."},
                      // The parser's error must stay small enough to be handed to the reporter.
                      CrashCase{"LargeMalformedString",
                                Frame("{\"data\":\"" + std::string(200'000, 'A') + "\x01\"}"),
                                "control character U+0001"},
                      CrashCase{"EmptyBody", Frame(""), "JsonException"},
                      CrashCase{"LengthBeyondBound", std::string("\x01\x00\x00\x04", 4),
                                "Invalid message length"},
                      CrashCase{"NegativeLength", std::string("\xff\xff\xff\xff", 4),
                                "Invalid message length: -1"}),
    [](const auto& info) { return std::string(info.param.Name); });

struct StartCase {
    const char* Name;
    std::vector<std::string> Arguments;
};

class StartupFailures : public ::testing::TestWithParam<StartCase> {};

// Nothing is written to the service: each of these command lines must fail during start-up. The
// causes differ, from no chosen transport to an invalid URI, so only a non-empty crash text is
// asked for.
TEST_P(StartupFailures, ExitOne) {
    ProgramFolder folder;
    DaemonDriver daemon(folder.Daemon(), GetParam().Arguments);
    EXPECT_EQ(daemon.WaitForExit(), 1);
    const auto argument = folder.WaitForCrashArgument(5s);
    ASSERT_TRUE(argument);
    EXPECT_FALSE(Utils::FromHexBase64(*argument).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupFailures,
                         ::testing::Values(StartCase{"NoArguments", {}},
                                           StartCase{"UnknownArgumentOnly", {"--hello"}},
                                           StartCase{"UrlProtocol", {"velloran://start"}},
                                           StartCase{"InvalidUri", {"velloran://bad host/"}},
                                           StartCase{"UrlProtocolAnyCase", {"VELLORAN://START/"}}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(DaemonProcess, UrlProtocolCrashTextNamesNotImplemented) {
    ProgramFolder folder;
    DaemonDriver daemon(folder.Daemon(), {"velloran://start"});
    EXPECT_EQ(daemon.WaitForExit(), 1);
    const auto argument = folder.WaitForCrashArgument(5s);
    ASSERT_TRUE(argument);
    EXPECT_NE(Utils::FromHexBase64(*argument).find("not implemented"), std::string::npos);
}

TEST(DaemonProcess, NativeMessagingWinsOverWebSocketArgument) {
    // Both transports are switched on here, and the WebSocket argument comes first. The choice
    // goes by the fixed order of transports and not by the order of arguments, so the reply
    // arrives over the pipes.
    DaemonDriver daemon(BuiltDaemon(),
                        {"velloran://start-ws?port=5000", "chrome-extension://abcdefgh/"});
    daemon.WriteFrame(R"({"action":0})");
    EXPECT_EQ(daemon.ReadFrame(), PongBody);
}

TEST(DaemonProcess, CrashReportHoldsTheExceptionLogLine) {
    ProgramFolder folder;
    DaemonDriver daemon(folder.Daemon());
    daemon.WriteRaw(Frame("null"));
    EXPECT_EQ(daemon.WaitForExit(), 1);
    ASSERT_TRUE(folder.WaitForCrashArgument(5s));
    // The handler waits for the log queue before it starts the crash reporter.
    std::string all;
    // No log file name is assumed: the files below the folder are joined and the line is searched
    // in the whole.
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(Utils::GetDataDir() / "Logs"))
        all += Velloran::Testing::ReadFile(entry.path());
    EXPECT_NE(all.find("| CurrentDomain_UnhandledException] [Exception] "), std::string::npos)
        << all;
}

// Polls until the service listens, since it needs time to start after the spawn. Each attempt
// takes a new socket, because one whose connect has failed cannot be relied on for another try. A
// timeout of zero returns false without an attempt.
bool CanConnect(uint16_t port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(DaemonProcess, WebSocketPortKeepsItsLow16Bits) {
    const uint16_t port = FreePort();
    // For a free port 5000 the argument says 70536, whose low 16 bits are 5000 again. The
    // mixed-case host also checks that it is compared ignoring case.
    DaemonDriver daemon(BuiltDaemon(),
                        {"velloran://Start-WS?port=" + std::to_string(port + 65536)});
    EXPECT_TRUE(CanConnect(port, 5s));
    daemon.Kill();
}

TEST(DaemonProcess, UpdaterLaunchedAtStartWhenDue) {
    // No reminder state at all: the check is due.
    const Velloran::Testing::TempDir data("data");
    // Must be set before the service is spawned, which inherits the environment. Being declared
    // after the folder, it is undone before the folder is removed.
    const Velloran::Testing::ScopedEnv noState("XDG_DATA_HOME", data.Path().string());
    ProgramFolder folder;
    folder.AddFakeUpdater();
    DaemonDriver daemon(folder.Daemon());
    // The updater is launched before the message loop begins, so it must show up without any
    // request having been sent.
    EXPECT_TRUE(folder.UpdaterStarted(5s));
    daemon.WriteFrame(R"({"action":0})");
    EXPECT_EQ(daemon.ReadFrame(), PongBody) << "the updater must not write into the pipe";
}

}  // namespace
}  // namespace Velloran::Daemon::Testing
