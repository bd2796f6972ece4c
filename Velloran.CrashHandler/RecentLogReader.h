#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace Velloran {

// The tail of the bridge service's newest numbered log ("1.log" ... in the data folder's
// "Logs"), as the crash report carries it.
class RecentLogReader {
public:
    static constexpr int64_t TailBytes = 10'240;
    static constexpr const char* Heading = "--- RECENT LOG CONTENT ---\n";

    // Heading + the last TailBytes bytes (first partial line dropped when the file is
    // longer, "\r\n" turned into "\n"); "" when there is no such log, it is empty, or
    // anything fails.
    static std::string ReadRecentLogContent();
    static std::string ReadRecentLogContent(const std::filesystem::path& logFolder);

    // True for names like "3.log", " +12 .log": a 32-bit decimal before ".log".
    static bool IsNumberedLogName(const std::filesystem::path& fileName);
};

}  // namespace Velloran
