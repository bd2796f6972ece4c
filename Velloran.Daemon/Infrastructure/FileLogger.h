#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "Infrastructure/ILogger.h"

namespace Velloran::Daemon {

// Queues formatted lines and lets one writer thread append them, in queue order, to the
// current file of the numbered ring. Each line opens and closes the file, so other
// programs can read the tail at any time. Write failures drop the line silently.
class FileLogger : public ILogger {
public:
    static constexpr uintmax_t MaxFileSize = 1'048'576;
    static constexpr int RingSize = 5;
    // Outside texts reach the log inside messages: a line holds at most this much of its
    // message (after escapes), so one line cannot outgrow a file of the ring.
    static constexpr size_t MaxMessageBytes = 32 * 1024;

    // Uses `logFolder` (created on demand) and chooses the current file at once.
    explicit FileLogger(std::filesystem::path logFolder);
    ~FileLogger() override;
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    void Log(LogLevel level, std::string_view message, const CallerInfo& caller) override;

    // True once every line queued so far has been handled (written or dropped).
    bool WaitForDrain(int timeoutMs);
    std::string CurrentFileName();
    const std::filesystem::path& LogFolder() const { return _logFolder; }

    static std::string FormatLine(LogLevel level, std::string_view message,
                                  const CallerInfo& caller);
    // Texts reach the log from outside (names a page sent): control characters, C1
    // controls and line separators are written as \uXXXX, so a text can neither start a
    // line of its own nor send a terminal escape. Ill-formed UTF-8 becomes U+FFFD.
    static std::string EscapeControls(std::string_view text);
    // EscapeControls, cut to MaxMessageBytes; a cut says how long the message was.
    static std::string LimitedMessage(std::string_view message);

protected:
    static bool ShouldWrite(LogLevel level);

private:
    void LoadCurrentLogFile();
    void RotateLogFileIfNeeded();
    void DoProcessWriteLogAsync();
    void AppendLine(const std::string& line);

    std::filesystem::path _logFolder;
    std::string _currentFileName = "1.log";  // read and changed by the writer thread only
    std::mutex _mutex;
    std::condition_variable _wake;
    std::condition_variable _drained;
    std::deque<std::string> _pending;
    uint64_t _queued = 0;
    uint64_t _handled = 0;
    bool _stopping = false;
    std::thread _writer;
};

}  // namespace Velloran::Daemon
