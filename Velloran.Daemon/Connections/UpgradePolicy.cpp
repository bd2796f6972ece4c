/*
 * Judges Host and Origin header values. A host passes only as a loopback name with an optional
 * port; an origin passes if it is loopback over http or https, or if it equals an entry of the
 * configured list. Comparisons ignore ASCII case. The list is fixed when the policy is built, so
 * the checks change no state.
 */
#include "Connections/UpgradePolicy.h"

#include <algorithm>
#include <array>

#ifndef VELLORAN_ALLOWED_ORIGINS
// Applies only when the build does not define the macro itself.
#define VELLORAN_ALLOWED_ORIGINS ""
#endif

namespace Velloran::Daemon {
namespace {

char ToLower(char c) {
    // Changes A to Z only, so the result does not depend on the locale.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // This form of std::equal also returns false when the lengths differ, so a mere prefix is no
    // match.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ToLower(x) == ToLower(y); });
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool IsPort(std::string_view text) {
    // Empty text fails, which refuses "localhost:" with nothing after the colon.
    return !text.empty() && text.size() <= 5 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// host or host:port where host is one of the loopback names.
bool IsLoopbackAuthority(std::string_view authority) {
    static constexpr std::array<std::string_view, 3> Hosts = {"127.0.0.1", "localhost", "[::1]"};
    for (const std::string_view host : Hosts) {
        if (!StartsWithIgnoreCase(authority, host)) {
            continue;
        }
        // A matching start is not enough: what follows must be nothing or a port. "localhost:8080"
        // leaves ":8080" and passes, while "localhost.example" leaves ".example" and fails.
        const std::string_view rest = authority.substr(host.size());
        if (rest.empty() || (rest.front() == ':' && IsPort(rest.substr(1)))) {
            return true;
        }
    }
    return false;
}

}  // namespace

UpgradePolicy::UpgradePolicy(std::vector<std::string> allowedOrigins)
    : _allowedOrigins(std::move(allowedOrigins)) {}

UpgradePolicy UpgradePolicy::FromBuildSettings() {
    return UpgradePolicy(ParseOriginList(VELLORAN_ALLOWED_ORIGINS));
}

std::vector<std::string> UpgradePolicy::ParseOriginList(std::string_view text) {
    std::vector<std::string> origins;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of(",; \t\r\n", start);
        const std::string_view item = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!item.empty()) {
            // Origins never end with '/', but a listed site often does.
            origins.emplace_back(item.back() == '/' ? item.substr(0, item.size() - 1) : item);
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return origins;
}

bool UpgradePolicy::IsLoopbackHost(std::string_view hostHeader) {
    return IsLoopbackAuthority(hostHeader);
}

bool UpgradePolicy::IsLoopbackOrigin(std::string_view origin) {
    for (const std::string_view scheme :
         {std::string_view("http://"), std::string_view("https://")}) {
        if (StartsWithIgnoreCase(origin, scheme)) {
            return IsLoopbackAuthority(origin.substr(scheme.size()));
        }
    }
    return false;
}

bool UpgradePolicy::IsAllowedOrigin(std::string_view origin) const {
    if (IsLoopbackOrigin(origin)) {
        return true;
    }
    return std::any_of(
        _allowedOrigins.begin(), _allowedOrigins.end(),
        [&](const std::string& allowed) { return EqualsIgnoreCase(allowed, origin); });
}

}  // namespace Velloran::Daemon
