/*
 * Reads the JSON object in a request's Data under one set of rules, by two routes. RequestData
 * works on a nlohmann document that the caller holds; DataObject parses with simdjson, falls back
 * to the exact reader when that refuses the text, and keeps the document for its own lifetime. In
 * both, required members throw when absent or null, whereas the record readers of DataObject leave
 * an absent member at its default.
 */
#include "Listeners/RequestData.h"

#include <limits>

#include "Infrastructure/Exceptions.h"

namespace Velloran::Daemon {

nlohmann::json RequestData::ParseObject(const Message& request) {
    // A request without Data is parsed as empty text, so it ends in the parser's error and not in
    // the null case below.
    nlohmann::json object = AppJsonCtx::Parse(request.Data.value_or(std::string()));
    if (object.is_null()) {
        throw ArgumentNullException("Data");
    }
    if (!object.is_object()) {
        throw JsonException("The JSON value in 'Data' must be an object.");
    }
    return object;
}

int32_t RequestData::ReadStep(const nlohmann::json& object) {
    const auto found = object.find("action");
    if (found == object.end() || found->is_null()) {
        throw ArgumentException("Invalid action", "Data");
    }
    return AsInt32(*found, "action");
}

// The result refers into the given object and is valid only as long as that object lives
// unchanged.
const nlohmann::json& RequestData::Required(const nlohmann::json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        throw ArgumentNullException("Data");
    }
    return *found;
}

int32_t RequestData::AsInt32(const nlohmann::json& value, std::string_view key) {
    constexpr auto Min = std::numeric_limits<int32_t>::min();
    constexpr auto Max = std::numeric_limits<int32_t>::max();
    // Must be tested before is_number_integer, which is true for unsigned values too. Read as
    // int64_t, 18446744073709551615 would become -1 and pass the range check; here it exceeds
    // 2147483647 and falls through to the throw. A value such as 1.0 is a floating-point number
    // and matches neither branch.
    if (value.is_number_unsigned()) {
        const auto number = value.get<uint64_t>();
        if (number <= static_cast<uint64_t>(Max)) {
            return static_cast<int32_t>(number);
        }
    } else if (value.is_number_integer()) {
        const auto number = value.get<int64_t>();
        if (number >= Min && number <= Max) {
            return static_cast<int32_t>(number);
        }
    }
    throw JsonException("The JSON value of '" + std::string(key) +
                        "' could not be converted to a 32-bit integer.");
}

const std::string& RequestData::AsString(const nlohmann::json& value, std::string_view key) {
    if (!value.is_string()) {
        throw JsonException("The JSON value of '" + std::string(key) +
                            "' could not be converted to a string.");
    }
    return value.get_ref<const std::string&>();
}

}  // namespace Velloran::Daemon

namespace Velloran::Daemon {
namespace {

[[noreturn]] void ThrowNotInt32(std::string_view key) {
    throw JsonException("The JSON value of '" + std::string(key) +
                        "' could not be converted to a 32-bit integer.");
}

[[noreturn]] void ThrowConversion(std::string_view record, std::string_view member) {
    throw JsonException("The JSON value could not be converted to " + std::string(record) +
                        ". Path: $." + std::string(member) + ".");
}

void ReadText(const std::optional<simdjson::dom::element>& value, std::string_view record,
              std::string_view key, std::optional<std::string>& target) {
    // An absent member is no error and leaves the target as it was; only a present value that
    // AssignText refuses throws.
    if (value && !FastJson::AssignText(*value, target))
        ThrowConversion(record, key);
}

void ReadInt64(const std::optional<simdjson::dom::element>& value, std::string_view record,
               std::string_view key, int64_t& target) {
    if (value && !FastJson::AssignInteger(*value, target))
        ThrowConversion(record, key);
}

}  // namespace

DataObject::DataObject(const Message& request) {
    // Static so that the reference below can bind to a lasting string in either case, without
    // copying the request's text.
    static const std::string Empty;
    const std::string& text = request.Data ? *request.Data : Empty;
    simdjson::dom::element root;
    if (!_parser.Parse(text, root)) {
        // The exact reader decides (and words the error); what it takes is read again in its
        // plain rewritten form, which the fast parser holds.
        _canonical = AppJsonCtx::Parse(text).dump();
        if (!_parser.Parse(_canonical, root))
            throw JsonException("The JSON value in 'Data' could not be read.");
    }
    // Tested ahead of the object check, which null would also fail, so that null gets its own
    // exception type.
    if (root.is_null())
        throw ArgumentNullException("Data");
    // _object is only a handle into the parsed document, so _parser must not parse another text
    // while members are still being read.
    if (root.get_object().get(_object) != simdjson::SUCCESS)
        throw JsonException("The JSON value in 'Data' must be an object.");
}

std::optional<simdjson::dom::element> DataObject::Find(std::string_view key) const {
    return FastJson::Last(_object, key);
}

int32_t DataObject::Step() const {
    const auto found = Find("action");
    // Absent and null count as an invalid action, while a present value of the wrong type or range
    // gets the conversion error below.
    if (!found || found->is_null())
        throw ArgumentException("Invalid action", "Data");
    int32_t step = 0;
    if (!FastJson::AssignInteger(*found, step))
        ThrowNotInt32("action");
    return step;
}

FileMetadata DataObject::ReadFileMetadata() const {
    FileMetadata metadata;
    // Members are read in this order and the first bad one throws: if both fileName and fileSize
    // are malformed, the error names fileName.
    ReadText(Find("fileName"), "FileMetadata", "fileName", metadata.FileName);
    ReadText(Find("originalFileName"), "FileMetadata", "originalFileName",
             metadata.OriginalFileName);
    ReadInt64(Find("fileSize"), "FileMetadata", "fileSize", metadata.FileSize);
    ReadInt64(Find("totalChunks"), "FileMetadata", "totalChunks", metadata.TotalChunks);
    ReadText(Find("fileHash"), "FileMetadata", "fileHash", metadata.FileHash);
    return metadata;
}

FileChunkView DataObject::ReadFileChunk() const {
    FileChunkView chunk;
    ReadInt64(Find("chunkIndex"), "FileChunk", "chunkIndex", chunk.ChunkIndex);
    // Keeps three cases apart: an absent member leaves the default empty text, null clears the
    // optional so the caller can reject it, and a number or other type throws.
    if (const auto value = Find("chunkData")) {
        std::string_view text;
        // The text is a view into the parsed document, not a copy, so the chunk must not outlive
        // this DataObject.
        if (value->get_string().get(text) == simdjson::SUCCESS)
            chunk.ChunkData = text;
        else if (value->is_null())
            chunk.ChunkData.reset();
        else
            ThrowConversion("FileChunk", "chunkData");
    }
    return chunk;
}

// Returns a view as well; a caller that needs the text beyond this object's life has to copy it.
std::string_view DataObject::RequiredString(std::string_view key) const {
    const auto found = Find(key);
    if (!found || found->is_null())
        throw ArgumentNullException("Data");
    std::string_view text;
    if (found->get_string().get(text) != simdjson::SUCCESS)
        throw JsonException("The JSON value of '" + std::string(key) +
                            "' could not be converted to a string.");
    return text;
}

int32_t DataObject::RequiredInt32(std::string_view key) const {
    const auto found = Find(key);
    if (!found || found->is_null())
        throw ArgumentNullException("Data");
    // The target's type sets the accepted range: a value that does not fit 32 bits is refused, not
    // truncated.
    int32_t value = 0;
    if (!FastJson::AssignInteger(*found, value))
        ThrowNotInt32(key);
    return value;
}

}  // namespace Velloran::Daemon
