/*
 * Answers which major version the process should act as and describes the running Linux system.
 * The version comes from one process-wide atomic that ScopedOverride swaps and later restores;
 * UsesHttpClient reads it through MajorVersion, so both follow an override. Description ignores
 * overrides.
 */
#include "native/PlatformVersion.h"

#include <sys/utsname.h>

#include <atomic>
#include <climits>
#include <fstream>
#include <string_view>

namespace Velloran {

namespace {

// Sentinel for "no override"; an override of exactly this value has no effect.
constexpr int32_t NoOverride = INT32_MIN;
std::atomic<int32_t> g_majorOverride{NoOverride};

// Strips one matching outer pair of quotes, then drops each escaping backslash: "A \"B\"" in
// quotes becomes A "B". A final lone backslash stays.
std::string Unquote(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    std::string plain;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size())
            ++i;
        plain += value[i];
    }
    return plain;
}

// os-release's PRETTY_NAME; "Linux" is the documented default when it is missing.
std::string PrettyName() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        if (!file)
            continue;
        std::string line;
        while (std::getline(file, line)) {
            constexpr std::string_view key = "PRETTY_NAME=";
            if (line.starts_with(key))
                return Unquote(line.substr(key.size()));
        }
        // The first file that opens decides; the second is not consulted for a missing key.
        return "Linux";
    }
    return "Linux";
}

}  // namespace

int32_t PlatformVersion::MajorVersion() {
    const int32_t value = g_majorOverride.load();
    return value == NoOverride ? ModernMajorVersion : value;
}

bool PlatformVersion::UsesHttpClient() {
    return MajorVersion() >= ModernMajorVersion;
}

std::string PlatformVersion::Description() {
    utsname names{};
    const std::string release = uname(&names) == 0 ? names.release : "";
    return "Linux " + release + " (" + PrettyName() + ")";
}

PlatformVersion::ScopedOverride::ScopedOverride(int32_t majorVersion) {
    const int32_t previous = g_majorOverride.exchange(majorVersion);
    if (previous != NoOverride)
        _previous = previous;
}

PlatformVersion::ScopedOverride::~ScopedOverride() {
    // Overrides must end in reverse order: an inner one restores the outer value, the outermost
    // the sentinel.
    g_majorOverride.store(_previous.value_or(NoOverride));
}

}  // namespace Velloran
