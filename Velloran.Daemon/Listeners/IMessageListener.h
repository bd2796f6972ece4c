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
};

}  // namespace Velloran::Daemon
