#pragma once
#include "Models/Message.h"
#include "common/Cancellation.h"

namespace Velloran::Daemon {

// Handles one request kind. Process blocks until the reply is ready and reports a
// failure by throwing; the exception's what() is the text the page receives.
class IMessageListener {
public:
    virtual ~IMessageListener() = default;
    // Constant for the listener's life.
    virtual MessageAction Action() const = 0;
    virtual Message ProcessAsync(const Message& request, const CancellationToken& token) = 0;
    // The client that made the requests so far has gone: forget and free whatever it left
    // behind, so the next client starts as the first one did.
    virtual void ResetClientState() {}
};

}  // namespace Velloran::Daemon
