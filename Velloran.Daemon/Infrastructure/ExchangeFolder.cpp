/*
 * Maps a name to a path inside the exchange folder, or to nullopt. Take checks the name and makes
 * an absolute candidate, the filesystem then resolves links and dots, and only the resolved path
 * is compared with the canonical root. The overloads without a root first require
 * Utils::IsTempDirTrusted and then use Root().
 */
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

namespace {

// Compares whole path components, not characters: with root /tmp/a, the path /tmp/ab/f differs at
// "ab" and is rejected, though its text starts the same. The root itself is rejected too, because
// no component is left after it. Both paths must already be canonical, since a ".." would be
// compared as a plain name.
bool IsStrictlyInside(const fs::path& path, const fs::path& root) {
    const auto [rootEnd, pathAt] =
        std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return rootEnd == root.end() && pathAt != path.end();
}

struct Request {
    fs::path CanonicalRoot;
    fs::path Candidate;  // the name taken inside the root, or as given when absolute
};

std::optional<Request> Take(std::string_view name, const fs::path& root) {
    // System calls end a path at the first NUL, so such a name would be checked as one path and
    // opened as another.
    if (name.empty() || name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::error_code error;
    Request request{fs::canonical(root, error), {}};
    if (error) {
        return std::nullopt;
    }
    const fs::path requested(name);
    request.Candidate = requested.is_absolute() ? requested : request.CanonicalRoot / requested;
    return request;
}

}  // namespace

std::optional<fs::path> ExchangeFolder::ResolveFileOrMissing(std::string_view name) {
    if (!Utils::IsTempDirTrusted()) {
        return std::nullopt;
    }
    return ResolveFileOrMissing(name, Root());
}

std::optional<fs::path> ExchangeFolder::ResolveFileOrMissing(std::string_view name,
                                                             const fs::path& root) {
    if (auto existing = ResolveFile(name, root)) {
        return existing;
    }
    const std::optional<Request> request = Take(name, root);
    if (!request) {
        return std::nullopt;
    }
    const fs::path& canonicalRoot = request->CanonicalRoot;
    std::error_code error;
    // Links among the folders that exist are resolved, so a link leading out is seen.
    const fs::path resolved = fs::weakly_canonical(request->Candidate, error).lexically_normal();
    // weakly_canonical resolves only the part that exists; lexically_normal folds any ".." left in
    // the rest, so the component check sees the final location.
    if (error || !IsStrictlyInside(resolved, canonicalRoot)) {
        return std::nullopt;
    }
    // Nothing at all there: not a folder, not a dangling link.
    if (fs::symlink_status(resolved, error).type() != fs::file_type::not_found) {
        return std::nullopt;
    }
    return resolved;
}

std::optional<fs::path> ExchangeFolder::ResolveFile(std::string_view name, const fs::path& root) {
    const std::optional<Request> request = Take(name, root);
    if (!request) {
        return std::nullopt;
    }
    const fs::path& canonicalRoot = request->CanonicalRoot;
    std::error_code error;
    const fs::path resolved = fs::canonical(request->Candidate, error);
    if (error) {
        return std::nullopt;
    }
    // canonical() has resolved every link, so the status below is that of the target itself.
    if (!fs::is_regular_file(fs::symlink_status(resolved, error)) || error) {
        return std::nullopt;
    }
    // The check comes after resolution, so a link inside the root that points elsewhere is judged
    // by its target.
    if (!IsStrictlyInside(resolved, canonicalRoot)) {
        return std::nullopt;
    }
    return resolved;
}

}  // namespace Velloran::Daemon
