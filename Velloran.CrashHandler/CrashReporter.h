#pragma once
#include <chrono>
#include <future>
#include <string>
#include <string_view>

#include "Velloran.CrashHandler/CrashReportSettings.h"

namespace Velloran {

// Builds one crash report and makes one attempt to post it; the outcome is logged only.
class CrashReporter {
public:
    explicit CrashReporter(CrashReportSettings settings) : _settings(std::move(settings)) {}

    // Posts on a worker thread; the future never carries a failure.
    std::future<void> PostCrashInfoAsync(std::string message) const;

    // The report as compact JSON: "LogFile", "Timestamp", "OsVersion", "Message", in order.
    static std::string BuildReport(std::string_view logFile, std::string_view timestamp,
                                   std::string_view osVersion, std::string_view message);
    // UTC time as yyyy-MM-ddTHH:mm:ss.fffZ.
    static std::string FormatTimestamp(std::chrono::system_clock::time_point time);
    // True for "" and text of white space only.
    static bool IsBlank(std::string_view text);

private:
    void PostCrashInfo(const std::string& message) const;
    void PostWithHttpClient(const std::string& report) const;
    void PostWithNativeHelper(const std::string& report) const;

    CrashReportSettings _settings;
};

}  // namespace Velloran
