// The application ends with code 1 when the bridge service that started it goes away.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "Velloran.GUI/ParentProcess.h"
#include "Velloran.GUI/tests/GuiProcess.h"
#include "Velloran.GUI/tests/TestPdf.h"
#include "common/Process.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace Velloran::Gui::Testing;
using Velloran::Testing::TempDir;

namespace {

// Exit code of the grandchild once it has ended, within the time limit.
std::optional<int> WaitForGrandchild(pid_t pid, std::chrono::milliseconds limit) {
    // The steady clock keeps the limit right when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // Returns 0 while the process still runs, so the loop goes on. An error gives -1, which
        // also ends as nullopt at the deadline. A process that has ended is reaped here, so its
        // code can be collected once.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // Death by a signal is reported the way shells do, so SIGKILL (9) gives 137 and cannot
            // be mistaken for exit code 1.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Runs the application as a grandchild: the test starts a launcher, the launcher starts the
// application. Killing the launcher makes the application an orphan, which the kernel hands to
// this process as the subreaper.
class ParentWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Orphans come to us, so the test can collect the application's exit code.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        _pdf = _dir / "document.pdf";
        WritePdf(_pdf, {BlackSquarePage()});
    }

    // Starts the application through a copy of the helper named `launcherName`; returns the
    // launcher and the application's pid once its UI runs.
    std::pair<Velloran::Process, pid_t> StartThrough(const std::string& launcherName) {
        // The file name of the copy becomes the launcher's process name, which is what the two
        // tests vary.
        const fs::path launcher = _dir / launcherName;
        const char* helper = std::getenv("VELLORAN_GUI_TEST_PARENT");
        EXPECT_NE(helper, nullptr);
        fs::copy_file(helper ? helper : "", launcher);
        Velloran::ProcessStartInfo info;
        info.Argv = {launcher.string(), GuiExecutable().string(), _pdf.string()};
        info.Stdout = Velloran::StdStream::Pipe;
        Velloran::Process process = Velloran::Process::Start(info);
        std::string line;
        char c = 0;
        // Reads byte by byte up to the newline, because the launcher keeps its output open and
        // waiting for end of file would hang.
        while (::read(process.StdoutFd(), &c, 1) == 1 && c != '\n') {
            line += c;
        }
        const pid_t gui = static_cast<pid_t>(std::stol(line));
        // The launcher must not be killed before the UI runs, or the test would cover an
        // application that is still starting.
        EXPECT_TRUE(WaitForUi()) << "the application did not start its UI";
        return {std::move(process), gui};
    }

    TempDir _dir{"watch"};
    fs::path _pdf;
};

}  // namespace

// The launcher bears the bridge service's name here, so its death must end the application.
TEST_F(ParentWatchTest, EndsWithCodeOneSoonAfterTheBridgeServiceIsKilled) {
    auto [launcher, gui] = StartThrough("Velloran.Daemon");
    const auto killed = std::chrono::steady_clock::now();
    launcher.Kill(SIGKILL);
    // Reaps the launcher, a direct child. The application itself is collected separately by its
    // pid.
    launcher.WaitForExit();

    const std::optional<int> code = WaitForGrandchild(gui, std::chrono::seconds(5));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - killed);
    if (!code) {
        ::kill(gui, SIGKILL);
        // Reaps the killed application, so a failing run leaves no process or zombie for the next
        // test.
        WaitForGrandchild(gui, std::chrono::seconds(5));
    }
    ASSERT_TRUE(code.has_value()) << "still running " << elapsed.count() << " ms after the kill";
    EXPECT_EQ(*code, 1);
    RecordProperty("ExitAfterMs", static_cast<int>(elapsed.count()));
}

TEST_F(ParentWatchTest, KeepsRunningWhenItsStarterIsNotTheBridgeService) {
    // Same steps with an unrelated name, so the name alone decides the outcome.
    auto [launcher, gui] = StartThrough("some-shell");
    launcher.Kill(SIGKILL);
    launcher.WaitForExit();

    // Here the timeout is the expected result: nullopt means the application outlived its launcher
    // for 2.5 seconds.
    const std::optional<int> code = WaitForGrandchild(gui, std::chrono::milliseconds(2500));
    EXPECT_FALSE(code.has_value()) << "ended with " << code.value_or(-1);
    ::kill(gui, SIGKILL);
    // The application is meant to be still running, so the test has to end and reap it itself.
    WaitForGrandchild(gui, std::chrono::seconds(5));
}

TEST(ParentProcessUtilitiesTest, FindsTheParentAndSeesItExit) {
    // The argument is the parent ID noted earlier, and it is matched against the actual parent.
    // The test's own pid, used at the end, is a live process but not the parent, so it must give
    // no result.
    const auto parent = Velloran::Gui::ParentProcessUtilities::GetParentProcess(::getppid());
    ASSERT_TRUE(parent.has_value());
    EXPECT_EQ(parent->Id(), ::getppid());
    EXPECT_FALSE(parent->Name().empty());
    EXPECT_FALSE(parent->HasExited());

    // A recorded ID that is no longer our parent gives none.
    EXPECT_FALSE(Velloran::Gui::ParentProcessUtilities::GetParentProcess(::getpid()).has_value());
}
