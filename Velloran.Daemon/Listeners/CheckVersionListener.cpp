/*
 * Answers a version request with the application's version string; the request's contents and the
 * token are ignored.
 */
#include "Listeners/CheckVersionListener.h"

#include "common/Utils.h"

namespace Velloran::Daemon {

Message CheckVersionListener::ProcessAsync(const Message&, const CancellationToken&) {
    Message reply;
    reply._action = static_cast<int32_t>(MessageAction::CheckVersion);
    reply.Data = Utils::GetAppVersion();
    return reply;
}

}  // namespace Velloran::Daemon
