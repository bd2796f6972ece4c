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

}  // namespace

std::string Quote(std::string_view utf8) {
    std::string out = "\"";
    // Ill-formed bytes decode as U+FFFD, so the report is always valid JSON.
    for (size_t i = 0; i < utf8.size();) {
        const uint32_t c = Utf8::Decode(utf8, i);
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
