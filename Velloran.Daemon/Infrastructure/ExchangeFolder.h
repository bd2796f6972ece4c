#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace Velloran::Daemon {

// Every name a page hands the service is resolved here against the exchange folder; no
// listener joins such a name to a folder by hand.
class ExchangeFolder {
public:
    // The exchange folder of this user (Utils::GetTempDir).
    static std::filesystem::path Root();

    // Canonical full path (symlinks resolved) of the regular file that `name` stands for,
    // when that file lies strictly inside `root`. `name` may be a bare name, a relative path
    // or a full path. Anything else (missing file, a folder, the root itself, a name that
    // climbs out, a link that points outside, a NUL in the name) gives nullopt.
    static std::optional<std::filesystem::path> ResolveFile(std::string_view name,
                                                            const std::filesystem::path& root);
    // The same against Root(); nothing resolves while that folder is not private to this
    // user (another user may have made it first in a shared /tmp and filled it).
    static std::optional<std::filesystem::path> ResolveFile(std::string_view name);

    // As ResolveFile, but a name strictly inside `root` at which nothing exists at all also
    // resolves (to that path, links on the way resolved): the program it is handed to then
    // reports the missing file itself. A name that leaves `root`, or at which something
    // other than a regular file lies, still gives nullopt.
    static std::optional<std::filesystem::path> ResolveFileOrMissing(
        std::string_view name, const std::filesystem::path& root);
    static std::optional<std::filesystem::path> ResolveFileOrMissing(std::string_view name);
};

}  // namespace Velloran::Daemon
