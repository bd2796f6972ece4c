#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/Utf8.h"

namespace Velloran::Daemon::ReplyText {

// The browser drops a native-messaging port for any message over 1 MiB. Page texts that a
// reply repeats are cut to these sizes, so that a reply stays far below that bound whatever
// the page sent (the JSON writer's escapes take at most seven bytes per byte, also for text
// escaped twice inside a reply's data).

// A name or a hash of the page, repeated in a reply or in a failure's text.
inline constexpr std::size_t MaxEchoBytes = 4096;
// The whole text of an error reply.
inline constexpr std::size_t MaxErrorBytes = 16 * 1024;

inline std::string Echo(std::string_view pageText) {
    return Utf8::Shortened(pageText, MaxEchoBytes);
}

// Echo of a member that may be absent; absent stays absent.
inline std::optional<std::string> EchoOptional(const std::optional<std::string>& pageText) {
    if (!pageText)
        return std::nullopt;
    return Echo(std::string_view(*pageText));
}

inline std::string ErrorText(std::string_view failureText) {
    return Utf8::Shortened(failureText, MaxErrorBytes);
}

}  // namespace Velloran::Daemon::ReplyText
