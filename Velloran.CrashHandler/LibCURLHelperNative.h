#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Velloran {

// The crash reporter's binding to the native POST export.
class LibCURLHelperNative {
public:
    static constexpr int32_t ResponseBufferSize = 5 * 1024 * 1024;

    // Blocking POST of `body` (UTF-8 text without NUL) with the given "Name: value" lines.
    // status receives the HTTP status, 0 when no answer came; returns the answer's text up
    // to its first NUL byte (cut to ResponseBufferSize - 1 bytes, ill-formed UTF-8 as U+FFFD).
    static std::string Post(std::string_view url, std::string_view body,
                            const std::vector<std::string>& headerLines, int32_t& status);
};

}  // namespace Velloran
