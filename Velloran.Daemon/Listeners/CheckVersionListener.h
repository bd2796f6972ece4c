#pragma once
#include "Listeners/IMessageListener.h"

namespace Velloran::Daemon {

// Reports the suite's version (without the commit hash).
class CheckVersionListener : public IMessageListener {
public:
    MessageAction Action() const override { return MessageAction::CheckVersion; }
    Message ProcessAsync(const Message& request, const CancellationToken& token) override;
};

}  // namespace Velloran::Daemon
