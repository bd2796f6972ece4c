#include "Velloran.CrashHandler/JsonText.h"

#include <cstdint>
#include <cstdio>

#include "common/Utf8.h"

namespace Velloran::JsonText {

namespace {

void AppendUnit(std::string& out, uint32_t unit) {
    char text[12];
    std::snprintf(text, sizeof text, "\\u%04X", unit);
    out += text;
}

// Decodes one code point of well-formed UTF-8 at text[i], advancing i.
uint32_t NextCodePoint(std::string_view text, size_t& i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    uint32_t value = lead & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
    for (int k = 1; k < length; ++k)
        value = (value << 6) | (byte(i + k) & 0x3F);
    i += static_cast<size_t>(length);
    return value;
}

}  // namespace

std::string Quote(std::string_view utf8) {
    const std::string text = Utf8::Sanitize(utf8);
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        const uint32_t c = NextCodePoint(text, i);
        switch (c) {
            case '\\':
                out += "\\\\";
                continue;
            case '\b':
                out += "\\b";
                continue;
            case '\f':
                out += "\\f";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '"':
            case '<':
            case '>':
            case '&':
            case '\'':
            case '+':
            case '`':
                AppendUnit(out, c);
                continue;
            default:
                break;
        }
        if (c < 0x20 || c >= 0x7F) {
            if (c >= 0x10000) {
                AppendUnit(out, 0xD800 + ((c - 0x10000) >> 10));
                AppendUnit(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                AppendUnit(out, c);
            }
            continue;
        }
        out += static_cast<char>(c);
    }
    out += '"';
    return out;
}

}  // namespace Velloran::JsonText
