/*
 * Drives MessageLoop::Run with a scripted connection, so no real pipe is needed. Tests queue
 * requests, hand the loop its listeners, and check the recorded replies and the return value. An
 * empty queue throws EndOfInputException, which the loop takes as a normal end and answers with 0,
 * while other receive failures pass through to the caller.
 */
#include <gtest/gtest.h>

#include <deque>

#include "Connections/FrameCodec.h"
#include "Infrastructure/Exceptions.h"
#include "Listeners/ForceExitListener.h"
#include "Listeners/PingListener.h"
#include "Program/MessageLoop.h"

namespace Velloran::Daemon {
namespace {

// Hands out queued requests, then reports the end of input; records replies.
class ScriptedConnection : public IConnection {
public:
    std::deque<Message> Incoming;
    std::vector<Message> Sent;
    bool FailFirstSend = false;
    // Stays true once a single send was given a cancelable token, whatever the later sends use.
    bool SendTokenWasCancelable = false;
    // Counts attempts, including one that finds the queue empty.
    int Receives = 0;

    void StartAsync(const CancellationToken&) override {}
    Message ReceiveMessageAsync(const CancellationToken&) override {
        ++Receives;
        if (Incoming.empty())
            throw EndOfInputException();
        Message m = Incoming.front();
        Incoming.pop_front();
        return m;
    }
    void SendMessageAsync(const Message& message, const CancellationToken& token) override {
        SendTokenWasCancelable |= token.CanBeCanceled();
        if (FailFirstSend) {
            // Cleared before the throw, so only one send fails and the error reply after it gets
            // through.
            FailFirstSend = false;
            throw std::runtime_error("pipe trouble");
        }
        Sent.push_back(message);
    }
};

class FailingListener : public IMessageListener {
public:
    MessageAction Action() const override { return MessageAction::ReceiveFile; }
    Message ProcessAsync(const Message&, const CancellationToken&) override {
        throw std::invalid_argument("Invalid action");
    }
};

Message Request(int32_t action) {
    Message m;
    m._action = action;
    return m;
}

TEST(MessageLoop, UnservedActionGetsNoReplyAndFailureGetsErrorReply) {
    ScriptedConnection connection;
    // No listener serves 7, so it gets no reply. Request 1 reaches the failing listener and 0 the
    // ping listener, which makes two replies for three requests.
    connection.Incoming = {Request(7), Request(1), Request(0)};
    ListenerList listeners;
    listeners.push_back(std::make_unique<PingListener>());
    listeners.push_back(std::make_unique<FailingListener>());
    CancellationSource source;
    EXPECT_EQ(MessageLoop::Run(connection, listeners, source.Token()), 0);
    ASSERT_EQ(connection.Sent.size(), 2u);
    // The error reply repeats the action of the request and carries the exception's text with code
    // 2.
    EXPECT_EQ(AppJsonCtx::Write(connection.Sent[0]),
              R"({"errorMessage":"Invalid action","action":1,"errorCode":2})");
    EXPECT_EQ(connection.Sent[1].Data, "Pong");
    // The loop itself runs on a cancelable token, but replies must not use it, so a stop request
    // can't cut off an answer.
    EXPECT_FALSE(connection.SendTokenWasCancelable);
}

TEST(MessageLoop, FailedReplySendIsFollowedByErrorReply) {
    ScriptedConnection connection;
    connection.FailFirstSend = true;
    connection.Incoming = {Request(0)};
    ListenerList listeners;
    listeners.push_back(std::make_unique<PingListener>());
    CancellationSource source;
    EXPECT_EQ(MessageLoop::Run(connection, listeners, source.Token()), 0);
    // The failed "Pong" was never recorded, so the single entry is the error reply that followed
    // it.
    ASSERT_EQ(connection.Sent.size(), 1u);
    EXPECT_EQ(connection.Sent[0].ErrorMessage, "pipe trouble");
    EXPECT_EQ(connection.Sent[0]._errorCode, 2);
}

TEST(MessageLoop, ForcedExitRepliesRunsCallbacksAndStops) {
    ScriptedConnection connection;
    // INT32_MAX is the 2147483647 seen in the reply below. The second request is there to prove
    // that it stays unread.
    connection.Incoming = {Request(INT32_MAX), Request(0)};
    CancellationSource source;
    bool callbackRan = false;
    // The listener holds the same source, so its cancellation must run this callback.
    auto registration = source.Token().Register([&] { callbackRan = true; });
    ListenerList listeners;
    listeners.push_back(std::make_unique<PingListener>());
    listeners.push_back(std::make_unique<ForceExitListener>(source));
    EXPECT_EQ(MessageLoop::Run(connection, listeners, source.Token()), 0);
    EXPECT_TRUE(callbackRan);
    ASSERT_EQ(connection.Sent.size(), 1u);
    EXPECT_EQ(AppJsonCtx::Write(connection.Sent[0]),
              R"({"data":"OK","action":2147483647,"errorCode":0})");
    EXPECT_EQ(connection.Receives, 1) << "no message is read after a forced exit";
}

TEST(MessageLoop, OtherReceiveFailuresPropagate) {
    // The override is private here, yet the loop still reaches it through the virtual call on the
    // base class.
    class Broken : public ScriptedConnection {
        Message ReceiveMessageAsync(const CancellationToken&) override {
            throw JsonException("bad");
        }
    } connection;
    CancellationSource source;
    EXPECT_THROW(MessageLoop::Run(connection, {}, source.Token()), JsonException);
}

}  // namespace
}  // namespace Velloran::Daemon
