/*
 * Runs the updater launcher and the crash reporter against small shell scripts placed in a
 * temporary folder under the names of the real executables. A started script leaves a file beside
 * itself, and the tests poll for that file because the script runs as a separate process. The
 * updater tests also compare the shared service log before and after the call, which needs the log
 * queue drained first. The crash tests decode the argument the script received and compare it with
 * the report text.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Infrastructure/AppLogger.h"
#include "Infrastructure/CrashReporter.h"
#include "Infrastructure/MyLogger.h"
#include "Infrastructure/UpdateManager.h"
#include "common/UpdateReminderConfig.h"
#include "common/Utils.h"
#include "tests/support/TestSupport.h"

namespace Velloran::Daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Velloran::Testing::ReadFile;
using Velloran::Testing::TempDir;
using Velloran::Testing::WriteExecutable;

// Polls every 10 ms until the file exists or the time is up. A zero timeout returns false without
// looking at the disk.
bool WaitForFile(const fs::path& file, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(file))
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Lines of the shared service log that mention the updater launcher.
std::vector<std::string> LauncherLogLines() {
    // Lines still in the queue would be missing from the count, so the queue is drained before the
    // file is read.
    AppLogger::WaitForDrain(5000);
    std::vector<std::string> lines;
    const fs::path log = Utils::GetDataDir() / "Logs" / AppLogger::Shared().CurrentFileName();
    if (!fs::exists(log))
        return lines;
    const std::string text = ReadFile(log);
    size_t start = 0;
    // Only text closed by CR LF counts as a line; a tail without it is left out. Adding 2 steps
    // over the terminator.
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        std::string line = text.substr(start, end - start);
        // Matches the member half of the caller field, which has the form "[File:line | Member]".
        if (line.find("| CheckAndLaunchUpdater]") != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

// The temporary folder is new for each test, but the reminder settings and the service log are
// shared by the whole process. That is why SetUp resets the first and takes a baseline of the
// second.
class UpdaterLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        // With both times at the minimum nothing holds the launcher back. Values left by an
        // earlier test could otherwise decide the outcome.
        UpdateReminderConfig::SetRemindAfter(DateTime::MinValue());
        UpdateReminderConfig::SetLastChecked(DateTime::MinValue());
        WriteExecutable(_dir / "Velloran.Updater",
                        "#!/bin/sh\necho started > \"$(dirname \"$0\")/started\"\n");
        _logLinesBefore = LauncherLogLines().size();
    }
    bool Started() { return WaitForFile(_dir / "started", 3s); }
    bool StaysUnstarted() {
        // Absence can't be waited for, so the script gets a fixed 200 ms in which it could have
        // left its marker.
        std::this_thread::sleep_for(200ms);
        return !fs::exists(_dir / "started");
    }
    std::vector<std::string> NewLogLines() {
        auto lines = LauncherLogLines();
        // With 4 launcher lines in SetUp and 5 now, only the fifth is kept. The baseline is an
        // index into the current log file, so it holds only while the log stays on the same file.
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(_logLinesBefore));
        return lines;
    }
    TempDir _dir;
    size_t _logLinesBefore = 0;
    // One fixed instant serves both the stored times and the call, so the test of exactly one day
    // can't drift by the time the test takes to run.
    const DateTime _now = DateTime::UtcNow();
};

TEST_F(UpdaterLaunch, NoStateStartsTheUpdaterAndLogsIt) {
    UpdateManager::CheckAndLaunchUpdater(_dir.Path(), _now);
    EXPECT_TRUE(Started());
    const auto lines = NewLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("[Info] Launched updater process: " +
                                   (_dir / "Velloran.Updater").string()));
}

TEST_F(UpdaterLaunch, ReminderInTheFutureBlocksWhateverLastChecked) {
    UpdateReminderConfig::SetRemindAfter(_now.AddSeconds(3600));
    UpdateManager::CheckAndLaunchUpdater(_dir.Path(), _now);
    EXPECT_TRUE(StaysUnstarted());
    EXPECT_TRUE(NewLogLines().empty());
}

TEST_F(UpdaterLaunch, LastCheckedLessThanADayAgoBlocks) {
    UpdateReminderConfig::SetLastChecked(_now.AddSeconds(-23 * 3600));
    UpdateManager::CheckAndLaunchUpdater(_dir.Path(), _now);
    EXPECT_TRUE(StaysUnstarted());
    EXPECT_TRUE(NewLogLines().empty());
}

TEST_F(UpdaterLaunch, LastCheckedExactlyADayAgoStarts) {
    // A reminder one second in the past no longer blocks, which leaves the last check as the only
    // condition under test. At exactly 24 hours the updater starts, while at 23 hours it is still
    // held back.
    UpdateReminderConfig::SetRemindAfter(_now.AddSeconds(-1));
    UpdateReminderConfig::SetLastChecked(_now.AddDays(-1));
    UpdateManager::CheckAndLaunchUpdater(_dir.Path(), _now);
    EXPECT_TRUE(Started());
}

TEST_F(UpdaterLaunch, MissingExecutableLogsOneWarning) {
    fs::remove(_dir / "Velloran.Updater");
    UpdateManager::CheckAndLaunchUpdater(_dir.Path(), _now);
    const auto lines = NewLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("[Warn] Updater executable not found: " +
                                   (_dir / "Velloran.Updater").string()));
}

TEST_F(UpdaterLaunch, UnstartableUpdaterIsLoggedNotThrown) {
    // The file exists, so the missing-executable warning doesn't apply. The failure comes from the
    // start itself and must end as a single log line.
    Velloran::Testing::WriteFile(_dir / "Velloran.Updater", "not executable");
    EXPECT_NO_THROW(UpdateManager::CheckAndLaunchUpdater(_dir.Path(), _now));
    const auto lines = NewLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[Exception] "), std::string::npos) << lines[0];
}

// Builds the exception pointer without a throw; the static type std::runtime_error is the kind the
// report text shows.
std::exception_ptr Failure(const std::string& text) {
    return std::make_exception_ptr(std::runtime_error(text));
}

TEST(CrashReport, TextLayout) {
    const std::string commit = Utils::GetCommitHash();
    EXPECT_EQ(CrashReporter::BuildCrashText(Failure("boom"), "Handler", "/a/b/Program.cpp", 12),
              "[" + commit + "] Program.cpp:12 | Handler:\r\nstd::runtime_error: boom");
    // A null exception leaves the text after the CR LF empty, and an empty source path becomes
    // <Unknown>.
    EXPECT_EQ(CrashReporter::BuildCrashText(nullptr, "M", "", 0),
              "[" + commit + "] <Unknown>:0 | M:\r\n");
}

TEST(CrashReport, StartsReporterWithHexBase64ThatDecodesExactly) {
    TempDir dir;
    // The script writes to arg.tmp and then renames it, so the polling test can't read a
    // half-written argument.
    WriteExecutable(dir / "Velloran.CrashHandler",
                    "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/arg.tmp\"\n"
                    "[ -t 1 ] || echo stdout-is-not-a-terminal > /dev/null\n"
                    "mv \"$(dirname \"$0\")/arg.tmp\" \"$(dirname \"$0\")/arg\"\n");
    const std::string message = "L\xE1\xBB\x97i k\xC3\xBD s\xE1\xBB\x91 \xF0\x9F\x94\x91";
    CrashReporter::Report(Failure(message), "CurrentDomain_UnhandledException",
                          "/src/T\xE1\xBB\x87p.cpp", 7, dir.Path());
    ASSERT_TRUE(WaitForFile(dir / "arg", 5s));
    const std::string argument = ReadFile(dir / "arg");
    EXPECT_EQ(argument.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(Utils::FromHexBase64(argument),
              CrashReporter::BuildCrashText(Failure(message), "CurrentDomain_UnhandledException",
                                            "/src/T\xE1\xBB\x87p.cpp", 7));
}

TEST(CrashReport, AHugeFailureTextIsCutSoTheReporterStillStarts) {
    TempDir dir;
    WriteExecutable(dir / "Velloran.CrashHandler",
                    "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/arg.tmp\"\n"
                    "mv \"$(dirname \"$0\")/arg.tmp\" \"$(dirname \"$0\")/arg\"\n");
    // Vietnamese letters are three bytes: the cut may fall inside one.
    std::string message;
    // Linux allows 128 KiB for one argument with 4 KiB pages, so 300 KiB of text could not be
    // passed whole even before encoding.
    while (message.size() < 300 * 1024)
        message += "l\xE1\xBB\x97i ";
    CrashReporter::Report(Failure(message), "M", "f.cpp", 1, dir.Path());
    ASSERT_TRUE(WaitForFile(dir / "arg", 5s));
    const std::string text = Utils::FromHexBase64(ReadFile(dir / "arg"));
    // The cut marker takes 7 bytes, which fit in the 16 allowed beyond the limit.
    EXPECT_LE(text.size(), CrashReporter::MaxCrashTextBytes + 16);
    EXPECT_TRUE(text.ends_with("\r\n[...]"));
    // The cut must come off the end, so the header and the first words of the message survive.
    EXPECT_NE(text.find(":\r\nstd::runtime_error: l\xE1\xBB\x97i"), std::string::npos);
}

TEST(CrashReport, MissingReporterThrows) {
    TempDir dir;
    // The empty folder holds no executable. Unlike the updater launcher, the reporter passes the
    // start failure on to its caller.
    EXPECT_THROW(CrashReporter::Report(Failure("x"), "M", "f", 1, dir.Path()), std::system_error);
}

}  // namespace
}  // namespace Velloran::Daemon
