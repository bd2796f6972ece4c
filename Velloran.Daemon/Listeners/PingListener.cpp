/*
 * Answers with the fixed text "Pong", whatever the request carries; the token is ignored.
 */
#include "Listeners/PingListener.h"

namespace Velloran::Daemon {

Message PingListener::ProcessAsync(const Message&, const CancellationToken&) {
    Message reply;
    reply._action = static_cast<int32_t>(MessageAction::Ping);
    reply.Data = "Pong";
    return reply;
}

}  // namespace Velloran::Daemon
