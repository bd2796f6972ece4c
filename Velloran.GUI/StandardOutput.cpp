/*
 * Sends text to standard output with CR LF line ends. Both public methods assemble the complete
 * bytes first, then pass them to WriteAll under one mutex, so messages from different threads do
 * not mix. A failed write is dropped silently, and callers get no sign of it.
 */
#include "Velloran.GUI/StandardOutput.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace Velloran::Gui {
namespace {

std::mutex& OutputMutex() {
    static std::mutex mutex;
    return mutex;
}

void WriteAll(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // nobody listens (closed pipe): nothing more can be done
        }
        // write may take fewer bytes than offered; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

}  // namespace

void StandardOutput::WriteLine(std::string_view line) {
    std::string bytes(line);
    bytes += "\r\n";
    std::lock_guard lock(OutputMutex());
    WriteAll(bytes);
}

void StandardOutput::WriteText(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() + 16);
    // Dropping CR and expanding LF treats both line ends alike: "a\nb\r\n" becomes "a\r\nb\r\n".
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            continue;
        }
        if (c == '\n') {
            bytes += "\r\n";
        } else {
            bytes += c;
        }
    }
    // Empty text still yields one line end.
    if (bytes.size() < 2 || bytes.compare(bytes.size() - 2, 2, "\r\n") != 0) {
        bytes += "\r\n";
    }
    std::lock_guard lock(OutputMutex());
    WriteAll(bytes);
}

}  // namespace Velloran::Gui
