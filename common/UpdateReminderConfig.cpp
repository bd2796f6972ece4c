/*
 * Keeps a version code and two times in a small JSON file. Load reads the whole file and returns
 * false when it is absent, malformed or lacks a usable member; Save writes the same three members
 * by way of a temporary file and reports no failure. Both take the path from FilePath, which
 * settles it on first use. The mutex covers that path, not the values.
 */
#include "common/UpdateReminderConfig.h"

#include <unistd.h>

#include <fstream>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "common/Utils.h"

namespace fs = std::filesystem;

namespace Velloran {
namespace {

constexpr const char* FileName = "update_state.json";

std::mutex g_pathMutex;
std::optional<fs::path> g_filePath;

// The times hold only digits and "-:T.Z+", of which "+" is escaped like every JSON text
// this suite writes.
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '+') {
            out += "\\u002B";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The parser stores non-negative integers as unsigned, and is_number_integer is true for those
// too, hence the two separate cases. Fractions, and numbers above 9223372036854775807, give
// nullopt.
std::optional<int64_t> ToInt64(const nlohmann::json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<int64_t>();
    }
    if (value.is_number_unsigned()) {
        auto u = value.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return static_cast<int64_t>(u);
        }
    }
    return std::nullopt;
}

std::optional<DateTime> ToDateTime(const nlohmann::json& value) {
    if (!value.is_string())
        return std::nullopt;
    return DateTime::ParseIso(value.get_ref<const std::string&>());
}

}  // namespace

fs::path UpdateReminderConfig::FilePath() {
    std::lock_guard lock(g_pathMutex);
    // Worked out once, so a data folder that changes later does not move the file until
    // ResetForTesting.
    if (!g_filePath) {
        g_filePath = Utils::GetDataDir() / FileName;
    }
    return *g_filePath;
}

void UpdateReminderConfig::ResetForTesting() {
    {
        std::lock_guard lock(g_pathMutex);
        g_filePath.reset();
    }
    VersionCode = 0;
    _remindAfter = {};
    _lastChecked = {};
}

bool UpdateReminderConfig::Load() {
    try {
        fs::path path = FilePath();
        std::error_code ec;
        if (!fs::exists(path, ec))
            return false;
        std::ifstream in(path, std::ios::binary);
        if (!in)
            return false;
        std::stringstream buffer;
        buffer << in.rdbuf();
        // The parser skips a leading UTF-8 BOM; comments stay forbidden.
        nlohmann::json doc = nlohmann::json::parse(buffer.str());
        if (doc.is_null())
            return false;
        if (!doc.is_object())
            return false;

        // A member set to null is treated like a missing one.
        auto member = [&](const char* key) -> const nlohmann::json* {
            auto it = doc.find(key);
            return (it == doc.end() || it->is_null()) ? nullptr : &*it;
        };
        const nlohmann::json* code = member("versionCode");
        if (!code)
            return false;
        auto codeValue = ToInt64(*code);
        if (!codeValue)
            return false;
        // Each value is stored as soon as it is parsed. If remindAfter then proves unusable, Load
        // returns false with VersionCode already replaced, so a false result does not mean the old
        // values are intact.
        VersionCode = *codeValue;

        const nlohmann::json* remind = member("remindAfter");
        if (!remind)
            return false;
        auto remindValue = ToDateTime(*remind);
        if (!remindValue)
            return false;
        _remindAfter = *remindValue;

        const nlohmann::json* checked = member("lastChecked");
        if (!checked)
            return false;
        auto checkedValue = ToDateTime(*checked);
        if (!checkedValue)
            return false;
        _lastChecked = *checkedValue;
        return true;
    } catch (...) {
        return false;
    }
}

void UpdateReminderConfig::Save() {
    try {
        fs::path path = FilePath();
        fs::create_directories(path.parent_path());
        std::string text = "{\r\n  \"versionCode\": " + std::to_string(VersionCode) +
                           ",\r\n  \"remindAfter\": " + JsonString(_remindAfter.ToIsoString()) +
                           ",\r\n  \"lastChecked\": " + JsonString(_lastChecked.ToIsoString()) +
                           "\r\n}";
        // Write beside the file and rename over it, so a reader never meets half a file.
        fs::path temp = path;
        // The pid keeps two processes that save at once from writing to the same temporary file.
        temp += ".tmp" + std::to_string(getpid());
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out << text;
            // Flushing brings out a write error, such as a full disk, before the rename; the
            // previous file then stays as it was.
            out.flush();
            if (!out) {
                out.close();
                fs::remove(temp);
                return;
            }
        }
        std::error_code ec;
        fs::rename(temp, path, ec);
        if (ec)
            fs::remove(temp, ec);
    } catch (...) {
        // Saving is best effort by design.
    }
}

}  // namespace Velloran
