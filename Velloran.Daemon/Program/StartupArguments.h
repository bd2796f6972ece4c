#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Velloran::Daemon {

enum class TransportKind { NativeMessaging, WebSocket, UrlProtocol };

// What the command line asks for. Flags are only ever switched on.
struct StartupArguments {
    static constexpr int32_t DefaultPort = 60211;

    bool NativeMessaging = false;
    bool WebSocket = false;
    bool UrlProtocol = false;
    int32_t Port = DefaultPort;

    // Throws UriFormatException for a "velloran://" argument that is not a valid URI.
    static StartupArguments Parse(const std::vector<std::string>& arguments);
    // First match wins: native messaging, WebSocket, URL protocol. Throws
    // std::runtime_error "No valid connection method specified." when none is on.
    TransportKind ChooseTransport() const;
    // The port as the listener uses it: its low 16 bits.
    uint16_t ListenerPort() const { return static_cast<uint16_t>(Port); }
};

}  // namespace Velloran::Daemon
