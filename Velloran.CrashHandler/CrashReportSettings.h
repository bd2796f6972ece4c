#pragma once
#include <string>

namespace Velloran {

// Where crash reports go and the key that admits them.
struct CrashReportSettings {
    // Full endpoint URL: "https://" + host + "/api/CrashReportsVelloran/AddLog".
    std::string Endpoint;
    // Sent only in the "x-api-key" header; never logged.
    std::string ApiKey;

    static std::string EndpointForHost(const std::string& host) {
        return "https://" + host + "/api/CrashReportsVelloran/AddLog";
    }
    // The values this build was configured with (CMake cache variables
    // VELLORAN_CRASH_API_HOST and VELLORAN_CRASH_API_KEY).
    static CrashReportSettings FromBuild();
};

}  // namespace Velloran
