#include "Listeners/ForceExitListener.h"

namespace Velloran::Daemon {

Message ForceExitListener::ProcessAsync(const Message&, const CancellationToken&) {
    // Cancel runs the token's callbacks before it returns.
    _source.Cancel();
    Message reply;
    reply._action = static_cast<int32_t>(MessageAction::ForceExit);
    reply.Data = "OK";
    return reply;
}

}  // namespace Velloran::Daemon
