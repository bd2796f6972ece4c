#include "Velloran.CrashHandler/CrashReporter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

#include "Velloran.CrashHandler/CrashHandlerProgram.h"
#include "Velloran.CrashHandler/RecentLogReader.h"
#include "Velloran.CrashHandler/tests/CrashTestSupport.h"
#include "common/Utils.h"
#include "native/PlatformVersion.h"
#include "native/tests/support/TlsTestServer.h"

namespace {

using namespace Velloran;
using namespace Velloran::Testing;

constexpr const char* ApiPath = "/api/CrashReportsVelloran/AddLog";
constexpr const char* ApiKey = "TEST-KEY-0123456789abcdefghijklmn";  // 33 characters

// "yyyy-MM-ddTHH:mm:ss.fffZ" as a point in time.
std::optional<std::chrono::system_clock::time_point> ParseUtcMilliseconds(const std::string& text) {
    std::tm parts{};
    int milliseconds = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &parts.tm_year, &parts.tm_mon,
                    &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec,
                    &milliseconds) != 7) {
        return std::nullopt;
    }
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return std::chrono::system_clock::from_time_t(::timegm(&parts)) +
           std::chrono::milliseconds(milliseconds);
}

// Both network paths: the platform HTTP client (major 10) and the native helper (major 6).
class CrashReporterTest : public ::testing::TestWithParam<int> {
protected:
    // Creates an empty folder, since a numbered log left by another test would end up in LogFile.
    void SetUp() override {
        std::filesystem::remove_all(LogsDir());
        std::filesystem::create_directories(LogsDir());
    }

    bool Modern() const { return GetParam() >= PlatformVersion::ModernMajorVersion; }

    // Goes through the hex-of-Base64 argument, as a real start does, but with the test's endpoint
    // and key in place of the build's.
    int Run(const std::string& message, const std::string& endpoint) {
        return RunCrashHandler({Utils::ToHexBase64(message)},
                               CrashReportSettings{endpoint, ApiKey});
    }
    int Run(const std::string& message) { return Run(message, _server.Url(ApiPath)); }

    // The status line each path writes for a status.
    std::string StatusLine(int status, const std::string& name) const {
        return Modern() ? "HttpClient POST returned " + name
                        : "cURL POST returned HTTP code " + std::to_string(status);
    }

    // Members are built in this order and destroyed in reverse: the trust scope comes from the
    // server, so it must follow it, and the platform override covers both.
    PlatformVersion::ScopedOverride _platform{GetParam()};
    TlsTestServer _server;
    ScopedTrust _trust = _server.TrustScope();
};

INSTANTIATE_TEST_SUITE_P(Paths, CrashReporterTest, ::testing::Values(10, 6), [](const auto& info) {
    return info.param >= 10 ? std::string("HttpClient") : std::string("NativeHelper");
});

TEST_P(CrashReporterTest, PostsTheReportWithItsKeysInOrderAndTheApiHeaders) {
    WriteFile(LogsDir() / "1.log", "first line\r\nsecond line\r\n");
    const std::string message = "[abc] Program.cs:12 | Main:\r\nLỗi \"nặng\" <x> & 'y' + `z`";
    _server.SetRoute(ApiPath, RouteResponse{.Status = 200, .Body = "{\"id\":1}"});

    const auto before =
        std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    EXPECT_EQ(Run(message), 0);
    const auto after = std::chrono::system_clock::now();

    const auto requests = _server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.Method, "POST");
    EXPECT_EQ(request.Path, ApiPath);
    EXPECT_EQ(request.HeaderCount("Content-Type"), 1u);
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
    EXPECT_EQ(request.HeaderCount("x-api-key"), 1u);
    EXPECT_EQ(request.Header("x-api-key"), ApiKey);

    // Compact, ASCII-only JSON (the conservative escaping).
    EXPECT_TRUE(request.Body.starts_with("{\"LogFile\":\"")) << request.Body;
    for (char c : request.Body)
        EXPECT_TRUE(c >= 0x20 && c < 0x7F) << request.Body;
    EXPECT_NE(request.Body.find("\\u0022n\\u1EB7ng\\u0022"), std::string::npos);

    const auto report = nlohmann::ordered_json::parse(request.Body);
    std::vector<std::string> keys;
    for (const auto& item : report.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"LogFile", "Timestamp", "OsVersion", "Message"}));
    EXPECT_EQ(report["LogFile"], "--- RECENT LOG CONTENT ---\nfirst line\nsecond line\n");
    EXPECT_EQ(report["OsVersion"], PlatformVersion::Description());
    EXPECT_EQ(report["Message"], message);
    const std::string timestamp = report["Timestamp"];
    EXPECT_TRUE(
        std::regex_match(timestamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << timestamp;
    const auto stamped = ParseUtcMilliseconds(timestamp);
    ASSERT_TRUE(stamped) << timestamp;
    EXPECT_LE(before, *stamped) << timestamp << " is before the run";
    EXPECT_LE(*stamped, after) << timestamp << " is after the run";

    EXPECT_EQ(CrashLogMessages(),
              (std::vector<std::string>{StatusLine(200, "OK"), "API response: OK"}));
    EXPECT_EQ(ReadFile(CrashLogPath()).find(ApiKey), std::string::npos);
}

// "updater" is no number, so NewestNumberedLog finds nothing and the reader returns "" without
// even the heading.
TEST_P(CrashReporterTest, WithoutAServiceLogTheReportCarriesAnEmptyLogFile) {
    WriteFile(LogsDir() / "updater.log", "updater\r\n");
    EXPECT_EQ(Run("boom"), 0);
    const auto requests = _server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(requests[0].Body)["LogFile"], "");
}

