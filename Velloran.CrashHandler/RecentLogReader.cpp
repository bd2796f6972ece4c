/*
 * Finds the most recently written numbered log, reads its last part and tidies it for the crash
 * report: sanitized, without a byte order mark or a cut first line, and with Unix line ends. The
 * helpers throw on file errors, and the public readers turn an exception into an empty string, so
 * a report can go out without a log. The log is opened only for reading and may grow meanwhile, so
 * the size taken at the start sets the offset but not the end.
 */
#include "Velloran.CrashHandler/RecentLogReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <optional>

#include "common/Utf8.h"
#include "common/Utils.h"

namespace fs = std::filesystem;

namespace Velloran {

namespace {

std::string_view TrimBlanks(std::string_view text) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The newest numbered log by last-write time; the first in listing order on a tie.
std::optional<fs::path> NewestNumberedLog(const fs::path& folder) {
    std::optional<fs::path> newest;
    fs::file_time_type newestTime;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file() ||
            !RecentLogReader::IsNumberedLogName(entry.path().filename()))
            continue;
        const auto time = entry.last_write_time();
        // newestTime is meaningful only once newest is set, hence the order of the two tests.
        if (!newest || time > newestTime) {
            newest = entry.path();
            newestTime = time;
        }
    }
    return newest;
}

// Reads from `offset` to the end; the service may still be appending, which is fine.
std::string ReadFrom(const fs::path& path, int64_t offset) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw fs::filesystem_error("open", path, std::error_code(errno, std::generic_category()));
    std::string bytes;
    char chunk[8192];
    off_t position = static_cast<off_t>(offset);
    for (;;) {
        const ssize_t got = ::pread(fd, chunk, sizeof chunk, position);
        // A signal interrupted the read before any byte came; position is unchanged, so the same
        // range is asked for again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            throw fs::filesystem_error("read", path,
                                       std::error_code(errno, std::generic_category()));
        }
        if (got == 0)
            break;
        bytes.append(chunk, static_cast<size_t>(got));
        position += got;
        // Only the tail was asked for; a log still growing must not keep us reading.
        if (static_cast<int64_t>(bytes.size()) >= 4 * RecentLogReader::TailBytes)
            break;
    }
    ::close(fd);
    return bytes;
}

std::string DropFirstLine(std::string_view text) {
    const size_t end = text.find_first_of("\r\n");
    if (end == std::string_view::npos)
        return "";
    // Takes "\r\n" as one break: in "ab\r\ncd" end is 2 and next is 4, leaving "cd"; a lone '\r'
    // or '\n' skips one character.
    const size_t next = text.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
    return std::string(text.substr(next));
}

std::string UnixLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

}  // namespace

bool RecentLogReader::IsNumberedLogName(const fs::path& fileName) {
    if (fileName.extension() != ".log")
        return false;
    std::string_view stem = TrimBlanks(fileName.stem().native());
    // from_chars takes a '-' but no '+', so one '+' is removed by hand; "+5" passes, "+-5" and
    // "++5" do not.
    if (!stem.empty() && stem.front() == '+') {
        stem.remove_prefix(1);
        if (!stem.empty() && stem.front() == '-')
            return false;
    }
    if (stem.empty() || stem.front() == '+')
        return false;
    int32_t value = 0;
    const auto [end, error] = std::from_chars(stem.data(), stem.data() + stem.size(), value);
    // Needs the whole stem to be the number: "3x" stops early, and 2147483648 overflows int32_t.
    return error == std::errc() && end == stem.data() + stem.size();
}

std::string RecentLogReader::ReadRecentLogContent() {
    try {
        return ReadRecentLogContent(Utils::GetDataDir() / "Logs");
    } catch (...) {
        return "";
    }
}

std::string RecentLogReader::ReadRecentLogContent(const fs::path& logFolder) {
    try {
        if (!fs::is_directory(logFolder))
            return "";
        const auto newest = NewestNumberedLog(logFolder);
        if (!newest)
            return "";
        const auto length = static_cast<int64_t>(fs::file_size(*newest));
        if (length == 0)
            return "";
        // For 15000 bytes start is 4760; up to TailBytes it is 0 and the whole file is read.
        const int64_t start = length - std::min(length, TailBytes);
        std::string text = Utf8::Sanitize(ReadFrom(*newest, start));
        constexpr std::string_view bom = "\xEF\xBB\xBF";
        if (start == 0 && text.starts_with(bom))
            text.erase(0, bom.size());
        // The cut may fall inside a line or a character. Without any line break in the tail, the
        // heading stands alone.
        if (length > TailBytes)
            text = DropFirstLine(text);
        return Heading + UnixLineEnds(text);
    } catch (...) {
        return "";
    }
}

}  // namespace Velloran
