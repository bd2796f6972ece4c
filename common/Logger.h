#pragma once
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

namespace Velloran {

// Synchronous file logger of the updater and the crash reporter: Logs/<file name> in
// the data folder, cleared at each start, every line also on standard error.
class Logger {
public:
    // Each program sets its own constant file name once, before logging.
    static void SetFileName(std::string fileName);
    static void ClearLog();
    static void Log(std::string_view message,
                    std::source_location location = std::source_location::current());
    static std::filesystem::path FilePath();
};

}  // namespace Velloran
