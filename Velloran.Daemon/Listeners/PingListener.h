#pragma once
#include "Listeners/IMessageListener.h"

namespace Velloran::Daemon {

// Lets a page check that the service is alive.
class PingListener : public IMessageListener {
public:
    MessageAction Action() const override { return MessageAction::Ping; }
    Message ProcessAsync(const Message& request, const CancellationToken& token) override;
};

}  // namespace Velloran::Daemon
