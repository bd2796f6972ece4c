#pragma once
#include "Connections/IConnection.h"

namespace Velloran::Daemon {

// Chosen by velloran://start; it has no working operations, so the service started
// this way ends through the crash path at once.
class CustomUrlProtocolConnection : public IConnection {
public:
    void StartAsync(const CancellationToken& token) override;
    Message ReceiveMessageAsync(const CancellationToken& token) override;
    void SendMessageAsync(const Message& message, const CancellationToken& token) override;
};

}  // namespace Velloran::Daemon
