// The WebSocket transport, with the real service and a real client process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "Connections/WebSocketConnection.h"
#include "DaemonDriver.h"
#include "Infrastructure/AppLogger.h"
#include "Infrastructure/MyLogger.h"
#include "ServiceSession.h"
#include "Velloran.Daemon/tests/core/LoopbackPort.h"
#include "tests/support/TestSupport.h"

namespace Velloran::Testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Velloran::Daemon::Testing::FreePort;

std::string ClientPath() {
    return (BinDir().parent_path() / "tests" / "transfer_ws_client").string();
}

// The WebSocket client process: one command line in, one answer line out.
class Client {
public:
    // With SIGPIPE ignored, writing to a client that has died fails with an error in Set instead
    // of ending the whole test process.
    explicit Client(uint16_t port) : _process(Start(port)) { ::signal(SIGPIPE, SIG_IGN); }
    ~Client() {
        // End of input ends the client's command loop. A client still blocked in a read on its
        // socket does not notice, so it is killed after five seconds.
        _process.CloseStdin();
        if (!_process.WaitForExit(5000)) {
            _process.Kill(SIGKILL);
            _process.WaitForExit(-1);
        }
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    // Only for commands that print an answer. "host" and "header" print nothing, so Do would wait
    // out the whole time-out on them; they go through Set alone.
    std::string Do(const std::string& command, double timeoutSeconds = 20) {
        Set(command);
        return Result(timeoutSeconds);
    }
    void Set(const std::string& command) {
        // The view points into _line, which outlives the loop, and not into a temporary. A pipe
        // may take only part of a long command, so the rest is written in further rounds.
        std::string_view line = _line = command + "\n";
        while (!line.empty()) {
            const ssize_t n = ::write(_process.StdinFd(), line.data(), line.size());
            if (n <= 0) {
                // A failed write is not reported here; it shows up as "<no answer>" when the
                // result is read.
                return;
            }
            line.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    std::string Result(double timeoutSeconds = 20) {
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(static_cast<int>(timeoutSeconds * 1000));
        for (;;) {
            // Looks in _pending before polling, because one read can bring in several lines and
            // the later ones wait here for the next call.
            const std::size_t end = _pending.find('\n');
            if (end != std::string::npos) {
                std::string line = _pending.substr(0, end);
                _pending.erase(0, end + 1);
                return line;
            }
            // The time left is worked out again in every round, so output that trickles in without
            // a newline cannot stretch the wait beyond the deadline.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd fd{_process.StdoutFd(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                // A time-out discards nothing: a late answer is still returned by a later Result,
                // which SecondClientWaitsUntilTheFirstHasGone relies on.
                return "<no answer>";
            }
            char buffer[65536];
            const ssize_t n = ::read(_process.StdoutFd(), buffer, sizeof buffer);
            if (n <= 0) {
                return "<no answer>";
            }
            _pending.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    static Process Start(uint16_t port) {
        ProcessStartInfo info;
        info.Argv = {ClientPath(), std::to_string(port)};
        info.Stdin = StdStream::Pipe;
        info.Stdout = StdStream::Pipe;
        // The client's own error output goes straight to the test's output; only standard output
        // carries answers.
        info.Stderr = StdStream::Inherit;
        return Process::Start(info);
    }

    Process _process;
    std::string _line;
    std::string _pending;
};

// Compared as exact text, so the order of the reply's members matters. "message " is the client's
// prefix and the rest is the body as received.
const std::string PongReply = R"(message {"data":"Pong","action":0,"errorCode":0})";

// Every test gets its own service process on its own port, so nothing a client leaves behind
// reaches another test through the service's memory.
class WebSocketService : public ::testing::Test {
protected:
    WebSocketService()
        : _port(FreePort()),
          _service(BinDir() / "Velloran.Daemon",
                   {"velloran://start-ws?port=" + std::to_string(_port)}) {}
    ~WebSocketService() override {
        // Some tests end the service themselves, so only one that is still running is killed.
        if (!_service.HasExited()) {
            _service.Kill();
        }
    }

    // Declared before _service because members are initialised in this order and the service's
    // start argument is built from the port.
    uint16_t _port;
    Daemon::Testing::DaemonDriver _service;
};

TEST_F(WebSocketService, PlainGetAnswers400AndTheServiceKeepsWaiting) {
    Client client(_port);
    // The client prints the status and the body size, so this is a 400 with an empty body.
    EXPECT_EQ(client.Do("http /"), "http 400 0");
    EXPECT_EQ(client.Do("http /anything?x=1"), "http 400 0");
    EXPECT_EQ(client.Do("connect"), "connected");
    client.Do(R"(send {"action":0})");
    EXPECT_EQ(client.Do("recv"), PongReply);
}

TEST_F(WebSocketService, MessageInManyFramesIsAssembledWhole) {
    Client client(_port);
    ASSERT_EQ(client.Do("connect"), "connected");
    // 200,000 bytes in 7 frames: the client's step is 200000 / 7 + 1 = 28,572, giving six frames
    // of that size and a last one of 28,568.
    EXPECT_EQ(client.Do("ping 7 200000"), "sent");
    EXPECT_EQ(client.Do("recv"), PongReply);
    // A single frame larger than the 65,536-byte receive buffer too.
    EXPECT_EQ(client.Do("ping 1 300000"), "sent");
    EXPECT_EQ(client.Do("recv"), PongReply);
}

// Service log lines written so far (the service writes them asynchronously).
std::string ServiceLogEventually(const std::string& expected) {
    std::string log;
    // Up to 100 tries 50 ms apart, about five seconds of waiting. If the text never appears, the
    // log is returned anyway, so the failed match prints what was there.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Each try reads the files again from the start, so the old text must go first or lines
        // would appear twice.
        log.clear();
        const auto folder =
            std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Velloran" / "Logs";
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            log += ReadFile(entry.path());
        }
        if (log.find(expected) != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return log;
}

TEST_F(WebSocketService, OversizedMessageDropsOnlyThatClient) {
    Client big(_port);
    ASSERT_EQ(big.Do("connect"), "connected");
    // One byte over the limit. The answer is ignored because the service may drop the connection
    // while the frames are still being written.
    big.Do("ping 3 " + std::to_string(Daemon::WebSocketConnection::MaxMessageSize + 1));
    // 1009 is the WebSocket code for a message that is too big. The client may see the connection
    // break before it can read that close frame, so an error is accepted too.
    EXPECT_THAT(big.Do("recv"), ::testing::AnyOf(StartsWith("closed 1009"), StartsWith("error")));
    Client next(_port);
    ASSERT_EQ(next.Do("connect"), "connected");
    next.Do(R"(send {"action":0})");
    EXPECT_EQ(next.Do("recv"), PongReply);
    EXPECT_THAT(ServiceLogEventually("Mất kết nối WebSocket: "),
                HasSubstr("[Warn] Mất kết nối WebSocket: "));
}

TEST_F(WebSocketService, GracefulCloseIsAnsweredAndTheNextClientIsServed) {
    Client first(_port);
    ASSERT_EQ(first.Do("connect"), "connected");
    // The client closes with the reason "bye", so this text shows that the service answers with
    // its own reason and does not echo the client's.
    EXPECT_EQ(first.Do("close"), "closed 1000 Client closed connection");
    Client second(_port);
    ASSERT_EQ(second.Do("connect"), "connected");
    second.Do(R"(send {"action":4})");
    EXPECT_THAT(second.Do("recv"), StartsWith(R"(message {"data":)"));
}

TEST_F(WebSocketService, SecondClientWaitsUntilTheFirstHasGone) {
    Client first(_port);
    ASSERT_EQ(first.Do("connect"), "connected");
    Client second(_port);
    // Set, not Do: the answer can come only after the first client has gone, and waiting for it
    // here would block the test.
    second.Set("connect");
    // Its upgrade sits unanswered in the listen backlog while the first is served.
    EXPECT_EQ(second.Result(1.5), "<no answer>");
    first.Do(R"(send {"action":0})");
    EXPECT_EQ(first.Do("recv"), PongReply);
    first.Do("close");
    // Sends no new command; this is the late answer to the connect above.
    EXPECT_EQ(second.Result(), "connected");
    second.Do(R"(send {"action":0})");
    EXPECT_EQ(second.Do("recv"), PongReply);
}

TEST_F(WebSocketService, BinaryMessageEndsTheServiceWithExitCode1) {
    Client client(_port);
    ASSERT_EQ(client.Do("connect"), "connected");
    client.Do("binary {\"action\":0}");
    // The exit code comes from the service itself, so a kill by the fixture cannot satisfy this.
    EXPECT_EQ(_service.WaitForExit(std::chrono::seconds(20)), 1);
}

TEST_F(WebSocketService, ForeignHostsAndOriginsAreRefusedWith403) {
    Client client(_port);
    const std::string port = std::to_string(_port);
    for (const std::string& host :
         std::vector<std::string>{"evil.example:" + port, "127.0.0.2:" + port, "localhost.evil"}) {
        // The client keeps its host until the next "host" command, while headers last for one
        // probe or connect only.
        client.Set("host " + host);
        EXPECT_EQ(client.Do("probe"), "http 403 0") << host;
    }
    for (const char* origin :
         {"http://evil.example", "null", "http://127.0.0.1.evil.example", "file://",
          "chrome-extension://knldjmfmopnpolahpmmgbagdohdnhkik", "ftp://127.0.0.1"}) {
        // The loop above left a refused host behind. A good one is set so that a 403 here can only
        // come from the origin.
        client.Set("host 127.0.0.1:" + port);
        client.Set(std::string("header Origin ") + origin);
        EXPECT_EQ(client.Do("probe"), "http 403 0") << origin;
    }
    client.Set("host 127.0.0.1:" + port);
    client.Set("header Origin http://evil.example");
    // The same refusal seen through a real handshake, which the client reports as a declined
    // upgrade.
    EXPECT_EQ(client.Do("connect"), "refused");
    // Loopback hosts and pages, with or without a port, are welcome.
    for (const std::string& host :
         std::vector<std::string>{"localhost:" + port, "[::1]:" + port, "127.0.0.1", "LOCALHOST"}) {
        client.Set("host " + host);
        // No Origin header is set in this loop, so a client that sends none is accepted as well.
        ASSERT_EQ(client.Do("connect"), "connected") << host;
        // The service serves one client at a time, so each connection must be closed before the
        // next one can be answered.
        EXPECT_THAT(client.Do("close"), StartsWith("closed 1000"));
    }
    for (const char* origin : {"http://127.0.0.1:8080", "https://localhost", "http://[::1]:3000"}) {
        client.Set("host 127.0.0.1:" + port);
        client.Set(std::string("header Origin ") + origin);
        ASSERT_EQ(client.Do("connect"), "connected") << origin;
        client.Do(R"(send {"action":0})");
        EXPECT_EQ(client.Do("recv"), PongReply);
        client.Do("close");
    }
}

// The transport object itself, with a short time-out, against the client process.
TEST(WebSocketTransport, SilentClientIsDroppedAndTheNextOneIsServed) {
    // Port 0 lets the system pick a free port, which LocalPort gives to the clients below.
    Daemon::WebSocketConnection connection(0, 65'536, Daemon::UpgradePolicy());
    connection.SetTimeoutsForTesting(std::chrono::milliseconds(1000),
                                     std::chrono::milliseconds(1000));
    connection.StartAsync({});
    std::optional<Daemon::Message> received;
    // A single receive call spans both clients: it must drop the silent one, accept the next and
    // return that one's message.
    std::thread server([&] { received = connection.ReceiveMessageAsync({}); });

    Client silent(connection.LocalPort());
    ASSERT_EQ(silent.Do("connect"), "connected");
    // The service aborts the connection once the whole-message wait has passed.
    EXPECT_THAT(silent.Do("recv"), StartsWith("error"));

    Client next(connection.LocalPort());
    ASSERT_EQ(next.Do("connect"), "connected");
    next.Do(R"(send {"action":4,"data":"x"})");
    // The server thread writes received, so it may be read only after the join.
    server.join();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->_action, 4);
    EXPECT_EQ(received->Data, "x");

    // The transport runs inside this process, so its lines are in this process's own log file,
    // which is complete only once the queue has drained.
    ASSERT_TRUE(Daemon::AppLogger::WaitForDrain(5000));
    auto& logger = Daemon::AppLogger::Shared();
    const std::string log = ReadFile(logger.LogFolder() / logger.CurrentFileName());
    // "1s" is the 1000 ms time-out set above.
    EXPECT_THAT(log, HasSubstr("[Warn] Client không phản hồi sau 1s. Ngắt kết nối zombie."));
    EXPECT_THAT(log, HasSubstr("| AcceptConnectionAsync] [Info] Client đã kết nối WebSocket."));
}

// What one page left in the listeners is gone for the next: its prepared download, its
// half-finished upload (which writes no file), and the answered-forever chunks after it.
TEST_F(WebSocketService, TransferStateBelongsToTheClientThatMadeIt) {
    const auto request = [](int32_t action, const nlohmann::json& data) {
        return "send " + nlohmann::json({{"action", action}, {"data", data.dump()}}).dump();
    };
    const auto reply = [](Client& client) {
        const std::string line = client.Do("recv");
        EXPECT_THAT(line, StartsWith("message ")) << line;
        // Skips the 8 characters of "message ". The minimum keeps substr from throwing on a
        // shorter line, which then fails in the parser instead.
        return nlohmann::json::parse(line.substr(std::min(line.size(), std::size_t{8})));
    };
    const std::string bytes = SampleBytes(3000);
    const auto metadata = [&](int64_t totalChunks) {
        return nlohmann::json({{"action", 0},
                               {"originalFileName", "a.pdf"},
                               {"fileSize", bytes.size()},
                               {"totalChunks", totalChunks},
                               {"fileHash", Sha256Hex(bytes)}});
    };
    const auto chunk = [&](int64_t index, const std::string& piece) {
        return nlohmann::json(
            {{"action", 1}, {"chunkIndex", index}, {"chunkData", Base64Encode(piece)}});
    };

    Client first(_port);
    ASSERT_EQ(first.Do("connect"), "connected");
    first.Do(request(1, metadata(1)));
    ASSERT_EQ(reply(first).value("data", ""), "OK");
    first.Do(request(1, chunk(0, bytes)));
    // The "{}" default lets a reply without data fail on the status check below and not in the
    // parser.
    const auto stored = nlohmann::json::parse(reply(first).value("data", "{}"));
    ASSERT_EQ(stored.value("status", ""), "SUCCESS");
    // Prepared but never fetched, so a download is still waiting when this client leaves.
    first.Do(request(2, {{"action", 0}, {"fileName", stored.at("fileName")}}));
    ASSERT_EQ(reply(first).value("data", ""), "OK");
    // A second upload, left half done.
    first.Do(request(1, metadata(2)));
    ASSERT_EQ(reply(first).value("data", ""), "OK");
    // Chunk 0 of 2, bytes 0 to 1499. The second client later sends the other 1500, which would
    // complete the file if the upload had survived.
    first.Do(request(1, chunk(0, bytes.substr(0, 1500))));
    ASSERT_EQ(reply(first).value("data", ""), "OK");
    EXPECT_THAT(first.Do("close"), StartsWith("closed 1000"));

    Client second(_port);
    ASSERT_EQ(second.Do("connect"), "connected");
    // A get step without a prepare of its own; chunk data here would be the first client's file.
    second.Do(request(2, {{"action", 1}, {"chunkIndex", 0}}));
    EXPECT_EQ(reply(second).value("errorMessage", ""), "No chunks available to send");
    second.Do(request(1, chunk(1, bytes.substr(1500))));
    EXPECT_EQ(reply(second).value("errorMessage", ""), "Metadata must be received before chunks");
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ExchangeFolderPath())) {
        files += 1;
        EXPECT_EQ(entry.path().filename(), stored.at("fileName").get<std::string>());
    }
    // Only the finished upload may be there, so the count also relies on the exchange folder being
    // empty when the test starts.
    EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace Velloran::Testing
