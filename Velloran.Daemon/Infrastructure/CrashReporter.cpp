/*
 * Turns a caught failure into a text naming its place and cause, and passes it to a separate
 * program as one command-line argument. Report builds the text, cuts it when it is too long,
 * encodes it and starts the program detached; the shorter overload takes Utils::GetCurrentDir as
 * the program folder.
 */
#include "Infrastructure/CrashReporter.h"

#include "common/FailureStack.h"
#include "common/Process.h"
#include "common/Utf8.h"
#include "common/Utils.h"

namespace Velloran::Daemon {

std::string CrashReporter::BuildCrashText(std::exception_ptr failure, std::string_view member,
                                          std::string_view filePath, int line) {
    std::string_view file = "<Unknown>";
    if (!filePath.empty()) {
        const size_t slash = filePath.find_last_of("/\\");
        file = slash == std::string_view::npos ? filePath : filePath.substr(slash + 1);
    }
    std::string text = "[" + Utils::GetCommitHash() + "] ";
    text += file;
    text += ":" + std::to_string(line) + " | ";
    text += member;
    text += ":\r\n";
    text += DescribeFailure(failure);
    return text;
}

pid_t CrashReporter::Report(std::exception_ptr failure, std::string_view member,
                            std::string_view filePath, int line) {
    return Report(failure, member, filePath, line, Utils::GetCurrentDir());
}

pid_t CrashReporter::Report(std::exception_ptr failure, std::string_view member,
                            std::string_view filePath, int line,
                            const std::filesystem::path& programFolder) {
    std::string text = BuildCrashText(failure, member, filePath, line);
    // One argument may hold at most 128 KiB and the encoding grows the text 8/3 times;
    // a longer text would keep the crash reporter from starting at all.
    if (text.size() > MaxCrashTextBytes) {
        // The cut counts bytes and may fall inside a multi-byte character, so the piece is
        // sanitized before the marker is added. At the limit, 40960 bytes encode to about 109,000
        // characters, which leaves room below 131072.
        text = Utf8::Sanitize(std::string_view(text).substr(0, MaxCrashTextBytes)) + "\r\n[...]";
    }
    const std::string argument = Utils::ToHexBase64(text);
    ProcessStartInfo info;
    info.Argv = {(programFolder / ExecutableName).string(), argument};
    return Process::StartDetached(std::move(info));
}

}  // namespace Velloran::Daemon
