#include <array>
#include <charconv>

#include "Models/Message.h"
#include "common/Utf8.h"

namespace Velloran::Daemon {

namespace {

// 0: copied as is, 1: two-character escape, 2: \uXXXX.
constexpr std::array<unsigned char, 128> MakeAsciiClasses() {
    std::array<unsigned char, 128> classes{};
    for (int c = 0; c < 0x20; ++c)
        classes[c] = 2;
    for (unsigned char c : {'\b', '\f', '\n', '\r', '\t', '\\'})
        classes[c] = 1;
    // '+' stays as it is: a download chunk is Base64 nested in a string, where an escaped
    // '+' grows to seven bytes, and a chunk rich in '+' would pass the browser's 1 MB
    // limit for a native-messaging reply. Every JSON reader takes both forms alike.
    for (unsigned char c : {'"', '<', '>', '&', '\'', '`'})
        classes[c] = 2;
    classes[0x7F] = 2;
    return classes;
}
constexpr auto AsciiClasses = MakeAsciiClasses();

constexpr char HexDigits[] = "0123456789ABCDEF";

void AppendUnitEscape(std::string& out, unsigned unit) {
    const char escape[6] = {'\\',
                            'u',
                            HexDigits[(unit >> 12) & 0xF],
                            HexDigits[(unit >> 8) & 0xF],
                            HexDigits[(unit >> 4) & 0xF],
                            HexDigits[unit & 0xF]};
    out.append(escape, 6);
}

char ShortEscape(unsigned char c) {
    switch (c) {
        case '\b':
            return 'b';
        case '\f':
            return 'f';
        case '\n':
            return 'n';
        case '\r':
            return 'r';
        case '\t':
            return 't';
        default:
            return '\\';
    }
}

void AppendEscaped(std::string& out, std::string_view text) {
    const char* data = text.data();
    const size_t n = text.size();
    size_t pos = 0;
    while (pos < n) {
        size_t run = pos;
        while (run < n) {
            const auto c = static_cast<unsigned char>(data[run]);
            if (c >= 0x80 || AsciiClasses[c] != 0)
                break;
            ++run;
        }
        out.append(data + pos, run - pos);
        pos = run;
        if (pos >= n)
            break;
        const auto c = static_cast<unsigned char>(data[pos]);
        if (c < 0x80) {
            if (AsciiClasses[c] == 1) {
                const char escape[2] = {'\\', ShortEscape(c)};
                out.append(escape, 2);
            } else {
                AppendUnitEscape(out, c);
            }
            ++pos;
            continue;
        }
        const char32_t cp = Utf8::Decode(text, pos);
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            AppendUnitEscape(out, 0xD800 + (v >> 10));
            AppendUnitEscape(out, 0xDC00 + (v & 0x3FF));
        } else {
            AppendUnitEscape(out, cp);
        }
    }
}

template <class Int>
void AppendNumber(std::string& out, Int value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Writes `"name":` with the separating comma when the object already has members.
void AppendName(std::string& out, std::string_view name, bool& first) {
    if (!first)
        out.push_back(',');
    first = false;
    out.push_back('"');
    out.append(name);
    out.append("\":", 2);
}

size_t EstimateEscaped(const std::optional<std::string>& text) {
    return text ? text->size() + text->size() / 8 + 2 : 0;
}

}  // namespace

void AppJsonCtx::AppendString(std::string& out, std::string_view utf8) {
    out.push_back('"');
    AppendEscaped(out, utf8);
    out.push_back('"');
}

void AppJsonCtx::AppendString(std::string& out, const std::optional<std::string>& utf8) {
    if (utf8) {
        AppendString(out, std::string_view(*utf8));
    } else {
        out.append(NullText);
    }
}

void AppJsonCtx::WriteTo(std::string& out, const Message& message) {
    out.reserve(out.size() + EstimateEscaped(message.Data) + EstimateEscaped(message.ErrorMessage) +
                64);
    bool first = true;
    out.push_back('{');
    if (message.ErrorMessage) {
        AppendName(out, "errorMessage", first);
        AppendString(out, std::string_view(*message.ErrorMessage));
    }
    if (message.Data) {
        AppendName(out, "data", first);
        AppendString(out, std::string_view(*message.Data));
    }
    AppendName(out, "action", first);
    AppendNumber(out, message._action);
    AppendName(out, "errorCode", first);
    AppendNumber(out, message._errorCode);
    out.push_back('}');
}

void AppJsonCtx::WriteTo(std::string& out, const FileMetadata& metadata) {
    bool first = true;
    out.push_back('{');
    if (metadata.FileName) {
        AppendName(out, "fileName", first);
        AppendString(out, std::string_view(*metadata.FileName));
    }
    if (metadata.OriginalFileName) {
        AppendName(out, "originalFileName", first);
        AppendString(out, std::string_view(*metadata.OriginalFileName));
    }
    AppendName(out, "fileSize", first);
    AppendNumber(out, metadata.FileSize);
    AppendName(out, "totalChunks", first);
    AppendNumber(out, metadata.TotalChunks);
    AppendName(out, "fileHash", first);
    AppendString(out, metadata.FileHash);
    out.push_back('}');
}

void AppJsonCtx::WriteTo(std::string& out, const FileChunk& chunk) {
    out.reserve(out.size() + EstimateEscaped(chunk.ChunkData) + 48);
    bool first = true;
    out.push_back('{');
    AppendName(out, "chunkIndex", first);
    AppendNumber(out, chunk.ChunkIndex);
    AppendName(out, "chunkData", first);
    AppendString(out, chunk.ChunkData);
    out.push_back('}');
}

std::string AppJsonCtx::Write(const Message& message) {
    std::string out;
    WriteTo(out, message);
    return out;
}

std::string AppJsonCtx::Write(const FileMetadata& metadata) {
    std::string out;
    WriteTo(out, metadata);
    return out;
}

std::string AppJsonCtx::Write(const FileChunk& chunk) {
    std::string out;
    WriteTo(out, chunk);
    return out;
}

}  // namespace Velloran::Daemon
