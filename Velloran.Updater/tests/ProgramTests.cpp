// The real executable, built twice for the tests: as a development build, and as a release
// whose update host is a closed loopback port.
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace Velloran::Testing;

namespace {

fs::path TestProgram(const char* name) {
    return fs::path(VELLORAN_UPDATER_TEST_PROGRAMS) / name;
}

std::string LogOf(const TempDir& data) {
    return ReadFile(data / "Velloran" / "Logs" / "updater.log");
}

std::vector<std::string> Env(const TempDir& home) {
    return {"HOME=" + home.Path().string(),
            "XDG_DATA_HOME=" + home.Path().string(),
            "XDG_RUNTIME_DIR=" + home.Path().string(),
            "QT_QPA_PLATFORM=offscreen",
            "no_proxy=127.0.0.1",
            "NO_PROXY=127.0.0.1"};
}

TEST(UpdaterProgram, DevelopmentBuildOnlyClearsItsLog) {
    TempDir home;
    const auto result =
        RunProcess({TestProgram("Velloran.Updater.DevBuild").string()}, {}, 30, Env(home));
    EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
    const std::string log = LogOf(home);
    EXPECT_EQ(log.find("\r\n"), log.size() - 2) << log;  // exactly one line
    EXPECT_NE(log.find("} Log file created."), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(home / "Velloran" / "update_state.json"));
}

TEST(UpdaterProgram, UnreachableServerEndsTheRunWithExitCode0) {
    TempDir home;
    const auto result =
        RunProcess({TestProgram("Velloran.Updater.Loopback").string()}, {}, 30, Env(home));
    EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
    const std::string log = LogOf(home);
    EXPECT_NE(log.find("HttpRequestException"), std::string::npos) << log;
    EXPECT_NE(log.find("127.0.0.1:1/mirelta/versions.json"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(home / "Velloran" / "update_state.json"));
}

}  // namespace
