/*
 * Appends timestamped lines to a log file below the data directory and repeats logged messages on
 * stderr. One mutex guards the file name, the cached folder and the writes, so lines from several
 * threads of the process do not mix. Log expects the folder to exist already, while ClearLog
 * creates it, which makes ClearLog the natural first call.
 */
#include "common/Logger.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <system_error>

#include "common/DateTime.h"
#include "common/Utils.h"

namespace fs = std::filesystem;

namespace Velloran {
namespace {

std::mutex g_mutex;
std::string g_fileName = "velloran.log";
std::optional<fs::path> g_logFolder;

// The caller must hold g_mutex. The folder is looked up on first use and then kept, so a later
// change of the data directory has no effect here.
fs::path LogFolderLocked() {
    if (!g_logFolder) {
        g_logFolder = Utils::GetDataDir() / "Logs";
    }
    return *g_logFolder;
}

void AppendLine(const fs::path& path, const std::string& line) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) {
        throw std::system_error(errno, std::generic_category(), "Cannot open " + path.string());
    }
    out << line << "\r\n";
    // Closing flushes the buffer, so a write that fails only then still shows in the check below.
    out.close();
    if (!out) {
        throw std::system_error(errno, std::generic_category(), "Cannot write " + path.string());
    }
}

}  // namespace

void Logger::SetFileName(std::string fileName) {
    std::lock_guard lock(g_mutex);
    g_fileName = std::move(fileName);
}

fs::path Logger::FilePath() {
    std::lock_guard lock(g_mutex);
    return LogFolderLocked() / g_fileName;
}

void Logger::ClearLog() {
    std::lock_guard lock(g_mutex);
    fs::path folder = LogFolderLocked();
    fs::create_directories(folder);
    fs::path file = folder / g_fileName;
    if (fs::exists(file)) {
        fs::remove(file);
    }
    // If a file is still there after the removal, it is left as it is, without a new opening line.
    if (fs::exists(file)) {
        return;
    }
    AppendLine(file, "[" + DateTime::NowLocalText() + "] {" + Utils::GetCommitHash() +
                         "} Log file created.");
}

void Logger::Log(std::string_view message, std::source_location location) {
    std::string line = "[" + DateTime::NowLocalText() + "] {" + Utils::GetCommitHash() + "} " +
                       location.file_name() + ":" + std::to_string(location.line()) + " " +
                       std::string(message);
    std::lock_guard lock(g_mutex);
    // Written before the folder check, so the message reaches stderr even when the file part
    // throws.
    std::cerr << line << '\n' << std::flush;
    // Only the file may be missing; a missing folder is the caller's failure to see.
    fs::path folder = LogFolderLocked();
    if (!fs::is_directory(folder)) {
        throw std::filesystem::filesystem_error(
            "Log folder missing", folder,
            std::make_error_code(std::errc::no_such_file_or_directory));
    }
    AppendLine(folder / g_fileName, line);
}

}  // namespace Velloran
