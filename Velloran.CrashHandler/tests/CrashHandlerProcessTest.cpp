// The real Velloran.CrashHandler program, as the bridge service starts it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Velloran.CrashHandler/CrashReportSettings.h"
#include "Velloran.CrashHandler/tests/CrashTestSupport.h"
#include "common/Utils.h"
#include "native/tests/support/TlsTestServer.h"

namespace {

using namespace Velloran;
using namespace Velloran::Testing;

std::string Program() {
    return (BinDir() / "Velloran.CrashHandler").string();
}

// RunCrashHandler returns before CrashLog::Start when it has no argument, so the first run must
// not create the log folder and the second must not clear an older log.
TEST(CrashHandlerProcess, WithoutAnArgumentItExitsWithOneAndLeavesTheLogAlone) {
    std::filesystem::remove_all(LogsDir());
    EXPECT_EQ(RunProcess({Program()}).ExitCode, 1);
    EXPECT_FALSE(std::filesystem::exists(LogsDir()));

    std::filesystem::create_directories(LogsDir());
    WriteFile(CrashLogPath(), "previous run\r\n");
    EXPECT_EQ(RunProcess({Program()}).ExitCode, 1);
    EXPECT_EQ(ReadFile(CrashLogPath()), "previous run\r\n");
}

// The log is started before decoding, so the failure leaves one line there, while the early return
// keeps CrashReporter from being reached.
TEST(CrashHandlerProcess, AnArgumentThatDoesNotDecodePostsNothing) {
    TlsTestServer server({.Hosts = {VELLORAN_TEST_CRASH_API_HOST}, .Proxy = true});
    const auto result = RunProcess({Program(), "NOT-HEX"}, {}, 30, server.TrustEnv());
    EXPECT_EQ(result.ExitCode, 1);
    const auto messages = CrashLogMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("Invalid crash report argument: ")) << messages[0];
    // The proxied server would have seen a POST, had one been made.
    EXPECT_TRUE(server.Requests().empty());
}

TEST(CrashHandlerProcess, PostsToTheBuiltInApiWithTheBuiltInKey) {
    std::filesystem::create_directories(LogsDir());
    // The "\r\n" here must come back as "\n" in LogFile, while the one in the crash text must
    // survive in Message.
    WriteFile(LogsDir() / "1.log", "[Info] service started\r\n");
    // Must be gone afterwards: the first entry checked below is the one for a newly created file.
    WriteFile(CrashLogPath(), "previous run\r\n");
    // The built-in host is reached through a proxy that ends at the test server.
    TlsTestServer server({.Hosts = {VELLORAN_TEST_CRASH_API_HOST}, .Proxy = true});
    const std::string crash = "[abc] Worker.cpp:7 | Run:\r\nstd::runtime_error: Lỗi";

    // Only the first argument is read, so the extra one must change nothing.
    const auto result =
        RunProcess({Program(), Utils::ToHexBase64(crash), "ignored"}, {}, 30, server.TrustEnv());
    EXPECT_EQ(result.ExitCode, 0) << result.Stderr;

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Path, "/api/CrashReportsVelloran/AddLog");
    EXPECT_EQ(requests[0].Header("Host"), VELLORAN_TEST_CRASH_API_HOST);
    EXPECT_EQ(requests[0].Header("x-api-key"), VELLORAN_TEST_CRASH_API_KEY);
    const auto report = nlohmann::json::parse(requests[0].Body);
    EXPECT_EQ(report["Message"], crash);
    EXPECT_EQ(report["LogFile"], "--- RECENT LOG CONTENT ---\n[Info] service started\n");

    const auto entries = CrashLogEntries();
    ASSERT_FALSE(entries.empty());
    EXPECT_TRUE(entries[0].ends_with("} Log file created.")) << entries[0];
    // No route is set for the path, so the server answers NotFound; the exit code is still 0, and
    // "OK" says only that the answer had text.
    EXPECT_EQ(CrashLogMessages(),
              (std::vector<std::string>{"HttpClient POST returned NotFound", "API response: OK"}));
    // Every line also goes to standard error; the key goes nowhere but the header.
    EXPECT_NE(result.Stderr.find("HttpClient POST returned NotFound"), std::string::npos);
    EXPECT_EQ(ReadFile(CrashLogPath()).find(VELLORAN_TEST_CRASH_API_KEY), std::string::npos);
    EXPECT_EQ(result.Stderr.find(VELLORAN_TEST_CRASH_API_KEY), std::string::npos);
}

}  // namespace
