#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace Velloran::Daemon {

// Request kinds; any other 32-bit value is valid on the wire and simply unserved.
enum class MessageAction : int32_t {
    Ping = 0,
    ReceiveFile = 1,
    SendFile = 2,
    Sign = 3,
    CheckVersion = 4,
    ForceExit = 2147483647,
};

// One wire record; texts are UTF-8, nullopt means the member is absent.
struct Message {
    std::optional<std::string> ErrorMessage;
    std::optional<std::string> Data;
    int32_t _action = 0;
    int32_t _errorCode = 0;

    MessageAction Action() const { return static_cast<MessageAction>(_action); }
};

// First step of an upload.
struct FileMetadata {
    std::optional<std::string> FileName;
    std::optional<std::string> OriginalFileName;
    int64_t FileSize = 0;
    int64_t TotalChunks = 0;
    std::optional<std::string> FileHash = std::string();
};

// One piece of a file; ChunkData is standard Base64.
struct FileChunk {
    int64_t ChunkIndex = 0;
    std::optional<std::string> ChunkData = std::string();
};

// A malformed JSON document (the text is the parser's description).
class JsonException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one JSON contract of the service: exact member names, integer-only numbers in
// range, strings or null for texts, depth <= 64, last duplicate wins. Writing is
// compact with conservative escaping (\uXXXX for non-ASCII and < > & ' + `).
// Every Read returns nullopt for the literal null document and throws JsonException
// for anything malformed, bytes after the document (a NUL among them) included. Invalid
// UTF-8 in input is read as U+FFFD. Texts are read by a SIMD parser first; what it does not
// take goes to an exact streaming reader, which decides and words the error.
class AppJsonCtx {
public:
    static constexpr int MaxDepth = 64;

    static std::string Write(const Message& message);
    static std::string Write(const FileMetadata& metadata);
    static std::string Write(const FileChunk& chunk);
    // Append forms for callers that reuse a buffer (frame header already in it).
    static void WriteTo(std::string& out, const Message& message);
    static void WriteTo(std::string& out, const FileMetadata& metadata);
    static void WriteTo(std::string& out, const FileChunk& chunk);
    // A missing record.
    static constexpr std::string_view NullText = "null";

    static std::optional<Message> ReadMessage(std::string_view utf8);
    static std::optional<FileMetadata> ReadFileMetadata(std::string_view utf8);
    static std::optional<FileChunk> ReadFileChunk(std::string_view utf8);
    // Text arguments pick the text readers, never the parsed-document ones below.
    static std::optional<Message> ReadMessage(const std::string& utf8) {
        return ReadMessage(std::string_view(utf8));
    }
    static std::optional<Message> ReadMessage(const char* utf8) {
        return ReadMessage(std::string_view(utf8));
    }
    static std::optional<FileMetadata> ReadFileMetadata(const std::string& utf8) {
        return ReadFileMetadata(std::string_view(utf8));
    }
    static std::optional<FileMetadata> ReadFileMetadata(const char* utf8) {
        return ReadFileMetadata(std::string_view(utf8));
    }
    static std::optional<FileChunk> ReadFileChunk(const std::string& utf8) {
        return ReadFileChunk(std::string_view(utf8));
    }
    static std::optional<FileChunk> ReadFileChunk(const char* utf8) {
        return ReadFileChunk(std::string_view(utf8));
    }
    // From an already parsed document (see Parse); members not in the record are ignored.
    static std::optional<Message> ReadMessage(const nlohmann::json& document);
    static std::optional<FileMetadata> ReadFileMetadata(const nlohmann::json& document);
    static std::optional<FileChunk> ReadFileChunk(const nlohmann::json& document);

    // Parses any JSON document with the same reader settings (no comments, no trailing
    // commas, depth <= 64, invalid UTF-8 read as U+FFFD). Throws JsonException.
    static nlohmann::json Parse(std::string_view utf8);
    static nlohmann::json Parse(const std::string& utf8);
    static nlohmann::json Parse(const char* utf8);

    // Building blocks for replies that carry their own small JSON objects: appends a
    // quoted, escaped JSON string / a quoted string or null.
    static void AppendString(std::string& out, std::string_view utf8);
    static void AppendString(std::string& out, const std::optional<std::string>& utf8);
};

}  // namespace Velloran::Daemon
