#pragma once
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Velloran::Updater {

// A manifest value of the wrong kind or shape.
class ManifestFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Key of "downloadUrls" naming this platform's installer.
inline constexpr const char* InstallerPlatformKey = "linux64";

// The texts read from the chosen entry; a missing key or null gives empty text.
struct ManifestEntryTexts {
    std::string VersionName;
    std::string Changelog;
    std::string InstallerUrl;
};

// The version manifest: a JSON array of entries.
class UpdateManifest {
public:
    // Standard JSON, nesting depth at most 64. nullopt for the literal null. Throws
    // nlohmann::json::exception for invalid JSON, ManifestFormatError for a non-array root.
    static std::optional<UpdateManifest> Parse(std::string_view text);

    UpdateManifest(UpdateManifest&&) noexcept;
    UpdateManifest& operator=(UpdateManifest&&) noexcept;
    ~UpdateManifest();

    // Index of the first entry with the highest "versionCode" above 0; nullopt when none.
    // Throws ManifestFormatError for a non-object entry or a code that is not a 64-bit integer.
    std::optional<size_t> ChooseLatest() const;
    int64_t VersionCodeAt(size_t index) const;
    // Throws ManifestFormatError for a text of another type or non-object "downloadUrls".
    ManifestEntryTexts TextsAt(size_t index) const;

private:
    explicit UpdateManifest(std::unique_ptr<nlohmann::json> root);
    std::unique_ptr<nlohmann::json> _root;
};

}  // namespace Velloran::Updater
