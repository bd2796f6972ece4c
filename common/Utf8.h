#pragma once
#include <string>
#include <string_view>

namespace Velloran::Utf8 {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool IsValid(std::string_view bytes);
// The bytes with every ill-formed sequence replaced by U+FFFD, as decoders of text do.
std::string Sanitize(std::string_view bytes);

}  // namespace Velloran::Utf8
