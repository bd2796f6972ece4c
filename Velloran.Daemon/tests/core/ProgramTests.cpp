#include <gtest/gtest.h>

#include <thread>

#include "Program/Program.h"

namespace Velloran::Daemon {
namespace {

TEST(UnhandledFailureDeathTest, FailureOnAnotherThreadEndsWithExitCodeOne) {
    // No crash reporter beside the test binary: the report fails, the exit code stays 1.
    EXPECT_EXIT(
        {
            Program::InstallUnhandledFailureHandler();
            std::thread([] { throw std::runtime_error("worker failed"); }).join();
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(ProgramMainAsync, MissingConnectionIsAFailure) {
    Program::ActiveConnection.reset();
    EXPECT_THROW(Program::MainAsync({}, {}), std::runtime_error);
}

}  // namespace
}  // namespace Velloran::Daemon
