#pragma once
#include "Listeners/IMessageListener.h"

namespace Velloran::Daemon {

// Stops the service: cancels the service token; the loop still delivers the reply.
class ForceExitListener : public IMessageListener {
public:
    explicit ForceExitListener(CancellationSource& source) : _source(source) {}
    MessageAction Action() const override { return MessageAction::ForceExit; }
    Message ProcessAsync(const Message& request, const CancellationToken& token) override;

private:
    CancellationSource& _source;
};

}  // namespace Velloran::Daemon
