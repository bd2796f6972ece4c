#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Velloran::Daemon {

class Base64FormatError : public std::runtime_error {
public:
    Base64FormatError() : std::runtime_error("The input is not a valid Base-64 string.") {}
};

// Standard alphabet with padding, as pages produce with btoa().
class Base64 {
public:
    static std::size_t EncodedLength(std::size_t byteCount) { return (byteCount + 2) / 3 * 4; }
    // Appends the encoding of the bytes to `out`.
    static void AppendEncoded(const uint8_t* bytes, std::size_t count, std::string& out);
    // Replaces `out` with the decoded bytes. Blanks (space, tab, CR, LF) are skipped; any other
    // character outside the alphabet, or misplaced padding, throws Base64FormatError.
    static void Decode(std::string_view text, std::vector<uint8_t>& out);
};

}  // namespace Velloran::Daemon
