#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Velloran::Toast {

// The desktop entry that names the application to the notification service (its file
// name is what the "desktop-entry" hint carries). It records the application user model
// ID under IdKey so a new ID is noticed.
class DesktopEntry {
public:
    static constexpr const char* IdKey = "X-Velloran-AppUserModelID";

    // $XDG_DATA_HOME/applications/<desktop-entry id>.desktop ($XDG_DATA_HOME defaulting to
    // ~/.local/share). Nullopt when no data folder is known, when the id cannot be a file
    // name, or when the path exceeds the platform's limits (PATH_MAX, NAME_MAX).
    static std::optional<std::filesystem::path> PathFor(const std::string& desktopEntryId);

    // Creates the entry when missing (with its folders), rewrites its recorded ID when it
    // differs, and leaves it untouched otherwise. False when it cannot be read or written.
    static bool Ensure(const std::filesystem::path& path, const std::string& appName,
                       const std::string& appUserModelId, const std::filesystem::path& executable);

    // The recorded ID of an existing entry; nullopt when unreadable or absent.
    static std::optional<std::string> ReadId(const std::filesystem::path& path);

    // A value written so that a reader of the entry gets `value` back (\n, \t, \r, \\).
    static std::string EscapeValue(std::string_view value);
    static std::string UnescapeValue(std::string_view value);
    // The executable as the single word of an Exec key, quoted where its rules ask.
    static std::string ExecValue(const std::filesystem::path& executable);
};

}  // namespace Velloran::Toast
