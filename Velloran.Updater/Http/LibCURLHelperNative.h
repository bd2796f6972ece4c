#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Velloran::Updater {

// The updater's bindings to the native libcurl helper: own the response buffer, the
// initial out values and the decoding. None throws on an HTTP or transfer failure.
class LibCURLHelperNative {
public:
    static constexpr int32_t ResponseBufferSize = 5 * 1024 * 1024;

    // Body decoded as UTF-8 up to its first NUL (ill-formed bytes become U+FFFD); empty
    // when nothing came. code: the HTTP status, 0 without an answer.
    static std::string Get(const std::string& url, const std::vector<std::string>& headers,
                           int32_t& code);
    // libcurl's result; code stays 0 unless an answer came.
    static int32_t DownloadFile(const std::string& url, const std::string& filePath,
                                const std::vector<std::string>& headers, int32_t& code);
    // libcurl's result; code 0 and contentLength -1 unless an answer came.
    static int32_t Head(const std::string& url, const std::vector<std::string>& headers,
                        int32_t& code, int64_t& contentLength);
};

}  // namespace Velloran::Updater
