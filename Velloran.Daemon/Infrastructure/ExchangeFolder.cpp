#include "Infrastructure/ExchangeFolder.h"

#include <algorithm>
#include <system_error>

#include "common/Utils.h"

namespace Velloran::Daemon {

namespace fs = std::filesystem;

fs::path ExchangeFolder::Root() {
    return Utils::GetTempDir();
}

std::optional<fs::path> ExchangeFolder::ResolveFile(std::string_view name) {
    if (!Utils::IsTempDirTrusted()) {
        return std::nullopt;
    }
    return ResolveFile(name, Root());
}

std::optional<fs::path> ExchangeFolder::ResolveFile(std::string_view name, const fs::path& root) {
    if (name.empty() || name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::error_code error;
    const fs::path canonicalRoot = fs::canonical(root, error);
    if (error) {
        return std::nullopt;
    }
    const fs::path requested(name);
    const fs::path candidate = requested.is_absolute() ? requested : canonicalRoot / requested;
    const fs::path resolved = fs::canonical(candidate, error);
    if (error) {
        return std::nullopt;
    }
    // canonical() has resolved every link, so the status below is that of the target itself.
    if (!fs::is_regular_file(fs::symlink_status(resolved, error)) || error) {
        return std::nullopt;
    }
    const auto [rootEnd, resolvedAt] =
        std::mismatch(canonicalRoot.begin(), canonicalRoot.end(), resolved.begin(), resolved.end());
    if (rootEnd != canonicalRoot.end() || resolvedAt == resolved.end()) {
        return std::nullopt;
    }
    return resolved;
}

}  // namespace Velloran::Daemon
