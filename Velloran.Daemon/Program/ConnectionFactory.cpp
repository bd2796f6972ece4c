/*
 * Turns the chosen transport kind into a connection object that the caller owns; the port matters
 * to the WebSocket transport alone.
 */
#include "Connections/CustomUrlProtocolConnection.h"
#include "Connections/NativeMessagingConnection.h"
#include "Connections/WebSocketConnection.h"
#include "Program/Program.h"

namespace Velloran::Daemon {

std::unique_ptr<IConnection> CreateConnection(TransportKind kind, uint16_t port) {
    switch (kind) {
        case TransportKind::NativeMessaging:
            return std::make_unique<NativeMessagingConnection>();
        case TransportKind::WebSocket:
            return std::make_unique<WebSocketConnection>(port, 65'536);
        case TransportKind::UrlProtocol:
            return std::make_unique<CustomUrlProtocolConnection>();
    }
    // Reached only for a value outside the enumerators, because each case returns.
    throw std::logic_error("Unknown transport");
}

}  // namespace Velloran::Daemon
