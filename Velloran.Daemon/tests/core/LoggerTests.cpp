#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "Infrastructure/AppLogger.h"
#include "Infrastructure/LogRateLimit.h"
#include "Infrastructure/MyLogger.h"
#include "common/Utils.h"
#include "tests/support/TestSupport.h"

namespace Velloran::Daemon {
namespace {

namespace fs = std::filesystem;
using Velloran::Testing::ReadFile;
using Velloran::Testing::ScopedEnv;
using Velloran::Testing::TempDir;

// A fixed caller makes the location predictable: the path is cut to its last part, giving
// "[Program.cpp:42 | Run]".
const CallerInfo Caller{"Run", "/src/Velloran.Daemon/Program/Program.cpp", 42};

// Splits a log at CR LF. A missing file gives an empty list, not a failure.
std::vector<std::string> Lines(const fs::path& file) {
    std::vector<std::string> lines;
    const std::string text = fs::exists(file) ? ReadFile(file) : "";
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    // For "a\r\nbc" the loop stops with start at 3 while the size is 5, so an unterminated tail
    // fails the test that called this.
    EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
    return lines;
}

void WriteBytes(const fs::path& file, size_t size) {
    // The temporary stream is closed at the end of the statement, so the full size is on disk
    // before the next step.
    std::ofstream(file, std::ios::binary) << std::string(size, 'x');
}

// Sets the modification time back, so that the test decides which file is newest and not the order
// of creation.
void SetAge(const fs::path& file, int secondsAgo) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
}

TEST(FileLog, LineFormatAndUnknownSourceFile) {
    const std::string line = FileLogger::FormatLine(LogLevel::Warn, "hello \xE1\xBB\x9F", Caller);
    const std::regex pattern(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \{)" + Utils::GetCommitHash() +
                             R"(\} \[Program\.cpp:42 \| Run\] \[Warn\] hello )");
    EXPECT_TRUE(std::regex_search(line, pattern)) << line;
    // The non-ASCII letter is compared as plain bytes here and kept out of the regular expression,
    // which works on single chars.
    EXPECT_TRUE(line.ends_with("hello \xE1\xBB\x9F"));
    const std::string unknown = FileLogger::FormatLine(LogLevel::Info, "m", {"Main", "", 7});
    EXPECT_NE(unknown.find("} [Unknown:7 | Main] [Info] m"), std::string::npos) << unknown;
}

TEST(FileLog, ControlCharactersInTheMessageAreEscaped) {
    const std::string line = FileLogger::FormatLine(
        LogLevel::Error, "a\r\n[forged]\t\x1b[2J\x7f \xC2\x9B \xE2\x80\xA8 \xFF \xE1\xBB\x9F",
        Caller);
    EXPECT_TRUE(
        line.ends_with("] [Error] a\\u000D\\u000A[forged]\\u0009\\u001B[2J\\u007F \\u009B \\u2028 "
                       "\xEF\xBF\xBD \xE1\xBB\x9F"))
        << line;
}

// A message of any size gives a line of bounded size; the cut keeps escapes whole and says
// how long the message was.
TEST(FileLog, LongMessagesAreCutToABoundedLine) {
    const std::size_t max = FileLogger::MaxMessageBytes;
    const std::string fits(max, 'a');
    EXPECT_EQ(FileLogger::LimitedMessage(fits), fits);

    const std::string huge(std::size_t{2} << 20, 'b');
    const std::string cut = FileLogger::LimitedMessage(huge);
    EXPECT_EQ(cut, std::string(max, 'b') + "\xE2\x80\xA6 [2097152 bytes in all]");

    // Escaped, the controls outgrow the bound; no escape is split at the cut.
    const std::string controls(max, '\x01');
    const std::string escaped = FileLogger::LimitedMessage(controls);
    const std::string head = escaped.substr(0, escaped.find("\xE2\x80\xA6"));
    EXPECT_LE(head.size(), max);
    EXPECT_EQ(head.size() % 6, 0u) << head.substr(head.size() - 12);
    EXPECT_EQ(escaped.substr(head.size()),
              "\xE2\x80\xA6 [" + std::to_string(max) + " bytes in all]");

    const std::string line = FileLogger::FormatLine(LogLevel::Info, huge, Caller);
    EXPECT_LT(line.size(), max + 256);
}

// The first lines of a period are written, later ones counted; the count comes out with the
// first line of a later period.
TEST(LogRateLimit, WritesTheFirstLinesOfAPeriodAndCountsTheRest) {
    using namespace std::chrono_literals;
    LogRateLimit limit(2, 10s);
    const auto start = LogRateLimit::Clock::time_point{} + 1h;
    struct Step {
        std::chrono::milliseconds At;
        bool Write;
        uint64_t LeftOut;
    };
    const Step steps[] = {
        {0ms, true, 0},       {1ms, true, 0},      {2ms, false, 0},
        {9'999ms, false, 0},  {10'000ms, true, 2}, {10'001ms, true, 0},
        {10'002ms, false, 0}, {30'000ms, true, 1}, {50'000ms, true, 0},
    };
    for (const Step& step : steps) {
        const auto decision = limit.Admit(start + step.At);
        EXPECT_EQ(decision.Write, step.Write) << step.At.count();
        EXPECT_EQ(decision.LeftOut, step.LeftOut) << step.At.count();
    }
    // A flush ends the period: the count is written at once, and the next lines pass.
    EXPECT_TRUE(limit.Admit(start + 50'001ms).Write);
    EXPECT_FALSE(limit.Admit(start + 50'002ms).Write);
    limit.Flush();
    const auto afterFlush = limit.Admit(start + 50'003ms);
    EXPECT_TRUE(afterFlush.Write);
    EXPECT_EQ(afterFlush.LeftOut, 0u);
    EXPECT_TRUE(limit.Admit(start + 50'004ms).Write);
    EXPECT_FALSE(limit.Admit(start + 50'005ms).Write);
}

TEST(FileLog, FirstLineCreatesOneLogAndLevelsFilter) {
    TempDir dir;
    const fs::path folder = dir / "Logs";
    // The leading space matters: " 1" must not count as switching verbose logging on.
    ScopedEnv verboseOff("VELLORAN_VERBOSE_LOGGING", " 1");
    {
        MyLogger logger(folder);
        logger.Log(LogLevel::Debug, "debug", Caller);
        logger.Log(LogLevel::Verbose, "verbose-off", Caller);
        logger.Log(LogLevel::Exception, "exception", Caller);
        {
            // The running logger must notice the change, so the setting can't be fixed at
            // construction. The drain comes only after this scope has ended, so the test relies on
            // the filter being applied in the Log call and not when the line is written.
            ScopedEnv verboseOn("VELLORAN_VERBOSE_LOGGING", "1");
            logger.Log(LogLevel::Verbose, "verbose-on", Caller);
        }
        logger.Log(LogLevel::Error, "error", Caller);
        ASSERT_TRUE(logger.WaitForDrain(5000));
    }
    const auto lines = Lines(folder / "1.log");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].ends_with("[Exception] exception"));
    EXPECT_TRUE(lines[1].ends_with("[Verbose] verbose-on"));
    EXPECT_TRUE(lines[2].ends_with("[Error] error"));
}

TEST(FileLog, StartupChoosesNewestNumberedFile) {
    TempDir dir;
    WriteBytes(dir / "3.log", 10);
    WriteBytes(dir / "1.log", 10);
    WriteBytes(dir / "crash_handler.log", 10);
    WriteBytes(dir / "x.log", 10);
    fs::create_directory(dir / "9.log");  // a folder is never a log file
    // Among the numbered files 3.log is newer than 1.log. The two files without a number are newer
    // still and must be passed over, as must the folder 9.log despite its higher number.
    SetAge(dir / "1.log", 100);
    SetAge(dir / "3.log", 50);
    SetAge(dir / "crash_handler.log", 1);
    SetAge(dir / "x.log", 1);
    FileLogger logger(dir.Path());
    EXPECT_EQ(logger.CurrentFileName(), "3.log");
}

TEST(FileLog, FullNewestFileMovesOnAtStartAndTruncatesNext) {
    TempDir dir;
    // A file of exactly MaxFileSize counts as full, so the logger can't stay on it although it is
    // the newest.
    WriteBytes(dir / "3.log", FileLogger::MaxFileSize);
    WriteBytes(dir / "4.log", 500);
    SetAge(dir / "4.log", 100);
    FileLogger logger(dir.Path());
    EXPECT_EQ(logger.CurrentFileName(), "4.log");
    // The old 500 bytes must be gone once the constructor returns, before anything is logged.
    EXPECT_EQ(fs::file_size(dir / "4.log"), 0u);
    logger.Log(LogLevel::Info, "first", Caller);
    ASSERT_TRUE(logger.WaitForDrain(5000));
    ASSERT_EQ(Lines(dir / "4.log").size(), 1u);
}

TEST(FileLog, LineThatFillsTheFileIsItsLast) {
    TempDir dir;
    // With one byte left, "fills" goes over the limit but is still written whole to 2.log. Only
    // the following line moves on, so a line is not split between two files.
    WriteBytes(dir / "2.log", FileLogger::MaxFileSize - 1);
    WriteBytes(dir / "3.log", 77);
    SetAge(dir / "3.log", 100);
    FileLogger logger(dir.Path());
    EXPECT_EQ(logger.CurrentFileName(), "2.log") << "one byte below the limit stays current";
    logger.Log(LogLevel::Info, "fills", Caller);
    logger.Log(LogLevel::Info, "next", Caller);
    ASSERT_TRUE(logger.WaitForDrain(5000));
    EXPECT_TRUE(ReadFile(dir / "2.log").ends_with("fills\r\n"));
    const auto next = Lines(dir / "3.log");
    ASSERT_EQ(next.size(), 1u) << "3.log is emptied before its first line";
    EXPECT_TRUE(next[0].ends_with("] next"));
}

TEST(FileLog, RingWrapsFromFiveToOne) {
    TempDir dir;
    // 5.log has just been written and 1.log is aged by 100 seconds, so the logger starts on the
    // last file of the ring.
    WriteBytes(dir / "5.log", FileLogger::MaxFileSize - 1);
    WriteBytes(dir / "1.log", 1000);
    SetAge(dir / "1.log", 100);
    FileLogger logger(dir.Path());
    logger.Log(LogLevel::Warn, "last in five", Caller);
    logger.Log(LogLevel::Warn, "first in one", Caller);
    ASSERT_TRUE(logger.WaitForDrain(5000));
    EXPECT_EQ(logger.CurrentFileName(), "1.log");
    const auto lines = Lines(dir / "1.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("first in one"));
}

TEST(FileLog, TwoThreadsLoggingAtOnceWriteWholeLines) {
    TempDir dir;
    FileLogger logger(dir.Path());
    constexpr int PerThread = 300;
    // Message 7 of thread a is "a7" followed by 200 times "a". The long run makes any mixing of
    // two lines visible to the pattern below.
    auto writer = [&](char tag) {
        for (int i = 0; i < PerThread; ++i)
            logger.Log(LogLevel::Info,
                       std::string(1, tag) + std::to_string(i) + std::string(200, tag), Caller);
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    ASSERT_TRUE(logger.WaitForDrain(10000));
    const auto lines = Lines(dir / "1.log");
    // All 600 lines are expected in 1.log, so together they must stay below MaxFileSize.
    ASSERT_EQ(lines.size(), 2u * PerThread);
    int nextA = 0, nextB = 0;
    const std::regex whole(R"(^\[.*\] \[Info\] ([ab])(\d+)(a{200}|b{200})$)");
    for (const auto& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
        // The two threads may interleave freely, so each has its own counter; within one thread
        // the numbers must run 0, 1, 2 and so on.
        int& next = match[1] == "a" ? nextA : nextB;
        EXPECT_EQ(std::stoi(match[2]), next++) << "each thread's lines keep their order";
    }
}

TEST(FileLog, UnwritableFolderDropsLinesSilently) {
    TempDir dir;
    // A regular file stands where a parent folder is needed, so the log folder can't be created,
    // even by root.
    WriteBytes(dir / "blocker", 1);
    FileLogger logger(dir / "blocker" / "Logs");
    logger.Log(LogLevel::Error, "lost", Caller);
    // The queue must still empty when nothing can be written, or callers would wait out the full
    // timeout.
    EXPECT_TRUE(logger.WaitForDrain(5000));
}

TEST(AppLog, MemberNameFromCompilerSpelling) {
    EXPECT_EQ(
        AppLogger::MemberName(
            "int Velloran::Daemon::Program::MainAsync(const "
            "std::vector<std::__cxx11::basic_string<char> >&, const Velloran::CancellationToken&)"),
        "MainAsync");
    EXPECT_EQ(AppLogger::MemberName(
                  "static void Velloran::Daemon::UpdateManager::CheckAndLaunchUpdater()"),
              "CheckAndLaunchUpdater");
    // The first parenthesis belongs to the return type's template argument, not to the parameter
    // list, and the member's own <int> must be dropped.
    EXPECT_EQ(AppLogger::MemberName("std::function<void(int)> X::Make<int>(int)"), "Make");
    EXPECT_EQ(AppLogger::MemberName("int main(int, char**)"), "main");
    EXPECT_EQ(AppLogger::MemberName("Plain"), "Plain");
}

TEST(AppLog, SharedLoggerWritesCallerMemberAndFile) {
    AppLogger::Warn("shared line");
    ASSERT_TRUE(AppLogger::WaitForDrain(5000));
    // The test names 1.log directly, so it needs a shared log that hasn't moved on to another
    // file.
    const auto lines = Lines(Utils::GetDataDir() / "Logs" / "1.log");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("[LoggerTests.cpp:"), std::string::npos) << lines.back();
    // The TEST macro puts the body in a method called TestBody, which is the member name the
    // logger records.
    EXPECT_TRUE(lines.back().ends_with("| TestBody] [Warn] shared line")) << lines.back();
}

TEST(AppLog, ExceptionTextHasKindMessageAndInnerFailures) {
    try {
        try {
            throw std::invalid_argument("inner");
        } catch (...) {
            std::throw_with_nested(std::runtime_error("outer"));
        }
    } catch (...) {
        const std::string text = DescribeException(std::current_exception());
        // std::throw_with_nested throws a library type derived from std::runtime_error, so the
        // test only looks for this name somewhere in the text.
        EXPECT_NE(text.find("std::runtime_error"), std::string::npos) << text;
        EXPECT_NE(text.find(": outer ---> std::invalid_argument: inner"), std::string::npos)
            << text;
    }
}

}  // namespace
}  // namespace Velloran::Daemon
