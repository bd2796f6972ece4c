/*
 * Turns the command line into transport flags and a port, then picks one transport from them.
 * Arguments with neither known prefix are ignored, and so are velloran URIs with another host.
 */
#include "Program/StartupArguments.h"

#include <stdexcept>

#include "Infrastructure/NumberParsing.h"
#include "Program/VelloranUri.h"

namespace Velloran::Daemon {

namespace {

// A signed 32-bit decimal with optional blanks around it; 0 when it does not parse.
int32_t ParsePort(const std::optional<std::string>& value) {
    return value ? ParseInt32(*value).value_or(0) : 0;
}

}  // namespace

StartupArguments StartupArguments::Parse(const std::vector<std::string>& arguments) {
    StartupArguments result;
    for (const std::string& argument : arguments) {
        if (StartsWithIgnoreCase(argument, "velloran://")) {
            const AbsoluteUri uri = AbsoluteUri::Parse(argument);
            if (!EqualsIgnoreCase(uri.Scheme, "velloran"))
                continue;
            if (EqualsIgnoreCase(uri.Host, "start-ws")) {
                result.WebSocket = true;
                // A later start-ws argument replaces the port of an earlier one, and a missing
                // port gives 0 instead of DefaultPort. The value is not cut here: port=70000 is
                // stored as such, and ListenerPort() then yields 70000 - 65536 = 4464.
                result.Port = ParsePort(QueryParameters::Parse(uri.Query).Get("port"));
            } else if (EqualsIgnoreCase(uri.Host, "start")) {
                result.UrlProtocol = true;
            }
        } else if (StartsWithIgnoreCase(argument, "chrome-extension://")) {
            // The prefix alone decides; the rest is not parsed.
            result.NativeMessaging = true;
        }
    }
    return result;
}

TransportKind StartupArguments::ChooseTransport() const {
    if (NativeMessaging)
        return TransportKind::NativeMessaging;
    if (WebSocket)
        return TransportKind::WebSocket;
    if (UrlProtocol)
        return TransportKind::UrlProtocol;
    throw std::runtime_error("No valid connection method specified.");
}

}  // namespace Velloran::Daemon
