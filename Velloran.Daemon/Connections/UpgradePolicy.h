#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace Velloran::Daemon {

// Which WebSocket upgrades the service accepts. The endpoint listens on loopback only, but a
// web page of any site can still reach it: the Host check stops DNS-rebinding pages, the
// Origin check stops foreign sites. A request without Origin comes from a local program,
// not from a browser page, and is accepted.
class UpgradePolicy {
public:
    // `allowedOrigins`: origins (scheme://host[:port]) of the web sites that may call the
    // service besides loopback pages; matched ignoring letter case.
    explicit UpgradePolicy(std::vector<std::string> allowedOrigins = {});
    // The build's list (VELLORAN_ALLOWED_ORIGINS, separated by commas, semicolons or blanks).
    static UpgradePolicy FromBuildSettings();
    static std::vector<std::string> ParseOriginList(std::string_view text);

    // 127.0.0.1, localhost or [::1], each with or without a port.
    static bool IsLoopbackHost(std::string_view hostHeader);
    // http or https on a loopback host, any port, nothing after the authority.
    static bool IsLoopbackOrigin(std::string_view origin);
    // A present Origin header that is loopback or listed.
    bool IsAllowedOrigin(std::string_view origin) const;

    const std::vector<std::string>& AllowedOrigins() const { return _allowedOrigins; }

private:
    std::vector<std::string> _allowedOrigins;
};

}  // namespace Velloran::Daemon
