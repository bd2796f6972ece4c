// The whole chain: the real bridge service dies of a malformed message, starts the real
// crash reporter beside it, and the report reaches the (test) crash-report API.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Velloran.CrashHandler/tests/CrashTestSupport.h"
#include "native/tests/support/TlsTestServer.h"

namespace {

using namespace Velloran::Testing;

std::string Frame(std::string_view body) {
    std::string frame;
    const auto length = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    return frame + std::string(body);
}

TEST(CrashChain, AServiceCrashReachesTheApiWithTheServiceLogTail) {
    TlsTestServer server({.Hosts = {VELLORAN_TEST_CRASH_API_HOST}, .Proxy = true});
    const auto service =
        RunProcess({(BinDir() / "Velloran.Daemon").string(), "chrome-extension://abcdefgh/"},
                   Frame("null"), 30, server.TrustEnv());
    EXPECT_EQ(service.ExitCode, 1);

    // The crash reporter outlives the service; its report arrives a little later.
    const auto requests = server.WaitForRequests(1, 30);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Path, "/api/CrashReportsVelloran/AddLog");
    EXPECT_EQ(requests[0].Header("x-api-key"), VELLORAN_TEST_CRASH_API_KEY);
    const auto report = nlohmann::json::parse(requests[0].Body);
    const std::string message = report["Message"];
    EXPECT_NE(message.find(" | CurrentDomain_UnhandledException:\r\n"), std::string::npos)
        << message;
    EXPECT_NE(message.find("Failed to deserialize message."), std::string::npos) << message;
    const std::string log = report["LogFile"];
    EXPECT_TRUE(log.starts_with("--- RECENT LOG CONTENT ---\n")) << log;
    EXPECT_NE(log.find("[Exception] "), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to deserialize message."), std::string::npos) << log;
    EXPECT_EQ(log.find('\r'), std::string::npos);
}

// A listener's failure is logged with the stack where it was thrown; when the service then
// dies, that log line and the crash's own stack reach the API. A log entry stays one line,
// its line breaks written as \u000A, so no text in it can pass for another entry.
TEST(CrashChain, TheReportCarriesTheStacksOfTheListenerFailureAndOfTheCrash) {
    TlsTestServer server({.Hosts = {VELLORAN_TEST_CRASH_API_HOST}, .Proxy = true});
    const std::string chunkBeforeMetadata = R"({"action":1,"data":"{\"action\":1}"})";
    const auto service =
        RunProcess({(BinDir() / "Velloran.Daemon").string(), "chrome-extension://abcdefgh/"},
                   Frame(chunkBeforeMetadata) + Frame("null"), 30, server.TrustEnv());
    EXPECT_EQ(service.ExitCode, 1);
    EXPECT_NE(service.Stdout.find("Metadata must be received before chunks"), std::string::npos);

    const auto requests = server.WaitForRequests(1, 30);
    ASSERT_EQ(requests.size(), 1u);
    const auto report = nlohmann::json::parse(requests[0].Body);
    const std::string log = report["LogFile"];
    const size_t listenerFailure = log.find(
        "[Exception] std::logic_error: Metadata must be received before chunks\\u000A   at ");
    ASSERT_NE(listenerFailure, std::string::npos) << log;
    const size_t frame = log.find(
        "\\u000A   at Velloran::Daemon::ReceiveFileListener::ProcessAsync(", listenerFailure);
    ASSERT_NE(frame, std::string::npos) << log;
    EXPECT_NE(log.find("ReceiveFileListener.cpp:", frame), std::string::npos) << log;

    const std::string message = report["Message"];
    EXPECT_NE(message.find("Failed to deserialize message.\n   at Velloran::Daemon::"),
              std::string::npos)
        << message;
    EXPECT_LE(message.size(), 40u * 1024 + 16);
}

}  // namespace
