#pragma once
#include <sys/types.h>

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace Velloran::Daemon {

// Starts the crash reporter with the hex-of-Base64 crash text, just before the service ends.
class CrashReporter {
public:
    static constexpr std::string_view ExecutableName = "Velloran.CrashHandler";
    // Longer crash texts are cut so that their encoding still fits one argument.
    static constexpr size_t MaxCrashTextBytes = 40 * 1024;

    // "[commit] file:line | member:\r\n" followed by the failure's full text (with the stack
    // where it was thrown).
    static std::string BuildCrashText(std::exception_ptr failure, std::string_view member,
                                      std::string_view filePath, int line);
    // Starts the crash reporter from the program folder, detached (its own session, all
    // standard streams on /dev/null) and without waiting. Throws when it cannot start.
    static pid_t Report(std::exception_ptr failure, std::string_view member,
                        std::string_view filePath, int line);
    static pid_t Report(std::exception_ptr failure, std::string_view member,
                        std::string_view filePath, int line,
                        const std::filesystem::path& programFolder);
};

}  // namespace Velloran::Daemon
