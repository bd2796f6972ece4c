/*
 * Turns a crash message into a JSON report with the recent service log, a UTC timestamp and the
 * system description, then makes one blocking POST on a worker thread. PostCrashInfo picks one of
 * two transports by platform and is the last stop for exceptions, so callers learn of a failure
 * only from the crash log. Both transports log a status line first and then pass the answer's text
 * to LogApiResponse, which notes just whether there was any.
 */
#include "Velloran.CrashHandler/CrashReporter.h"

#include <cstdint>
#include <ctime>
#include <exception>

#include "Velloran.CrashHandler/CrashLog.h"
#include "Velloran.CrashHandler/JsonText.h"
#include "Velloran.CrashHandler/LibCURLHelperNative.h"
#include "Velloran.CrashHandler/RecentLogReader.h"
#include "native/HttpClient.h"
#include "native/HttpStatusNames.h"
#include "native/PlatformVersion.h"

namespace Velloran {

namespace {

constexpr std::chrono::seconds HttpClientTimeout{10};

// The answer's text stays out of the log; "OK" means that it holds something besides white space,
// whatever the HTTP status was.
void LogApiResponse(const std::string& text) {
    CrashLog::Write("API response: " +
                    std::string(CrashReporter::IsBlank(text) ? "<empty>" : "OK"));
}

// Decodes one code point of UTF-8 (already well-formed) at text[i], advancing i.
uint32_t NextCodePoint(std::string_view text, size_t& i) {
    const auto lead = static_cast<uint8_t>(text[i]);
    // The lead byte gives the length: C2 A0 has length 2, so 0xC2 & 0x1F is 2 and (2 << 6) | 0x20
    // yields 0xA0.
    const int length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    uint32_t value = length == 1 ? lead : lead & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
    for (int k = 1; k < length && i + k < text.size(); ++k)
        value = (value << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    i += static_cast<size_t>(length);
    return value;
}

bool IsWhiteSpace(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

bool CrashReporter::IsBlank(std::string_view text) {
    for (size_t i = 0; i < text.size();)
        if (!IsWhiteSpace(NextCodePoint(text, i)))
            return false;
    return true;
}

std::string CrashReporter::FormatTimestamp(std::chrono::system_clock::time_point time) {
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // Rounds down rather than toward zero, so that the fraction stays within 0 to 999 before 1970:
    // -1 ms gives second -1 and fraction 999.
    const std::time_t seconds = static_cast<std::time_t>(
        milliseconds >= 0 ? milliseconds / 1000 : (milliseconds - 999) / 1000);
    const int fraction = static_cast<int>(milliseconds - static_cast<int64_t>(seconds) * 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
    return text;
}

std::string CrashReporter::BuildReport(std::string_view logFile, std::string_view timestamp,
                                       std::string_view osVersion, std::string_view message) {
    return "{\"LogFile\":" + JsonText::Quote(logFile) +
           ",\"Timestamp\":" + JsonText::Quote(timestamp) +
           ",\"OsVersion\":" + JsonText::Quote(osVersion) +
           ",\"Message\":" + JsonText::Quote(message) + "}";
}

// std::launch::async makes the post start on its own thread; a deferred task would not start
// before the wait.
std::future<void> CrashReporter::PostCrashInfoAsync(std::string message) const {
    // The worker keeps its own copy, so the future may outlive this reporter.
    return std::async(std::launch::async, [reporter = *this, message = std::move(message)] {
        reporter.PostCrashInfo(message);
    });
}

void CrashReporter::PostCrashInfo(const std::string& message) const {
    try {
        // Built inside the try, since gathering the parts may throw too; a missing service log
        // merely yields an empty LogFile.
        const std::string report = BuildReport(RecentLogReader::ReadRecentLogContent(),
                                               FormatTimestamp(std::chrono::system_clock::now()),
                                               PlatformVersion::Description(), message);
        if (PlatformVersion::UsesHttpClient())
            PostWithHttpClient(report);
        else
            PostWithNativeHelper(report);
    } catch (const std::exception& error) {
        CrashLog::Write(std::string("Failed to POST crash report:\r\n") + error.what());
    } catch (...) {
        CrashLog::Write("Failed to POST crash report:\r\nunknown failure");
    }
}

void CrashReporter::PostWithHttpClient(const std::string& report) const {
    std::string text;
    try {
        HttpClient client;
        client.SetTimeout(HttpClientTimeout);
        client.SetFollowRedirects(false);  // the key must not travel to another host
        client.SetDefaultHeader("x-api-key", _settings.ApiKey);
        const HttpResponse response = client.Post(_settings.Endpoint, report, "application/json");
        CrashLog::Write("HttpClient POST returned " + HttpStatusName(response.StatusCode));
        text = response.BodyText();
    } catch (const HttpRequestException& error) {
        CrashLog::Write("Failed to POST crash report:\r\n" + error.FullText());
        return;
    } catch (const std::exception& error) {
        CrashLog::Write(std::string("Failed to POST crash report:\r\n") + error.what());
        return;
    }
    // Reached only after an answer; the handlers above return, so a failed POST leaves a single
    // line in the log.
    LogApiResponse(text);
}

// Has no handlers of its own: what it throws is logged by PostCrashInfo. A POST without an answer
// is not an exception here but status 0 with empty text, and both lines are still written.
void CrashReporter::PostWithNativeHelper(const std::string& report) const {
    int32_t status = 0;
    const std::string text = LibCURLHelperNative::Post(
        _settings.Endpoint, report,
        {"Content-Type: application/json", "x-api-key: " + _settings.ApiKey}, status);
    CrashLog::Write("cURL POST returned HTTP code " + std::to_string(status));
    LogApiResponse(text);
}

}  // namespace Velloran
