#pragma once
#include <functional>

#include "Models/Message.h"
#include "common/Cancellation.h"

namespace Velloran::Daemon {

// A transport between the page and the service. Each operation blocks until it is done
// (the loop runs one request at a time); the names follow the protocol steps.
class IConnection {
public:
    virtual ~IConnection() = default;
    // Makes the transport ready to receive; a failure ends the service. Once started, a
    // further call does nothing (start-up starts it before the loop does).
    virtual void StartAsync(const CancellationToken& token) = 0;
    // Returns the next whole message. Throws EndOfInputException when no further message
    // can ever come (a normal end); any other exception ends the service.
    virtual Message ReceiveMessageAsync(const CancellationToken& token) = 0;
    virtual void SendMessageAsync(const Message& message, const CancellationToken& token) = 0;
    // `handler` runs on the loop's thread each time the client being served goes away
    // (closed, timed out, failed, or replaced), before another client is served. A
    // transport with one client for the service's life never calls it.
    virtual void SetClientEndedHandler(std::function<void()> handler) { (void)handler; }
};

}  // namespace Velloran::Daemon
