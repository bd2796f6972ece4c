// The sign request through the built service: with a fake signing application in a program
// folder of its own, and with the real one (offscreen, no user) for the process contract.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "SignSession.h"
#include "common/Process.h"
#include "tests/support/TestSupport.h"

namespace Velloran::Daemon::Testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Velloran::Testing::BinDir;
using Velloran::Testing::ScopedEnv;
using Velloran::Testing::TempDir;
using Velloran::Testing::WriteExecutable;
using Velloran::Testing::WriteFile;

fs::path ExchangeFolder() {
    return fs::canonical(fs::path(std::getenv("XDG_CACHE_HOME")) / "Velloran");
}

TEST(SignService, ApplicationIsTheServicesOwnChildWithThePathsAsArguments) {
    ProgramFolder folder{ProgramFolder::CrashReporter::None};
    // Prints where its input comes from (never the service's message pipe), the name of
    // its parent's executable (what its parent watch looks at) and its arguments, then ends
    // with a code of its own.
    WriteExecutable(folder.Path() / "Velloran.GUI",
                    "#!/bin/sh\n"
                    "printf 'stdin=%s\\r\\n' \"$(readlink /proc/$$/fd/0)\"\n"
                    "printf 'parent=%s\\r\\n' \"$(basename \"$(readlink /proc/$PPID/exe)\")\"\n"
                    "for a in \"$@\"; do printf '%s\\r\\n' \"$a\"; done\n"
                    "exit 5\n");
    SignSession service(folder.Daemon());
    const std::string pdf = service.Upload("%PDF-1.7\n", "hợp đồng.pdf");
    const std::string image = service.Upload("\x89PNG\r\n", "chu ky.png");

    const auto reply = service.Sign({{"pdfFileName", pdf}, {"signatureImageFileName", image}});
    EXPECT_EQ(reply["action"], 3);
    EXPECT_EQ(reply["errorCode"], 0);
    const auto data = nlohmann::json::parse(reply["data"].get<std::string>());
    EXPECT_EQ(data["exitCode"], 5);
    EXPECT_EQ(data["output"], "stdin=/dev/null\r\nparent=Velloran.Daemon\r\n" +
                                  (ExchangeFolder() / pdf).string() + "\r\n--sig\r\n" +
                                  (ExchangeFolder() / image).string() + "\r\n");
    EXPECT_EQ(service.Request(0, std::nullopt)["data"], "Pong");
    service.CloseInput();
    EXPECT_EQ(service.WaitForExit(), 0);
}

TEST(SignService, RefusedNameIsAnErrorReplyAndTheServiceGoesOn) {
    ProgramFolder folder{ProgramFolder::CrashReporter::None};
    WriteExecutable(folder.Path() / "Velloran.GUI",
                    "#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n");
    SignSession service(folder.Daemon());
    const auto reply = service.Sign({{"pdfFileName", "../../../etc/passwd"}});
    EXPECT_EQ(reply["action"], 3);
    EXPECT_EQ(reply["errorCode"], 2);
    EXPECT_EQ(reply["errorMessage"], "File ../../../etc/passwd does not exist");
    EXPECT_FALSE(reply.contains("data"));
    EXPECT_FALSE(fs::exists(folder.Path() / "started"));

    const auto missing = service.Sign(nlohmann::json::object());
    EXPECT_EQ(missing["errorCode"], 2);
    EXPECT_EQ(missing["errorMessage"], "Value cannot be null. (Parameter 'pdfFileName')");

    EXPECT_EQ(service.Request(0, std::nullopt)["data"], "Pong");
}

TEST(SignService, MissingApplicationIsAnErrorReply) {
    ProgramFolder folder{ProgramFolder::CrashReporter::None};
    SignSession service(folder.Daemon());
    const std::string pdf = service.Upload("%PDF-1.7\n", "a.pdf");
    const auto reply = service.Sign({{"pdfFileName", pdf}});
    EXPECT_EQ(reply["errorCode"], 2);
    EXPECT_NE(reply["errorMessage"].get<std::string>().find("No such file or directory"),
              std::string::npos)
        << reply.dump();
}

// The real signing application, offscreen: nobody answers its windows.
class RealApplication : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(BinDir() / "Velloran.GUI"))
            GTEST_SKIP() << "Velloran.GUI is not built";
    }
    ScopedEnv _offscreen{"QT_QPA_PLATFORM", "offscreen"};
};

