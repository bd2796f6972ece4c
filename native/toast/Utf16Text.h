#pragma once
#include <string>
#include <string_view>

namespace Velloran::Toast {

// Converts a borrowed NUL-terminated UTF-16 text to UTF-8; null gives an empty text and an
// unpaired surrogate becomes U+FFFD, so the result is always valid on the bus.
std::string Utf16ToUtf8(const char16_t* text);
std::string Utf16ToUtf8(std::u16string_view text);

// Copies a borrowed NUL-terminated UTF-16 text; null gives an empty text.
std::u16string CopyUtf16(const char16_t* text);

// UTF-8 to UTF-16; ill-formed bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace Velloran::Toast
