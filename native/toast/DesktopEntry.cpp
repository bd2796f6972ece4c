/*
 * Keeps a small launcher file in the user's data folder that carries the application's ID. Ensure
 * reads an existing file whole, compares the ID in its main group, and then leaves it alone, swaps
 * in a new ID line, or builds a fresh file when there is none; both kinds of write go through one
 * replace-by-rename helper. Values are escaped on the way out and unescaped on the way in, so the
 * comparison is made on the plain ID. Nothing is cached between calls.
 */
#include "native/toast/DesktopEntry.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace Velloran::Toast {
namespace {

constexpr std::string_view Group = "[Desktop Entry]";

// A relative or empty XDG_DATA_HOME is passed over and HOME is tried under the same rule. Only
// absolute folders come back, so the result never depends on the working directory.
std::optional<std::filesystem::path> DataHome() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg);
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".local" / "share";
    }
    return std::nullopt;
}

// The result is a view into text and must not outlive it. Blank input returns early because substr
// with npos would throw.
std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The value of `key` when `line` is that key's line.
std::optional<std::string_view> ValueOf(std::string_view line, std::string_view key) {
    // Only the first '=' separates, so "Name = a=b" yields "a=b" for the key "Name".
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || Trim(line.substr(0, eq)) != key) {
        return std::nullopt;
    }
    return Trim(line.substr(eq + 1));
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::optional<std::string> ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return text.str();
}

// Replaces the file in one step, so a reader never sees half an entry.
bool WriteAtomically(const std::filesystem::path& path, const std::string& content) {
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    // mkostemp fills in the six X characters in place, so the string must be writable and
    // afterwards holds the real name.
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    fchmod(fd, 0644);
    size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n <= 0) {
            break;
        }
        written += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    const bool ok = written == content.size() && fsync(fd) == 0;
    // close comes first in the condition so that the descriptor is released after a failed write
    // too. The old file stays as it was unless rename succeeds.
    if (close(fd) != 0 || !ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// ExecValue has already escaped its result, so it goes in as it is, unlike the name and the ID.
std::string FreshContent(const std::string& appName, const std::string& id,
                         const std::filesystem::path& executable) {
    std::string text(Group);
    text += "\nType=Application\n";
    text += "Name=" + DesktopEntry::EscapeValue(appName) + "\n";
    text += "Exec=" + DesktopEntry::ExecValue(executable) + "\n";
    text += "NoDisplay=true\n";
    text += "X-GNOME-UsesNotifications=true\n";
    text += std::string(DesktopEntry::IdKey) + "=" + DesktopEntry::EscapeValue(id) + "\n";
    return text;
}

// The entry's lines with the ID key set to `id`, every other line kept as it was.
std::string WithId(const std::vector<std::string>& lines, const std::string& id) {
    const std::string idLine =
        std::string(DesktopEntry::IdKey) + "=" + DesktopEntry::EscapeValue(id);
    std::vector<std::string> out;
    bool inGroup = false;
    bool done = false;
    for (const std::string& line : lines) {
        const std::string_view trimmed = Trim(line);
        if (!trimmed.empty() && trimmed.front() == '[') {
            // Another header ends the main group, so a missing ID line goes in just before it; at
            // the end of the file it would belong to the wrong group.
            if (inGroup && !done) {
                out.push_back(idLine);
                done = true;
            }
            inGroup = trimmed == Group;
        } else if (inGroup && ValueOf(line, DesktopEntry::IdKey)) {
            // The first ID line is replaced where it stands and repeated ones are dropped.
            if (!done) {
                out.push_back(idLine);
                done = true;
            }
            continue;
        }
        out.push_back(line);
    }
    if (!done) {
        if (!inGroup) {
            // No main group at all: the entry was not ours to begin with; make it whole.
            out.insert(out.begin(), {std::string(Group), idLine});
        } else {
            out.push_back(idLine);
        }
    }
    std::string text;
    for (const std::string& line : out) {
        text += line + "\n";
    }
    return text;
}

}  // namespace

std::optional<std::filesystem::path> DesktopEntry::PathFor(const std::string& desktopEntryId) {
    const auto dataHome = DataHome();
    if (!dataHome || desktopEntryId.empty() || desktopEntryId.find('/') != std::string::npos) {
        return std::nullopt;
    }
    const std::string fileName = desktopEntryId + ".desktop";
    auto path = *dataHome / "applications" / fileName;
    // ".desktop" takes 8 bytes, so with a NAME_MAX of 255 an id of 247 bytes passes and one of 248
    // does not. PATH_MAX counts the terminating null, hence >=.
    if (fileName.size() > NAME_MAX || path.native().size() >= PATH_MAX) {
        return std::nullopt;
    }
    return path;
}

std::optional<std::string> DesktopEntry::ReadId(const std::filesystem::path& path) {
    const auto text = ReadAll(path);
    if (!text) {
        return std::nullopt;
    }
    bool inGroup = false;
    for (const std::string& line : SplitLines(*text)) {
        const std::string_view trimmed = Trim(line);
        if (!trimmed.empty() && trimmed.front() == '[') {
            inGroup = trimmed == Group;
        } else if (inGroup) {
            // The first ID line in the main group wins; the same key in another group is ignored.
            if (const auto value = ValueOf(line, IdKey)) {
                return UnescapeValue(*value);
            }
        }
    }
    return std::nullopt;
}

bool DesktopEntry::Ensure(const std::filesystem::path& path, const std::string& appName,
                          const std::string& appUserModelId,
                          const std::filesystem::path& executable) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        const auto text = ReadAll(path);
        if (!text) {
            return false;
        }
        // Nullopt compares unequal to the string, so an entry without an ID line is rewritten too.
        // The name and the executable play no part here: they are written only when the file is
        // new.
        if (ReadId(path) == appUserModelId) {
            return true;
        }
        return WriteAtomically(path, WithId(SplitLines(*text), appUserModelId));
    }
    // A folder that cannot be made shows up as the failure to write below.
    std::filesystem::create_directories(path.parent_path(), ec);
    return WriteAtomically(path, FreshContent(appName, appUserModelId, executable));
}

std::string DesktopEntry::EscapeValue(std::string_view value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    // Leading blanks would be trimmed by readers.
    if (!out.empty() && out.front() == ' ') {
        // Only the first blank needs this: "  a" becomes "\s a", and trimming stops at the
        // backslash.
        out.replace(0, 1, "\\s");
    }
    return out;
}

std::string DesktopEntry::UnescapeValue(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:
                // An unknown escape keeps its backslash, so "\x" comes back unchanged.
                out += '\\';
                out += value[i];
        }
    }
    return out;
}

std::string DesktopEntry::ExecValue(const std::filesystem::path& executable) {
    constexpr std::string_view Reserved = " \t\n\"'\\><~|&;$*?#()`";
    const std::string& raw = executable.native();
    std::string word;
    for (const char c : raw) {
        // A single % starts a field code in an Exec key; doubled, it stands for itself.
        if (c == '%') {
            word += "%%";
        } else {
            word += c;
        }
    }
    if (word.find_first_of(Reserved) != std::string::npos) {
        std::string quoted = "\"";
        for (const char c : word) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') {
                quoted += '\\';
            }
            quoted += c;
        }
        word = quoted + "\"";
    }
    // Two layers of escaping apply: /opt/a$b is quoted above as "/opt/a\$b" and becomes
    // "/opt/a\\$b" here, so a reader undoes the value escapes first and the quoting after.
    return EscapeValue(word);
}

}  // namespace Velloran::Toast
