/*
 * Reads the version manifest from JSON and picks the entry with the highest version code. Parse
 * checks just the nesting and the root; entries are checked when read, so a malformed one surfaces
 * in ChooseLatest or TextsAt. The index from ChooseLatest is then passed to VersionCodeAt and
 * TextsAt. Wrong types throw ManifestFormatError naming the entry, while missing keys and nulls
 * give 0 or empty text.
 */
#include "Update/UpdateManifest.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace Velloran::Updater {
namespace {

constexpr int MaxDepth = 64;

using json = nlohmann::json;

std::string EntryName(size_t index) {
    return "Version entry " + std::to_string(index);
}

// 0 when missing or null; a fraction, a string or anything else is refused.
int64_t ReadVersionCode(const json& entry, size_t index) {
    const auto it = entry.find("versionCode");
    if (it == entry.end() || it->is_null()) {
        return 0;
    }
    if (it->is_number_integer()) {
        // The library keeps non-negative integers as unsigned. Without this test,
        // 9223372036854775808, one above the signed maximum, would turn negative in the conversion
        // below.
        if (it->is_number_unsigned() &&
            it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            throw ManifestFormatError(EntryName(index) +
                                      ": \"versionCode\" does not fit a 64-bit integer");
        }
        return it->get<int64_t>();
    }
    throw ManifestFormatError(EntryName(index) + ": \"versionCode\" is a " +
                              std::string(it->type_name()) + ", not an integer");
}

// The where text opens the error message, so a fault can be traced to its entry.
std::string ReadText(const json& object, const char* key, const std::string& where) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return {};
    }
    if (!it->is_string()) {
        throw ManifestFormatError(where + ": \"" + key + "\" is a " + std::string(it->type_name()) +
                                  ", not a string");
    }
    return it->get<std::string>();
}

}  // namespace

UpdateManifest::UpdateManifest(std::unique_ptr<json> root) : _root(std::move(root)) {}
// Defaulted here because the header only forward-declares json, and unique_ptr needs the complete
// type to delete it. A moved-from manifest has no root and must not be queried.
UpdateManifest::UpdateManifest(UpdateManifest&&) noexcept = default;
UpdateManifest& UpdateManifest::operator=(UpdateManifest&&) noexcept = default;
UpdateManifest::~UpdateManifest() = default;

std::optional<UpdateManifest> UpdateManifest::Parse(std::string_view text) {
    // The root starts at depth 0, so the 64th nested container, at depth 63, passes and the 65th
    // is refused while parsing, before the tree grows deeper.
    const json::parser_callback_t limitDepth = [](int depth, json::parse_event_t event, json&) {
        // depth counts the containers around the one that starts
        if ((event == json::parse_event_t::object_start ||
             event == json::parse_event_t::array_start) &&
            depth >= MaxDepth) {
            throw ManifestFormatError("The manifest nests deeper than " + std::to_string(MaxDepth) +
                                      " levels");
        }
        return true;
    };
    // The flags make invalid JSON throw and comments count as invalid.
    auto root = std::make_unique<json>(json::parse(text, limitDepth, true, false));
    if (root->is_null()) {
        return std::nullopt;
    }
    if (!root->is_array()) {
        throw ManifestFormatError(std::string("The manifest is a ") + root->type_name() +
                                  ", not an array");
    }
    return UpdateManifest(std::move(root));
}

std::optional<size_t> UpdateManifest::ChooseLatest() const {
    std::optional<size_t> latest;
    int64_t best = 0;
    for (size_t index = 0; index < _root->size(); ++index) {
        const json& entry = (*_root)[index];
        // A null entry is skipped but keeps its place, so later indexes still match the array.
        if (entry.is_null()) {
            continue;
        }
        if (!entry.is_object()) {
            throw ManifestFormatError(EntryName(index) + " is a " + std::string(entry.type_name()) +
                                      ", not an object");
        }
        const int64_t code = ReadVersionCode(entry, index);
        // Strictly greater, so the first of equals wins: codes 3, 7, 7, 5 give index 1. Starting
        // from 0 excludes zero and negative codes.
        if (code > best) {
            best = code;
            latest = index;
        }
    }
    return latest;
}

int64_t UpdateManifest::VersionCodeAt(size_t index) const {
    // at() throws for an index past the end.
    return ReadVersionCode(_root->at(index), index);
}

ManifestEntryTexts UpdateManifest::TextsAt(size_t index) const {
    const json& entry = _root->at(index);
    const std::string where = EntryName(index);
    ManifestEntryTexts texts;
    texts.VersionName = ReadText(entry, "versionName", where);
    texts.Changelog = ReadText(entry, "changelog", where);
    const auto urls = entry.find("downloadUrls");
    if (urls != entry.end() && !urls->is_null()) {
        if (!urls->is_object()) {
            throw ManifestFormatError(where + ": \"downloadUrls\" is a " +
                                      std::string(urls->type_name()) + ", not an object");
        }
        texts.InstallerUrl = ReadText(*urls, InstallerPlatformKey, where + " \"downloadUrls\"");
    }
    return texts;
}

}  // namespace Velloran::Updater
