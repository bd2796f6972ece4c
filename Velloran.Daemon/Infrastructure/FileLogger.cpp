#include "Infrastructure/FileLogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>

#include "Infrastructure/NumberParsing.h"
#include "common/DateTime.h"
#include "common/Utf8.h"
#include "common/Utils.h"

namespace Velloran::Daemon {

namespace fs = std::filesystem;

namespace {

// Accepts names such as "3.log" and gives 3; other extensions or a stem that is not a number give
// nullopt, which keeps unrelated files in the folder out of the ring.
std::optional<int32_t> RingNumber(const fs::path& file) {
    if (file.extension() != ".log")
        return std::nullopt;
    return ParseInt32(file.stem().string());
}

// write may take only part of the data or be interrupted by a signal, so the loop goes on from the
// first unwritten byte. A real error returns false, possibly with part of the data already in the
// file.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

FileLogger::FileLogger(fs::path logFolder) : _logFolder(std::move(logFolder)) {
    LoadCurrentLogFile();
    // The thread starts last, so choosing the current file above needs no lock against it.
    _writer = std::thread([this] { DoProcessWriteLogAsync(); });
}

// Setting the flag does not discard the queue: the writer leaves only once it is empty, so join
// waits until all queued lines have been handled.
FileLogger::~FileLogger() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    _wake.notify_all();
    if (_writer.joinable())
        _writer.join();
}

bool FileLogger::ShouldWrite(LogLevel level) {
    if (level == LogLevel::Debug)
        return false;
    if (level == LogLevel::Verbose && !Utils::IsVerboseLoggingEnabled())
        return false;
    return true;
}

std::string FileLogger::FormatLine(LogLevel level, std::string_view message,
                                   const CallerInfo& caller) {
    std::string_view file = "Unknown";
    if (!caller.FilePath.empty()) {
        const size_t slash = caller.FilePath.find_last_of("/\\");
        file =
            slash == std::string_view::npos ? caller.FilePath : caller.FilePath.substr(slash + 1);
    }
    char lineText[16];
    const auto lineEnd = std::to_chars(lineText, lineText + sizeof lineText, caller.Line).ptr;
    const std::string time = DateTime::NowLocalText();
    const std::string commit = Utils::GetCommitHash();
    const std::string_view levelName = ToString(level);

    std::string line;
    line.reserve(message.size() + file.size() + caller.Member.size() + commit.size() + 64);
    line += '[';
    line += time;
    line += "] {";
    line += commit;
    line += "} [";
    line += file;
    line += ':';
    line.append(lineText, lineEnd);
    line += " | ";
    line += caller.Member;
    line += "] [";
    line += levelName;
    line += "] ";
    line += LimitedMessage(message);
    return line;
}

std::string FileLogger::LimitedMessage(std::string_view message) {
    std::string text = EscapeControls(Utf8::Prefix(message, MaxMessageBytes));
    if (message.size() <= MaxMessageBytes && text.size() <= MaxMessageBytes)
        return text;
    size_t cut = Utf8::Prefix(text, MaxMessageBytes).size();
    // Not inside one of the six-character escapes just written.
    const size_t escape = text.rfind('\\', cut - 1);
    if (escape != std::string::npos && escape + 6 > cut)
        cut = escape;
    text.resize(cut);
    text += "\xE2\x80\xA6 [" + std::to_string(message.size()) + " bytes in all]";
    return text;
}

std::string FileLogger::EscapeControls(std::string_view text) {
    // Owns the repaired text that the view is pointed at below, so it must outlive the loop.
    std::string sanitized;
    if (!Utf8::IsValid(text)) {
        sanitized = Utf8::Sanitize(text);
        text = sanitized;
    }
    static constexpr char Hex[] = "0123456789ABCDEF";
    const auto escape = [](std::string& out, unsigned code) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += Hex[(code >> shift) & 0xF];
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
        if (c < 0x20 || c == 0x7F) {
            escape(out, c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            escape(out, next);  // U+0080..U+009F
            i += 1;
        } else if (c == 0xE2 && next == 0x80 && i + 2 < text.size() &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            escape(out, 0x2000u + static_cast<unsigned char>(text[i + 2]) - 0x80u);  // U+2028/9
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void FileLogger::Log(LogLevel level, std::string_view message, const CallerInfo& caller) {
    if (!ShouldWrite(level))
        return;
    std::string line = FormatLine(level, message, caller);
    {
        std::lock_guard lock(_mutex);
        _pending.push_back(std::move(line));
        // Counted under the same lock as the push, so _queued and _handled can be compared to tell
        // whether a given line is done.
        ++_queued;
    }
    _wake.notify_one();
}

bool FileLogger::WaitForDrain(int timeoutMs) {
    std::unique_lock lock(_mutex);
    // The target is fixed on entry, so lines queued during the wait do not prolong it. A timeout
    // returns false.
    const uint64_t target = _queued;
    return _drained.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return _handled >= target; });
}

std::string FileLogger::CurrentFileName() {
    std::lock_guard lock(_mutex);
    return _currentFileName;
}

void FileLogger::LoadCurrentLogFile() {
    std::error_code ec;
    fs::create_directories(_logFolder, ec);
    std::optional<fs::path> newest;
    fs::file_time_type newestTime{};
    // Resumes with the ring file written last, whatever its number, because after a wrap the
    // highest number need not be the newest. Entries whose type or time cannot be read are passed
    // over.
    for (fs::directory_iterator it(_logFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        if (!it->is_regular_file(entryError) || !RingNumber(it->path()))
            continue;
        const auto time = it->last_write_time(entryError);
        if (entryError)
            continue;
        if (!newest || time > newestTime) {
            newest = it->path();
            newestTime = time;
        }
    }
    if (!newest)
        return;
    _currentFileName = newest->filename().string();
    try {
        // The chosen file may already be full from an earlier run, so the limit is checked before
        // the first line.
        RotateLogFileIfNeeded();
    } catch (...) {
        // A ring that cannot be rotated now is tried again after the next line.
    }
}

void FileLogger::RotateLogFileIfNeeded() {
    const fs::path current = _logFolder / _currentFileName;
    std::error_code ec;
    const uintmax_t size = fs::file_size(current, ec);
    if (ec || size < MaxFileSize)
        return;
    const auto number = RingNumber(current);
    if (!number)
        return;
    // Moves through 1 to 5 and back: 3 gives 3 % 5 + 1 = 4, and 5 gives 5 % 5 + 1 = 1. Opening
    // with O_TRUNC below empties the file being reused, which discards the oldest lines.
    const std::string next = std::to_string(*number % RingSize + 1) + ".log";
    const int fd =
        ::open((_logFolder / next).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw fs::filesystem_error("Cannot create log file", _logFolder / next,
                                   std::error_code(errno, std::generic_category()));
    ::close(fd);
    // The name changes only after the new file could be created; the lock is for CurrentFileName,
    // which other threads may call.
    std::lock_guard lock(_mutex);
    _currentFileName = next;
}

void FileLogger::AppendLine(const std::string& line) {
    std::error_code ec;
    fs::create_directories(_logFolder, ec);
    const fs::path path = _logFolder / _currentFileName;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string buffer;
    // Line and line ending go out from one buffer, so they normally reach the file in a single
    // append.
    buffer.reserve(line.size() + 2);
    buffer += line;
    buffer += "\r\n";
    WriteAll(fd, buffer.data(), buffer.size());
    ::close(fd);
}

void FileLogger::DoProcessWriteLogAsync() {
    std::unique_lock lock(_mutex);
    for (;;) {
        _wake.wait(lock, [&] { return _stopping || !_pending.empty(); });
        if (_pending.empty())
            return;  // stopping with nothing left
        std::string line = std::move(_pending.front());
        _pending.pop_front();
        lock.unlock();
        try {
            AppendLine(line);
            RotateLogFileIfNeeded();
        } catch (...) {
            // The line is lost; the rest of the queue is still written.
        }
        lock.lock();
        // Counts dropped lines as well; otherwise one failed write would leave WaitForDrain
        // waiting until its timeout.
        ++_handled;
        _drained.notify_all();
    }
}

}  // namespace Velloran::Daemon
