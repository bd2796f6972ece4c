// The WebSocket transport in this process, with real sockets: how a client ends, and the
// keep-alive while the service waits for a message.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "Connections/WebSocketConnection.h"
#include "Program/MessageLoop.h"
#include "RawWebSocket.h"

namespace Velloran::Daemon::Testing {
namespace {

using namespace std::chrono_literals;

// Answers "count" with how often the loop told it that a client had gone; "slow" after a
// pause, in which the client can vanish.
class CountingListener : public IMessageListener {
public:
    std::atomic<int> Resets{0};

    MessageAction Action() const override { return MessageAction::Ping; }
    Message ProcessAsync(const Message& request, const CancellationToken&) override {
        if (request.Data == "slow")
            std::this_thread::sleep_for(300ms);
        Message reply;
        reply.Data = std::to_string(Resets.load());
        return reply;
    }
    void ResetClientState() override { ++Resets; }
};

// The message loop over a WebSocketConnection on a free port, in a thread of its own.
class LoopOnWebSocket {
public:
    explicit LoopOnWebSocket(std::function<void(WebSocketConnection&)> configure = {})
        : _connection(0, 65'536) {
        if (configure)
            configure(_connection);
        _connection.StartAsync({});
        _listeners.push_back(std::make_unique<CountingListener>());
        _counter = static_cast<CountingListener*>(_listeners.front().get());
        _thread = std::thread(
            [this] { _result = MessageLoop::Run(_connection, _listeners, _service.Token()); });
    }
    ~LoopOnWebSocket() {
        if (_thread.joinable()) {
            _service.Cancel();
            _thread.join();
        }
    }
    uint16_t Port() const { return _connection.LocalPort(); }
    int Resets() const { return _counter->Resets.load(); }
    // Cancels the service token and waits for the loop to return.
    int Stop() {
        _service.Cancel();
        _thread.join();
        return _result;
    }
    // Waits until the count reaches `expected` (or the time is up); returns the count.
    int WaitForResets(int expected, std::chrono::milliseconds limit = 5s) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (Resets() < expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return Resets();
    }

private:
    WebSocketConnection _connection;
    ListenerList _listeners;
    CountingListener* _counter = nullptr;
    CancellationSource _service;
    std::thread _thread;
    int _result = -1;
};

std::string Ask(RawWebSocket& client, std::string_view data) {
    client.SendText(R"({"action":0,"data":")" + std::string(data) + R"("})");
    const auto frame = client.ReadNonPing(5s);
    return frame ? frame->Payload : "<none>";
}

std::string CountReply(int count) {
    return R"({"data":")" + std::to_string(count) + R"(","action":0,"errorCode":0})";
}

struct EndingCase {
    const char* Name;
    std::function<void(RawWebSocket&)> End;
};

class ClientEnding : public ::testing::TestWithParam<EndingCase> {};

// However a client goes, the listeners hear of it exactly once, before the next client
// is served.
TEST_P(ClientEnding, TellsTheListenersOnceBeforeTheNextClient) {
    LoopOnWebSocket loop([](WebSocketConnection& c) { c.SetTimeoutsForTesting(400ms, 2s); });
    {
        RawWebSocket first(loop.Port());
        ASSERT_TRUE(first.Upgrade());
        EXPECT_EQ(Ask(first, "count"), CountReply(0));
        GetParam().End(first);
    }
    RawWebSocket second(loop.Port());
    ASSERT_TRUE(second.Upgrade());
    EXPECT_EQ(Ask(second, "count"), CountReply(1));
    // Nothing more is counted later for the same client.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(Ask(second, "count"), CountReply(1));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ClientEnding,
    ::testing::Values(EndingCase{"CloseHandshake",
                                 [](RawWebSocket& c) {
                                     c.SendClose(1000);
                                     const auto reply = c.ReadFrame(5s);
                                     ASSERT_TRUE(reply);
                                     EXPECT_EQ(reply->Opcode, 0x8);
                                 }},
                      EndingCase{"SilentUntilTheTimeOut",
                                 [](RawWebSocket& c) { EXPECT_TRUE(c.WaitForEnd(5s)); }},
                      EndingCase{"ConnectionReset", [](RawWebSocket& c) { c.Reset(); }},
                      EndingCase{"TcpEndWithoutClose", [](RawWebSocket& c) { c.EndTcp(); }},
                      EndingCase{"GoneWhileItsRequestIsHandled",
                                 [](RawWebSocket& c) {
                                     c.SendText(R"({"action":0,"data":"slow"})");
                                     c.Reset();
                                 }},
                      EndingCase{"ProtocolViolation",
                                 [](RawWebSocket& c) {
                                     // An unmasked client frame is a protocol error.
                                     c.SendRaw(std::string("\x81\x02hi", 4));
                                     EXPECT_TRUE(c.WaitForEnd(5s));
                                 }}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ClientEnding, CancelledServiceTellsTheListenersOnce) {
    LoopOnWebSocket loop;
    RawWebSocket client(loop.Port());
    ASSERT_TRUE(client.Upgrade());
    EXPECT_EQ(Ask(client, "count"), CountReply(0));
    // The loop is back waiting for the next message when the service is cancelled.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(loop.Stop(), 0);
    EXPECT_EQ(loop.Resets(), 1);
}

TEST(ClientEnding, ClientsInTurnAreCountedOneEach) {
    LoopOnWebSocket loop;
    for (int i = 0; i < 3; ++i) {
        RawWebSocket client(loop.Port());
        ASSERT_TRUE(client.Upgrade());
        EXPECT_EQ(Ask(client, "count"), CountReply(i));
        client.SendClose(1000);
        client.ReadFrame(5s);
    }
    EXPECT_EQ(loop.WaitForResets(3), 3);
}

TEST(WebSocketClose, ConnectionEndsRightAfterTheHandshakeAndTheNextClientIsServed) {
    LoopOnWebSocket loop;
    RawWebSocket first(loop.Port());
    ASSERT_TRUE(first.Upgrade());
    first.SendClose(1000);
    const auto reply = first.ReadFrame(5s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Opcode, 0x8);
    EXPECT_EQ(reply->Payload, std::string("\x03\xE8", 2) + "Client closed connection");
    // The first client keeps its end open; the service does not wait for it.
    EXPECT_TRUE(first.WaitForEnd(2s));
    RawWebSocket second(loop.Port());
    ASSERT_TRUE(second.Upgrade(2s));
    EXPECT_EQ(Ask(second, "count"), CountReply(1));
}

TEST(WebSocketKeepAlive, PingsWhileWaitingForAMessage) {
    LoopOnWebSocket loop([](WebSocketConnection& c) { c.SetKeepAliveIntervalForTesting(100ms); });
    RawWebSocket client(loop.Port());
    ASSERT_TRUE(client.Upgrade());
    const auto deadline = std::chrono::steady_clock::now() + 650ms;
    int pings = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto frame = client.ReadFrame(50ms);
        if (frame) {
            EXPECT_EQ(frame->Opcode, 0x9);
            ++pings;
        }
    }
    EXPECT_GE(pings, 3);
    EXPECT_LE(pings, 7);
    // An answered ping keeps the connection; messages still work.
    EXPECT_EQ(Ask(client, "count"), CountReply(0));
}

TEST(WebSocketKeepAlive, IntervalIsThirtySeconds) {
    EXPECT_EQ(WebSocketConnection::KeepAliveInterval, 30s);
    EXPECT_EQ(WebSocketConnection::ReceiveTimeout, 60s);
}

}  // namespace
}  // namespace Velloran::Daemon::Testing