TEST_P(CrashReporterTest, TheResponseLineOnlyTellsWhetherTheApiAnsweredWithText) {
    struct Case {
        int Status;
        std::string Body;
        std::string Name;
        std::string Response;
    };
    // Status and text vary independently: a 500 with a body gives "OK", while a 201 with only
    // white space counts as empty.
    const Case cases[] = {
        {500, "{\"error\":\"oops\"}", "InternalServerError", "API response: OK"},
        {200, "", "OK", "API response: <empty>"},
        {201, " \r\n\t", "Created", "API response: <empty>"},
        {404, "not here", "NotFound", "API response: OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Status);
        _server.SetRoute(ApiPath, RouteResponse{.Status = c.Status, .Body = c.Body});
        EXPECT_EQ(Run("boom"), 0);
        EXPECT_EQ(CrashLogMessages(),
                  (std::vector<std::string>{StatusLine(c.Status, c.Name), c.Response}));
    }
}

// One recorded request for ApiPath shows that /echo was not called; the 302 itself is logged as
// the answer.
TEST_P(CrashReporterTest, ARedirectIsNotFollowedSoTheKeyStaysWithTheApi) {
    _server.SetRoute(ApiPath, RouteResponse{.Status = 302,
                                            .Body = "moved",
                                            .Headers = {{"Location", _server.Url("/echo")}}});
    EXPECT_EQ(Run("boom"), 0);
    const auto requests = _server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Path, ApiPath);
    EXPECT_EQ(CrashLogMessages(),
              (std::vector<std::string>{StatusLine(302, "Found"), "API response: OK"}));
}

// Nothing is expected to listen on port 1. The HTTP client path throws and returns before
// LogApiResponse, leaving one line; the native path keeps status 0 and its zero-filled buffer,
// leaving two.
TEST_P(CrashReporterTest, WithoutAServerTheFailureIsLoggedAndTheExitCodeStaysZero) {
    EXPECT_EQ(Run("boom", "https://127.0.0.1:1" + std::string(ApiPath)), 0);
    const auto messages = CrashLogMessages();
    if (Modern()) {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(messages[0].starts_with("Failed to POST crash report:\r\nHttpRequestException"))
            << messages[0];
    } else {
        EXPECT_EQ(messages, (std::vector<std::string>{"cURL POST returned HTTP code 0",
                                                      "API response: <empty>"}));
    }
}

// The connection must fail before a request is sent, so that neither the report nor the key
// reaches the server, and both paths log the failure.
TEST_P(CrashReporterTest, AnUntrustedServerGetsNoReport) {
    EXPECT_EQ(Run("boom", _server.UntrustedUrl(ApiPath)), 0);
    const auto messages = CrashLogMessages();
    ASSERT_FALSE(messages.empty());
    if (Modern())
        EXPECT_NE(messages[0].find("HttpRequestException (Tls)"), std::string::npos);
    else
        EXPECT_EQ(messages[0], "cURL POST returned HTTP code 0");
    EXPECT_TRUE(_server.Requests().empty());
}

// Has no platform override, so the system running it must be one for which UsesHttpClient is true.
TEST(CrashReporterTimeout, TheHttpClientGivesUpAfterTenSeconds) {
    std::filesystem::create_directories(LogsDir());
    TlsTestServer server;
    auto trust = server.TrustScope();
    // The 15-second delay outlasts the 10-second HttpClientTimeout, so the client gives up first.
    server.SetRoute(ApiPath, RouteResponse{.Body = "late", .DelayMs = 15'000});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(RunCrashHandler({Utils::ToHexBase64("boom")},
                              CrashReportSettings{server.Url(ApiPath), ApiKey}),
              0);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    const auto messages = CrashLogMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("HttpRequestException (Timeout)"), std::string::npos) << messages[0];
    EXPECT_GE(seconds, 9);
}

TEST(CrashReporterText, BlankMeansEmptyOrWhiteSpaceOnly) {
    EXPECT_TRUE(CrashReporter::IsBlank(""));
    // C2 A0 is U+00A0 and E3 80 80 is U+3000, so this also covers two- and three-byte decoding.
    EXPECT_TRUE(CrashReporter::IsBlank(" \t\r\n\xC2\xA0\xE3\x80\x80"));
    EXPECT_FALSE(CrashReporter::IsBlank(" x "));
    EXPECT_FALSE(CrashReporter::IsBlank("\xE1\xBB\x97"));
}

TEST(CrashReporterText, TimestampsAreUtcWithMilliseconds) {
    using namespace std::chrono;
    const auto time = system_clock::time_point(seconds(1'700'000'000) + milliseconds(7));
    EXPECT_EQ(CrashReporter::FormatTimestamp(time), "2023-11-14T22:13:20.007Z");
}

}  // namespace

namespace {

// A plain file in the folder's place makes the log fail; CrashLog swallows that, and the log
// reader returns "" for a path that is no folder, so the request still goes out.
TEST(CrashReporterLog, ALogThatCannotBeWrittenDoesNotStopTheReport) {
    using namespace Velloran;
    using namespace Velloran::Testing;
    std::filesystem::remove_all(LogsDir());
    WriteFile(LogsDir(), "a file where the log folder should be");
    TlsTestServer server;
    auto trust = server.TrustScope();
    EXPECT_EQ(RunCrashHandler({Utils::ToHexBase64("boom")},
                              CrashReportSettings{server.Url(ApiPath), ApiKey}),
              0);
    EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
