// Failures nobody handled, on any thread, end the process with their text and the code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "Velloran.GUI/UnhandledFailure.h"
#include "tests/support/TestSupport.h"

using Velloran::Gui::UnhandledFailure;

namespace {

class DiskFull : public std::runtime_error {
public:
    DiskFull() : std::runtime_error("no space left for the page") {}
};

// Inside the death test's child: standard output into the file, then the failure.
[[noreturn]] void FailWithOutputIn(const std::string& file, void (*fail)()) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    UnhandledFailure::Install();
    fail();
    std::_Exit(0);  // not reached when the failure ends the process
}

void ThrowOnWorkerThread() {
    std::thread([] { throw DiskFull(); }).join();
}

// Nothing above may catch it (the test framework would), as on the program's own main
// thread.
void Throw() {
    throw DiskFull();
}

void ThrowOnThisThread() noexcept {
    Throw();
}

void TerminateWithoutException() {
    std::terminate();
}

}  // namespace

TEST(UnhandledFailureTest, FailureOnAnyThreadWritesItsTextAndEndsWithTheLargestCode) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must share our folders
    Velloran::Testing::TempDir dir("failure");
    const struct {
        const char* Name;
        void (*Fail)();
        const char* Expected;
    } cases[] = {
        {"worker thread", &ThrowOnWorkerThread, "DiskFull: no space left for the page"},
        {"main thread", &ThrowOnThisThread, "DiskFull: no space left for the page"},
        {"std::terminate", &TerminateWithoutException, "std::terminate called"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string out = (dir / "stdout").string();
        EXPECT_EXIT(FailWithOutputIn(out, c.Fail),
                    ::testing::ExitedWithCode(Velloran::Gui::ExitCodeUnhandledFailure & 0xFF), "");
        const std::string text = Velloran::Testing::ReadFile(out);
        EXPECT_NE(text.find(c.Expected), std::string::npos) << text;
        EXPECT_NE(text.find("\r\n   at "), std::string::npos) << "a stack follows: " << text;
    }
}

TEST(UnhandledFailureTest, DescriptionNamesTypeAndMessage) {
    const std::string text =
        UnhandledFailure::Describe(std::make_exception_ptr(std::out_of_range("page 9")), "");
    EXPECT_EQ(text, "std::out_of_range: page 9\n");
}
