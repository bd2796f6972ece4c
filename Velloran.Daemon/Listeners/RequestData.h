#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Models/FastJson.h"
#include "Models/Message.h"

namespace Velloran::Daemon {

// Reading the JSON object that the file-transfer listeners carry in a request's Data.
class RequestData {
public:
    // The parsed object. JSON null throws ArgumentNullException("Data"); text that is not
    // JSON, or JSON that is not an object, throws JsonException.
    static nlohmann::json ParseObject(const Message& request);

    // The step selector "action": absent or null throws ArgumentException("Invalid action",
    // "Data"); a value that is not a 32-bit integer throws JsonException.
    static int32_t ReadStep(const nlohmann::json& object);

    // A member that must be present and not null (ArgumentNullException("Data") otherwise).
    static const nlohmann::json& Required(const nlohmann::json& object, std::string_view key);
    // JsonException unless the value is an integer within 32 bits.
    static int32_t AsInt32(const nlohmann::json& value, std::string_view key);
    // JsonException unless the value is a string.
    static const std::string& AsString(const nlohmann::json& value, std::string_view key);
};

// An upload chunk as read from a request: the Base64 text is a view into the parsed document.
struct FileChunkView {
    int64_t ChunkIndex = 0;
    std::optional<std::string_view> ChunkData = std::string_view();
};

// The JSON object of a file-transfer request's Data, parsed once and read with the rules of
// RequestData above. The texts it hands out live as long as the object.
class DataObject {
public:
    // JSON null throws ArgumentNullException("Data"); text that is not JSON, or JSON that is
    // not an object, throws JsonException (the texts of ParseObject).
    explicit DataObject(const Message& request);

    // As ReadStep.
    int32_t Step() const;
    // As AppJsonCtx::ReadFileMetadata / ReadFileChunk of the parsed object.
    FileMetadata ReadFileMetadata() const;
    FileChunkView ReadFileChunk() const;
    // As Required + AsString / AsInt32.
    std::string_view RequiredString(std::string_view key) const;
    int32_t RequiredInt32(std::string_view key) const;

private:
    std::optional<simdjson::dom::element> Find(std::string_view key) const;

    FastJson::Parser _parser;
    std::string _canonical;  // the document rewritten, when the fast parser refused the text
    simdjson::dom::object _object;
};

}  // namespace Velloran::Daemon
