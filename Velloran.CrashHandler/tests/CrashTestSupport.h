#pragma once
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/Utils.h"
#include "tests/support/TestSupport.h"

namespace Velloran::Testing {

inline std::filesystem::path LogsDir() {
    return Utils::GetDataDir() / "Logs";
}
inline std::filesystem::path CrashLogPath() {
    return LogsDir() / "crash_handler.log";
}

// The crash reporter's log entries: each "[time] {hash} ..." up to the "\r\n" before the
// next entry (a message may itself hold line breaks).
inline std::vector<std::string> CrashLogEntries() {
    std::vector<std::string> entries;
    if (!std::filesystem::exists(CrashLogPath()))
        return entries;
    const std::string text = ReadFile(CrashLogPath());
    static const std::regex start(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \{)");
    std::vector<size_t> starts;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), start);
         it != std::sregex_iterator(); ++it)
        starts.push_back(static_cast<size_t>(it->position()));
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        std::string entry = text.substr(starts[i], end - starts[i]);
        if (entry.ends_with("\r\n"))
            entry.resize(entry.size() - 2);
        entries.push_back(entry);
    }
    return entries;
}

// The messages after the start line: each entry without "[time] {hash} file:line ".
inline std::vector<std::string> CrashLogMessages() {
    std::vector<std::string> messages;
    const auto entries = CrashLogEntries();
    for (size_t i = 1; i < entries.size(); ++i) {
        const size_t closing = entries[i].find("} ");
        const size_t space = entries[i].find(' ', closing + 2);
        messages.push_back(space == std::string::npos ? "" : entries[i].substr(space + 1));
    }
    return messages;
}

}  // namespace Velloran::Testing
