/*
 * Checks the log's line format, its creation and clearing, and logging from several threads, by
 * reading the file back. The fixture selects the file and clears it before each test, so a test
 * begins with just the creation line. Logger's state is static and shared by these tests.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "common/Logger.h"
#include "common/Utils.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace Velloran;
using namespace Velloran::Testing;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Only CR LF ends an entry, so a lone line feed stays inside it. For "a\r\nb\r\n" start goes
    // 0, 3, 6 and ends at the text's size.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
    return lines;
}

class SimpleLogger : public testing::Test {
protected:
    void SetUp() override {
        Logger::SetFileName("crash_handler.log");
        Logger::ClearLog();
    }
};

}  // namespace

TEST_F(SimpleLogger, StartsWithTheCreationLine) {
    EXPECT_EQ(Logger::FilePath(), Utils::GetDataDir() / "Logs/crash_handler.log");
    auto lines = Lines(ReadFile(Logger::FilePath()));
    // Stops the test here on a wrong count, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \{[0-9a-f]{40}\} Log file created\.)")))
        << lines[0];
}

TEST_F(SimpleLogger, WritesTimeCommitSourceLineAndMessage) {
    // Must stay directly above the Log call: a line put between them makes the expected number
    // wrong.
    int line = __LINE__ + 1;
    Logger::Log("first\nsecond");
    std::string text = ReadFile(Logger::FilePath());
    std::string expectedTail =
        std::string("} ") + __FILE__ + ":" + std::to_string(line) + " first\nsecond\r\n";
    // Without this, a shorter text would wrap the unsigned subtraction below and substr would
    // throw.
    ASSERT_GE(text.size(), expectedTail.size());
    EXPECT_EQ(text.substr(text.size() - expectedTail.size()), expectedTail);
    // The slash after the brace requires an absolute source path.
    EXPECT_NE(text.find("] {" + Utils::GetCommitHash() + "} /"), std::string::npos);
}

TEST_F(SimpleLogger, ClearLogReplacesThePreviousRun) {
    Logger::Log("old run");
    Logger::ClearLog();
    EXPECT_EQ(Lines(ReadFile(Logger::FilePath())).size(), 1u);
}

TEST_F(SimpleLogger, LogCreatesAMissingFileButNotAMissingFolder) {
    fs::remove(Logger::FilePath());
    Logger::Log("alone");
    // One line, not two: Log creates the file without adding a creation line.
    EXPECT_EQ(Lines(ReadFile(Logger::FilePath())).size(), 1u);
    fs::remove_all(Logger::FilePath().parent_path());
    try {
        Logger::Log("nowhere");
        ADD_FAILURE() << "logged into a missing folder";
    } catch (const std::filesystem::filesystem_error& failure) {
        EXPECT_EQ(failure.code(), std::errc::no_such_file_or_directory) << failure.what();
        // The error names the missing folder rather than the log file.
        EXPECT_EQ(failure.path1(), Logger::FilePath().parent_path());
    }
    EXPECT_FALSE(fs::exists(Logger::FilePath().parent_path())) << "the folder is not made";
    // Unlike Log, ClearLog has to cope with the missing folder; an exception here would fail the
    // test.
    Logger::ClearLog();
}

TEST_F(SimpleLogger, LinesFromManyThreadsNeverInterleave) {
    constexpr int Threads = 8, PerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < PerThread; ++i) {
                // The long tail of x gives mixed writes more room to show, and the pattern below
                // demands it unbroken.
                Logger::Log("thread " + std::to_string(t) + " line " + std::to_string(i) +
                            std::string(100, 'x'));
            }
        });
    }
    for (auto& th : threads)
        th.join();
    auto lines = Lines(ReadFile(Logger::FilePath()));
    // The creation line plus 8 * 200 entries, 1601 in all; a lost entry shows here.
    ASSERT_EQ(lines.size(), 1u + Threads * PerThread);
    std::regex shape(R"(\[[^\]]+\] \{[0-9a-f]*\} \S+:\d+ thread \d line \d+x{100})");
    // Starts at 1 because the creation line does not have this shape.
    for (size_t i = 1; i < lines.size(); ++i) {
        ASSERT_TRUE(std::regex_match(lines[i], shape)) << lines[i];
    }
}