TEST_F(RealApplication, KillingTheServiceEndsTheWaitingApplicationWithCodeOne) {
    // Orphans come to this process, so the application's exit code can be read.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    SignSession service(BinDir() / "Velloran.Daemon");
    const std::string pdf = service.Upload(MinimalPdf(), "contract.pdf");
    service.WriteFrame(
        nlohmann::json{{"action", 3}, {"data", nlohmann::json{{"pdfFileName", pdf}}.dump()}}
            .dump());

    const pid_t servicePid = service.Pid();
    const auto application = WaitForChild(servicePid, "Velloran.GUI", 20s);
    ASSERT_TRUE(application) << "the service started no Velloran.GUI";
    // It takes its parent and starts its watch before any window exists.
    ASSERT_TRUE(WaitUntilWatching(*application, servicePid, 20s))
        << "the application never started watching the service";
    ASSERT_FALSE(WaitForChildExit(*application, 0ms)) << "the application ended by itself";

    service.Kill();
    const auto killedAt = std::chrono::steady_clock::now();
    const auto code = WaitForChildExit(*application, 10s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - killedAt);
    if (!code)
        ::kill(*application, SIGKILL);
    ASSERT_TRUE(code) << "the application outlived the service";
    EXPECT_EQ(*code, 1);
    // The watch polls once a second; a slow machine gets some slack.
    EXPECT_LT(took, 5s);
    std::printf("application ended %lld ms after the service was killed\n",
                static_cast<long long>(took.count()));
}

// True once a running instance has set up its activation socket.
bool InstanceIsUp() {
    for (const fs::path& dir :
         {fs::path(std::getenv("XDG_RUNTIME_DIR")),
          fs::path(std::getenv("TMPDIR")) / ("Velloran-" + std::to_string(::getuid()))}) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dir, error)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("Velloran.GUI") && name.ends_with(".socket"))
                return true;
        }
    }
    return false;
}

TEST_F(RealApplication, SecondInstanceIsAnsweredWithCodeTwo) {
    const TempDir documents("documents");
    WriteFile(documents / "first.pdf", MinimalPdf());
    ProcessStartInfo start;
    start.Argv = {(BinDir() / "Velloran.GUI").string(), (documents / "first.pdf").string()};
    start.Stderr = StdStream::Inherit;
    Process first = Process::Start(start);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!InstanceIsUp() && std::chrono::steady_clock::now() < deadline && !first.WaitForExit(0))
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(InstanceIsUp()) << "the first instance did not come up";

    SignSession service(BinDir() / "Velloran.Daemon");
    const std::string pdf = service.Upload(MinimalPdf(), "second.pdf");
    const auto reply = service.Sign({{"pdfFileName", pdf}});
    first.Kill(SIGKILL);
    first.WaitForExit(-1);
    ASSERT_EQ(reply["errorCode"], 0) << reply.dump();
    EXPECT_EQ(
        nlohmann::json::parse(reply["data"].get<std::string>()),
        (nlohmann::json{{"exitCode", 2}, {"output", "Another instance is already running.\r\n"}}));
}

// Pages tell a missing upload from the application's own answer.
TEST_F(RealApplication, MissingUploadIsAnsweredByTheApplicationWithCodeFour) {
    SignSession service(BinDir() / "Velloran.Daemon");
    const auto reply = service.Sign({{"pdfFileName", "NOTUPLOADED00000_.pdf"}});
    ASSERT_EQ(reply["errorCode"], 0) << reply.dump();
    EXPECT_EQ(nlohmann::json::parse(reply["data"].get<std::string>()),
              (nlohmann::json{{"exitCode", 4}, {"output", "File does not exist.\r\n"}}));
    // A name outside the folder still starts nothing.
    EXPECT_EQ(service.Sign({{"pdfFileName", "../NOTUPLOADED00000_.pdf"}})["errorCode"], 2);
}

// Started without the service, the application makes the folder it writes the signed
// file to, privately, and never empties it.
TEST_F(RealApplication, StartWithoutTheServiceMakesTheExchangeFolder) {
    const TempDir runtime("runtime");
    // A fresh account: not even the cache folder above it exists yet.
    const ScopedEnv env("XDG_CACHE_HOME", (runtime / "cache").string());
    const fs::path folder = runtime / "cache" / "Velloran";
    ASSERT_FALSE(fs::exists(runtime / "cache"));
    const auto first = Velloran::Testing::RunProcess(
        {(BinDir() / "Velloran.GUI").string(), (runtime / "absent.pdf").string()});
    EXPECT_EQ(first.ExitCode, 4) << first.Stdout;
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(folder)));
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    WriteFile(folder / "KEEPKEEPKEEPKEEP_.pdf", "%PDF");
    ::chmod(folder.c_str(), 0750);
    Velloran::Testing::RunProcess(
        {(BinDir() / "Velloran.GUI").string(), (runtime / "absent.pdf").string()});
    EXPECT_TRUE(fs::exists(folder / "KEEPKEEPKEEPKEEP_.pdf"));
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

}  // namespace
}  // namespace Velloran::Daemon::Testing
