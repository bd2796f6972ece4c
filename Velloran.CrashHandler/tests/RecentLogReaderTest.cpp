/*
 * Writes small log files into the shared Logs folder and compares what RecentLogReader returns
 * with text built by hand. The cases cover the size limit of the tail, the change of line ends,
 * the choice of file and the situations that give empty text. The fixture empties the folder
 * before each of its tests, while the name check at the end touches no files.
 */
#include "Velloran.CrashHandler/RecentLogReader.h"

#include <gtest/gtest.h>

#include "Velloran.CrashHandler/tests/CrashTestSupport.h"

namespace {

using namespace Velloran;
using namespace Velloran::Testing;
namespace fs = std::filesystem;

// Lines of a service log, "\r\n"-terminated, exactly `size` bytes long.
std::string LogOfSize(size_t size) {
    std::string text;
    // The loop overshoots and the cut below trims to the exact size, which can fall inside a line.
    // Overwriting the last two bytes then restores a complete line end without changing the
    // length.
    for (int i = 0; text.size() < size; ++i)
        text += "[2026-12-21 10:00:00] [Info] line " + std::to_string(i) + " Lỗi\r\n";
    text.resize(size);
    if (size >= 2)
        text.replace(size - 2, 2, "\r\n");
    return text;
}

std::string Unix(std::string text) {
    // Only the carriage return is erased, so the line feed of each pair stays, and a carriage
    // return with no line feed after it is kept.
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

class RecentLogReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Files left by an earlier test would otherwise compete for being the newest log.
        fs::remove_all(LogsDir());
        fs::create_directories(LogsDir());
    }
    static void Touch(const fs::path& path, int secondsAgo) {
        fs::last_write_time(path,
                            fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
    }
};

TEST_F(RecentLogReaderTest, ALogOfExactlyTheTailSizeIsSentWhole) {
    const std::string log = LogOfSize(10'240);
    WriteFile(LogsDir() / "1.log", log);
    EXPECT_EQ(RecentLogReader::ReadRecentLogContent(), RecentLogReader::Heading + Unix(log));
}

TEST_F(RecentLogReaderTest, OneByteMoreDropsTheFirstLineOfTheTail) {
    const std::string tail = LogOfSize(10'240);
    // The file is 10,241 bytes, so its last 10,240 start right after the X, at a true line start.
    // The first line is still expected to go.
    WriteFile(LogsDir() / "1.log", "X" + tail);
    const std::string afterFirstLine = tail.substr(tail.find("\r\n") + 2);
    EXPECT_EQ(RecentLogReader::ReadRecentLogContent(),
              RecentLogReader::Heading + Unix(afterFirstLine));
}

TEST_F(RecentLogReaderTest, LineEndsBecomeLineFeedsOnly) {
    WriteFile(LogsDir() / "2.log", "a\r\nb\nc\r\n\r\nd");
    EXPECT_EQ(RecentLogReader::ReadRecentLogContent(),
              std::string(RecentLogReader::Heading) + "a\nb\nc\n\nd");
}

TEST_F(RecentLogReaderTest, TheNewestNumberedLogIsChosenByWriteTime) {
    WriteFile(LogsDir() / "1.log", "one");
    WriteFile(LogsDir() / "2.log", "two");
    WriteFile(LogsDir() / "3.log", "three");
    WriteFile(LogsDir() / "updater.log", "updater");
    WriteFile(LogsDir() / "crash_handler.log", "crash");
    fs::create_directories(LogsDir() / "old");
    WriteFile(LogsDir() / "old" / "4.log", "nested");
    // With ages of 30, 10 and 20 seconds, 2.log wins over the higher number 3.log. The updater,
    // crash and nested files keep their fresh write times, so they would win if age alone decided.
    Touch(LogsDir() / "1.log", 30);
    Touch(LogsDir() / "2.log", 10);
    Touch(LogsDir() / "3.log", 20);
    EXPECT_EQ(RecentLogReader::ReadRecentLogContent(),
              std::string(RecentLogReader::Heading) + "two");
}

TEST_F(RecentLogReaderTest, NothingToSendGivesEmptyText) {
    EXPECT_EQ(RecentLogReader::ReadRecentLogContent(), "");  // empty folder
    WriteFile(LogsDir() / "updater.log", "updater");
    WriteFile(LogsDir() / "crash_handler.log", "crash");
    EXPECT_EQ(RecentLogReader::ReadRecentLogContent(), "");
    WriteFile(LogsDir() / "5.log", "");
    EXPECT_EQ(RecentLogReader::ReadRecentLogContent(), "");  // newest numbered log is empty
    fs::remove_all(LogsDir());
    EXPECT_EQ(RecentLogReader::ReadRecentLogContent(), "");  // no folder
}

TEST(RecentLogReaderNames, NumberedNamesAre32BitDecimalsBeforeDotLog) {
    // The accepted names include both ends of the signed 32-bit range, and 2147483648 is one past
    // it. A sign and outer spaces are allowed, but inner spaces, two signs, hex and an upper-case
    // extension are not.
    const std::pair<const char*, bool> cases[] = {
        {"1.log", true},           {"5.log", true},
        {"-2.log", true},          {"+4.log", true},
        {" 3 .log", true},         {"2147483647.log", true},
        {"-2147483648.log", true}, {"2147483648.log", false},
        {"a.log", false},          {"1.txt", false},
        {"1.log.bak", false},      {".log", false},
        {"1 2.log", false},        {"+-1.log", false},
        {"updater.log", false},    {"crash_handler.log", false},
        {"0x1.log", false},        {"1.LOG", false},
    };
    for (const auto& [name, numbered] : cases)
        EXPECT_EQ(RecentLogReader::IsNumberedLogName(name), numbered) << name;
}

}  // namespace
