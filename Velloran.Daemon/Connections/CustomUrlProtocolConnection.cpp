/*
 * Each operation throws NotImplementedException whatever its arguments, so a caller that follows
 * the order of IConnection gets no further than StartAsync.
 */
#include "Connections/CustomUrlProtocolConnection.h"

#include "Infrastructure/Exceptions.h"

namespace Velloran::Daemon {

void CustomUrlProtocolConnection::StartAsync(const CancellationToken&) {
    throw NotImplementedException();
}

Message CustomUrlProtocolConnection::ReceiveMessageAsync(const CancellationToken&) {
    throw NotImplementedException();
}

void CustomUrlProtocolConnection::SendMessageAsync(const Message&, const CancellationToken&) {
    throw NotImplementedException();
}

}  // namespace Velloran::Daemon
