#include "Program/StartupArguments.h"

#include <stdexcept>

#include "Program/VelloranUri.h"

namespace Velloran::Daemon {

namespace {

bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A signed 32-bit decimal with optional blanks around it; 0 when it does not parse.
int32_t ParsePort(const std::optional<std::string>& value) {
    if (!value)
        return 0;
    std::string_view text = *value;
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return 0;
    int64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        result = result * 10 + (c - '0');
        if (result > (int64_t{1} << 31))
            return 0;
    }
    if (negative)
        result = -result;
    if (result < INT32_MIN || result > INT32_MAX)
        return 0;
    return static_cast<int32_t>(result);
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
                result.Port = ParsePort(QueryParameters::Parse(uri.Query).Get("port"));
            } else if (EqualsIgnoreCase(uri.Host, "start")) {
                result.UrlProtocol = true;
            }
        } else if (StartsWithIgnoreCase(argument, "chrome-extension://")) {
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
