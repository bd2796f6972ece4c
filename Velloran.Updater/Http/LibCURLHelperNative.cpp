/*
 * Wraps the C functions of the libcurl helper for C++ callers. Each method resets its out values
 * first, turns the headers into a pointer array that it passes with its length, and makes one
 * native call. No state is kept between calls.
 */
#include "Http/LibCURLHelperNative.h"

#include <cstring>
#include <memory>

#include "common/Utf8.h"
#include "native/LibCURLHelper.h"

namespace Velloran::Updater {
namespace {

// Pointers into the caller's header strings, valid for the duration of one call.
std::vector<const char*> HeaderPointers(const std::vector<std::string>& headers) {
    std::vector<const char*> pointers;
    pointers.reserve(headers.size());
    for (const std::string& line : headers) {
        pointers.push_back(line.c_str());
    }
    return pointers;
}

}  // namespace

std::string LibCURLHelperNative::Get(const std::string& url,
                                     const std::vector<std::string>& headers, int32_t& code) {
    // Set before the call, so an old status in the caller's variable can't pass for an answer.
    code = 0;
    const auto pointers = HeaderPointers(headers);
    // make_unique zero-fills the array, so if the helper writes nothing the length below is 0 and
    // the result is empty.
    auto buffer = std::make_unique<char[]>(ResponseBufferSize);
    LibCURLHelper_GET(url.c_str(), pointers.data(), static_cast<int32_t>(pointers.size()),
                      buffer.get(), ResponseBufferSize, &code);
    // Stops at the buffer's end when no NUL is found.
    const size_t length = strnlen(buffer.get(), ResponseBufferSize);
    return Utf8::Sanitize(std::string_view(buffer.get(), length));
}

int32_t LibCURLHelperNative::DownloadFile(const std::string& url, const std::string& filePath,
                                          const std::vector<std::string>& headers, int32_t& code) {
    code = 0;
    const auto pointers = HeaderPointers(headers);
    return LibCURLHelper_DownloadFile(url.c_str(), filePath.c_str(), pointers.data(),
                                      static_cast<int32_t>(pointers.size()), &code);
}

int32_t LibCURLHelperNative::Head(const std::string& url, const std::vector<std::string>& headers,
                                  int32_t& code, int64_t& contentLength) {
    code = 0;
    // -1 tells an unknown length from a real length of 0.
    contentLength = -1;
    const auto pointers = HeaderPointers(headers);
    return LibCURLHelper_HEAD(url.c_str(), pointers.data(), static_cast<int32_t>(pointers.size()),
                              &code, &contentLength);
}

}  // namespace Velloran::Updater
