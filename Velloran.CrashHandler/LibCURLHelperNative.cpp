/*
 * Copies string views into NUL-terminated strings for the C-style POST call and turns its fixed
 * buffer back into a string.
 */
#include "Velloran.CrashHandler/LibCURLHelperNative.h"

#include <cstring>

#include "common/Utf8.h"
#include "native/LibCURLHelper.h"

namespace Velloran {

std::string LibCURLHelperNative::Post(std::string_view url, std::string_view body,
                                      const std::vector<std::string>& headerLines,
                                      int32_t& status) {
    // Zero-filled, so strlen finds an empty text when the call writes nothing.
    std::vector<char> response(static_cast<size_t>(ResponseBufferSize), 0);
    const std::string urlText(url);
    const std::string bodyText(body);
    // Borrowed pointers into headerLines, which must stay unchanged until the call returns.
    std::vector<const char*> lines;
    lines.reserve(headerLines.size());
    for (const auto& line : headerLines)
        lines.push_back(line.c_str());

    status = 0;
    LibCURLHelper_POST(urlText.c_str(), bodyText.c_str(), lines.empty() ? nullptr : lines.data(),
                       static_cast<int32_t>(lines.size()), response.data(), ResponseBufferSize,
                       &status);
    return Utf8::Sanitize(std::string_view(response.data(), std::strlen(response.data())));
}

}  // namespace Velloran
