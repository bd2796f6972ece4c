/*
 * Writes the three record types as compact JSON by appending straight to a string, with no tree in
 * between. WriteTo adds to whatever the caller's string already holds, while Write starts from an
 * empty one. Members come out in a fixed order, under the names the reader's tables look for, so a
 * rename has to be made on both sides.
 */
#include <charconv>

#include "Models/Message.h"
#include "common/JsonEscape.h"

namespace Velloran::Daemon {

namespace {

template <class Int>
void AppendNumber(std::string& out, Int value) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
    // cannot run out of room. to_chars adds no NUL, hence the append up to result.ptr.
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Writes `"name":` with the separating comma when the object already has members.
void AppendName(std::string& out, std::string_view name, bool& first) {
    if (!first)
        out.push_back(',');
    first = false;
    // The name is copied without escaping, so it must hold nothing that JSON would need escaped.
    out.push_back('"');
    out.append(name);
    out.append("\":", 2);
}

// A guess that an eighth more is enough for escapes, plus two quotes: 800 bytes give 902. Too low
// a guess costs a reallocation, not correctness.
size_t EstimateEscaped(const std::optional<std::string>& text) {
    return text ? text->size() + text->size() / 8 + 2 : 0;
}

}  // namespace

// SignListener builds its reply data with this too, so a change in escaping reaches both.
void AppJsonCtx::AppendString(std::string& out, std::string_view utf8) {
    // '+' stays as it is: a download chunk is Base64 nested in a string, where an escaped
    // '+' grows to seven bytes, and a chunk rich in '+' would pass the browser's 1 MB limit
    // for a native-messaging reply. Every JSON reader takes both forms alike.
    JsonEscape::AppendQuoted(out, utf8, JsonEscape::Plus::Kept);
}

void AppJsonCtx::AppendString(std::string& out, const std::optional<std::string>& utf8) {
    if (utf8) {
        AppendString(out, std::string_view(*utf8));
    } else {
        out.append(NullText);
    }
}

// Absent texts are left out, while the two numbers are always written:
// {"data":"x","action":3,"errorCode":0}.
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
    // Unlike the two names above, an absent hash keeps its member and is written as NullText.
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
