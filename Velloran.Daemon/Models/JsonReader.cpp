/*
 * Turns UTF-8 JSON into Message, FileMetadata and FileChunk records, or into a nlohmann tree, and
 * throws JsonException for what does not fit. Text meant for a record goes to the simdjson reader
 * first; when that declines, a fresh record is filled by the streaming reader, which then gives
 * the verdict and words the error. A tree that is already built can be read into the same records.
 * The record readers share small tables that tie JSON names to the members of one local record, so
 * that record must outlive its table. A document that is just null gives nullopt, not an error.
 */
#include <cstddef>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "Models/FastJson.h"
#include "Models/Message.h"
#include "common/Utf8.h"

namespace Velloran::Daemon {

namespace {

using Json = nlohmann::json;

// Shared by the streaming reader and the tree builder. The number is spelled out here, so it has
// to change together with AppJsonCtx::MaxDepth.
const char* const DepthError = "The maximum configured depth of 64 has been exceeded.";

// The parser quotes the whole token it was reading when it failed, which may be most of an
// uploaded chunk: keep only the token's end, so that a page's file never reaches the log,
// the crash report or a reply.
constexpr std::size_t MaxErrorExcerpt = 64;

// A message without the marker is cut to 256 bytes. Otherwise the text up to the token's opening
// quote stays: a message ending in a 1000-byte token keeps that start, then "...", the token's
// last 64 bytes and the closing quote.
std::string ParserErrorText(std::string_view text) {
    constexpr std::string_view Marker = "; last read: '";
    const std::size_t marker = text.find(Marker);
    if (marker == std::string_view::npos) {
        return std::string(text.substr(0, 4 * MaxErrorExcerpt));
    }
    const std::size_t start = marker + Marker.size();
    // A final quote is left out of the count but still copied below. Anything the message says
    // after the token counts towards the 64 bytes.
    const std::size_t end = text.back() == '\'' ? text.size() - 1 : text.size();
    if (end <= start || end - start <= MaxErrorExcerpt) {
        return std::string(text);
    }
    std::size_t from = end - MaxErrorExcerpt;
    while (from < end && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) {
        ++from;  // never begin inside a UTF-8 sequence
    }
    std::string bounded(text.substr(0, start));
    bounded += "...";
    bounded += text.substr(from);
    return bounded;
}

// One member of a record: its JSON name and where its value goes.
struct Field {
    // The tables below set exactly one of the three pointers for each field. The readers test them
    // in this order, and the one that is set decides which JSON type the member accepts.
    std::string_view Name;
    std::optional<std::string>* Text = nullptr;
    int32_t* Int32 = nullptr;
    int64_t* Int64 = nullptr;
};

[[noreturn]] void ThrowConversion(std::string_view record, std::string_view member) {
    throw JsonException("The JSON value could not be converted to " + std::string(record) +
                        ". Path: $." + std::string(member) + ".");
}

// A negative number arrives in `value`, any other in `magnitude`, so an unsigned number above the
// int64_t range is compared before it is narrowed. For an Int32 field, 3000000000 fails against
// 2147483647 and -3000000000 against -2147483648. A text field has neither integer pointer and
// ends in the last branch.
void AssignInteger(const Field& field, std::string_view record, int64_t value, bool negative,
                   uint64_t magnitude) {
    if (field.Int32) {
        if (negative ? value < std::numeric_limits<int32_t>::min()
                     : magnitude > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            ThrowConversion(record, field.Name);
        *field.Int32 = static_cast<int32_t>(negative ? value : static_cast<int64_t>(magnitude));
    } else if (field.Int64) {
        if (!negative && magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            ThrowConversion(record, field.Name);
        *field.Int64 = negative ? value : static_cast<int64_t>(magnitude);
    } else {
        ThrowConversion(record, field.Name);
    }
}

// Streams the document into the record's fields without building a tree. The record
// is only handed back when the whole document was read, so nothing is applied partly.
// The last of duplicate members wins, so a value that does not convert fails the record
// only when no later duplicate replaces it.
class RecordSax {
public:
    // Each field gets one failure slot at its own position in the table. The table is kept as a
    // pointer, so it must outlive the reader.
    RecordSax(std::string_view record, const Field* fields, size_t count)
        : _record(record), _fields(fields), _count(count), _failures(count) {}

    // After a successful parse: false (with the error) when a member's last value did not
    // convert.
    bool Finish() {
        // Picks the failure that came first in the document, not in the table. For a Message
        // holding {"errorCode":"x","action":"y"}, errorCode has order 1 and action order 2, so
        // errorCode is reported although the table lists action before it.
        const std::string* first = nullptr;
        uint64_t firstOrder = 0;
        for (const auto& failure : _failures) {
            if (failure && (!first || failure->Order < firstOrder)) {
                first = &failure->Text;
                firstOrder = failure->Order;
            }
        }
        if (first)
            _error = *first;
        return first == nullptr;
    }

    bool IsNullDocument() const { return _nullDocument; }
    const std::string& Error() const { return _error; }

    // Null clears a text field and counts as converted, but an integer field cannot take it. At
    // depth 0 it is the whole document, which the caller turns into nullopt.
    bool null() {
        if (_depth == 0) {
            _nullDocument = true;
            return true;
        }
        if (const Field* field = Target()) {
            if (!field->Text)
                return Fail(field);
            *field->Text = std::nullopt;
            Converted(field);
        }
        return true;
    }
    bool boolean(bool) { return Scalar(); }
    // The parser reports non-negative literals as unsigned, so this mostly sees negative ones.
    // "-0" also comes here, with value 0, and is passed on as magnitude 0.
    bool number_integer(Json::number_integer_t value) {
        return Integer(value, value < 0, value < 0 ? 0 : static_cast<uint64_t>(value));
    }
    bool number_unsigned(Json::number_unsigned_t value) { return Integer(0, false, value); }
    // Fractions and exponents end here, as do integers too large for 64 bits, which the parser
    // falls back to reading as floating point. No field accepts them, so 1.0 fails where 1
    // converts.
    bool number_float(Json::number_float_t, const std::string&) { return Scalar(); }
    bool string(std::string& value) {
        if (_depth == 0)
            return TopLevelMismatch();
        if (const Field* field = Target()) {
            if (!field->Text)
                return Fail(field);
            *field->Text = std::move(value);
            Converted(field);
        }
        return true;
    }
    bool binary(Json::binary_t&) { return Scalar(); }
    bool start_object(std::size_t) { return Open(); }
    bool end_object() { return Close(); }
    bool start_array(std::size_t) {
        if (_depth == 0)
            return TopLevelMismatch();
        return Open();
    }
    bool end_array() { return Close(); }
    bool key(std::string& name) {
        // Names inside nested values are ignored, so a "data" member deeper down cannot fill the
        // record's own. At depth 1 the match is exact, case included, and an unknown name leaves
        // _current null so that its value is skipped.
        if (_depth != 1)
            return true;
        _current = nullptr;
        _pendingValue = true;
        for (size_t i = 0; i < _count; ++i) {
            if (_fields[i].Name == name) {
                _current = &_fields[i];
                break;
            }
        }
        return true;
    }
    // Returning false stops the parse. An error that is already set is kept, since it is the
    // earlier one.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        if (_error.empty())
            _error = ParserErrorText(ex.what());
        return false;
    }

private:
    // The field the next value at depth 1 belongs to; null when it is skipped.
    const Field* Target() {
        if (_depth != 1 || !_pendingValue)
            return nullptr;
        // Cleared on use, so one key serves one value.
        _pendingValue = false;
        return _current;
    }
    bool Fail(const Field* field) {
        return Failed(field, "The JSON value could not be converted to " + std::string(_record) +
                                 ". Path: $." + std::string(field->Name) + ".");
    }
    // Remembered, not fatal yet: a later duplicate of the member may still convert.
    bool Failed(const Field* field, std::string text) {
        // The distance from the start of the table is the slot's index, so `field` must point into
        // that table. A second failure of the same member replaces the first and takes the later
        // order number.
        _failures[static_cast<size_t>(field - _fields)] = Failure{std::move(text), ++_failureCount};
        return true;
    }
    // Wipes what an earlier duplicate left behind: {"action":"x","action":2} ends with no failure
    // and 2 in the field.
    void Converted(const Field* field) { _failures[static_cast<size_t>(field - _fields)].reset(); }
    bool TopLevelMismatch() {
        _error = "The JSON value could not be converted to " + std::string(_record) + ".";
        return false;
    }
    bool Scalar() {
        if (_depth == 0)
            return TopLevelMismatch();
        if (const Field* field = Target())
            return Fail(field);
        return true;
    }
    bool Integer(int64_t value, bool negative, uint64_t magnitude) {
        if (_depth == 0)
            return TopLevelMismatch();
        if (const Field* field = Target()) {
            // AssignInteger throws because the tree reader wants that. Here the exception becomes
            // a remembered failure, so parsing goes on and a later duplicate can still replace the
            // value.
            try {
                AssignInteger(*field, _record, value, negative, magnitude);
                Converted(field);
            } catch (const JsonException& e) {
                return Failed(field, e.what());
            }
        }
        return true;
    }
    bool Open() {
        if (_depth >= AppJsonCtx::MaxDepth) {
            _error = DepthError;
            return false;
        }
        // Must run before the depth goes up, because Target() answers only at depth 1. An object
        // or array given for a known field is recorded as that field's failure, and its contents
        // are then read past without being stored.
        if (const Field* field = Target())
            Fail(field);
        ++_depth;
        return true;
    }
    bool Close() {
        --_depth;
        return true;
    }

    std::string_view _record;
    const Field* _fields;
    size_t _count;
    int _depth = 0;
    const Field* _current = nullptr;
    bool _pendingValue = false;
    bool _nullDocument = false;
    std::string _error;
    struct Failure {
        std::string Text;
        uint64_t Order = 0;
    };
    std::vector<std::optional<Failure>> _failures;
    uint64_t _failureCount = 0;
};

// The tree builder with the depth limit added.
class LimitedDomSax : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;
    // With true, the base class throws on malformed input instead of returning false, and Parse
    // relies on that.
    explicit LimitedDomSax(Json& root) : Base(root, true) {}
    bool start_object(std::size_t elements) {
        if (++_depth > AppJsonCtx::MaxDepth)
            throw JsonException(DepthError);
        return Base::start_object(elements);
    }
    bool end_object() {
        --_depth;
        return Base::end_object();
    }
    bool start_array(std::size_t elements) {
        if (++_depth > AppJsonCtx::MaxDepth)
            throw JsonException(DepthError);
        return Base::start_array(elements);
    }
    bool end_array() {
        --_depth;
        return Base::end_array();
    }

private:
    int _depth = 0;
};

// Well-formed input is used in place; ill-formed sequences are first replaced.
template <class Fn>
auto WithValidUtf8(std::string_view utf8, Fn&& fn) {
    // `repaired` dies when this function returns, so `fn` must return something that owns its data
    // and never a view into its argument.
    if (Utf8::IsValid(utf8))
        return fn(utf8);
    const std::string repaired = Utf8::Sanitize(utf8);
    return fn(std::string_view(repaired));
}

// The tree and streaming readers below take a NUL byte for the end of the input. Inside a
// string they refuse it themselves; a document they took that still holds one had bytes after
// its end.
void RefuseNulBytes(std::string_view utf8) {
    if (std::memchr(utf8.data(), '\0', utf8.size()) != nullptr)
        throw JsonException("'0x00' is invalid after a single JSON value. Expected end of data.");
}

// The fast reader: only documents it reads completely and without fault are taken from it.
// Anything else (malformed input, a value that does not convert, ill-formed UTF-8, numbers it
// does not hold) goes to the exact streaming reader, which then decides and words the error.
template <size_t N>
bool FastRead(std::string_view utf8, bool& nullDocument, const Field (&fields)[N]) {
    // Elements point into the borrowed parser, which is given back on return. That is fine here
    // because text is copied into the record before then.
    FastJson::Parser parser;
    simdjson::dom::element root;
    if (!parser.Parse(utf8, root))
        return false;
    if (root.is_null()) {
        nullDocument = true;
        return true;
    }
    simdjson::dom::object object;
    // A top-level array or scalar is declined rather than reported, leaving the wording to the
    // exact reader.
    if (root.get_object().get(object) != simdjson::SUCCESS)
        return false;
    // Holds the outcome of each field's latest occurrence, so a good duplicate overrides a bad one
    // just as in RecordSax. When any stays true, the record may be partly filled and the caller
    // has to drop it.
    bool failed[N] = {};
    for (const auto member : object) {
        for (size_t i = 0; i < N; ++i) {
            const Field& field = fields[i];
            if (field.Name != member.key)
                continue;
            bool ok = false;
            if (field.Text) {
                ok = FastJson::AssignText(member.value, *field.Text);
            } else if (field.Int32) {
                ok = FastJson::AssignInteger(member.value, *field.Int32);
            } else if (field.Int64) {
                ok = FastJson::AssignInteger(member.value, *field.Int64);
            }
            failed[i] = !ok;
            break;
        }
    }
    for (bool f : failed)
        if (f)
            return false;
    return true;
}

template <class Record, size_t N>
std::optional<Record> ReadRecord(std::string_view utf8, std::string_view name, Record& record,
                                 const Field (&fields)[N]) {
    return WithValidUtf8(utf8, [&](std::string_view text) -> std::optional<Record> {
        // `fields` points into `record`, so the parse writes straight into it. The last two parse
        // arguments refuse data after the document and refuse comments.
        RecordSax sax(name, fields, N);
        const bool ok = Json::sax_parse(text.begin(), text.end(), &sax,
                                        nlohmann::detail::input_format_t::json, true, false);
        // Finish() is asked only after a complete parse, since until then a later duplicate could
        // still settle a failure.
        if (!ok || !sax.Finish())
            throw JsonException(sax.Error().empty() ? "Invalid JSON." : sax.Error());
        // Comes before the null check, so "null" followed by a NUL byte is refused instead of read
        // as an empty result.
        RefuseNulBytes(text);
        if (sax.IsNullDocument())
            return std::nullopt;
        return std::move(record);
    });
}

template <class Record, size_t N>
std::optional<Record> ReadRecord(const Json& document, std::string_view name, Record& record,
                                 const Field (&fields)[N]) {
    if (document.is_null())
        return std::nullopt;
    if (!document.is_object())
        throw JsonException("The JSON value could not be converted to " + std::string(name) + ".");
    // Goes through the table, not the document: with two bad members the one listed first is
    // reported. Members that are not in the document leave the record's own defaults in place.
    for (const Field& field : fields) {
        const auto it = document.find(field.Name);
        if (it == document.end())
            continue;
        const Json& value = *it;
        if (field.Text) {
            if (value.is_string())
                *field.Text = value.get_ref<const std::string&>();
            else if (value.is_null())
                *field.Text = std::nullopt;
            else
                ThrowConversion(name, field.Name);
        } else if (value.is_number_unsigned()) {
            AssignInteger(field, name, 0, false, value.get<uint64_t>());
        } else if (value.is_number_integer()) {
            const auto v = value.get<int64_t>();
            // A tree built in code can hold a non-negative number as signed, so the sign is tested
            // here and not assumed.
            AssignInteger(field, name, v, v < 0, v < 0 ? 0 : static_cast<uint64_t>(v));
        } else {
            ThrowConversion(name, field.Name);
        }
    }
    return std::move(record);
}

// Each of these macros declares a local array named `fields` holding addresses inside `m`. Both
// the array's length and the record's accepted names follow from the list, so a new member needs a
// line here and a matching one in the writer.
#define VELLORAN_MESSAGE_FIELDS(m)                             \
    const Field fields[] = {{"errorMessage", &m.ErrorMessage}, \
                            {"data", &m.Data},                 \
                            {"action", nullptr, &m._action},   \
                            {"errorCode", nullptr, &m._errorCode}}
#define VELLORAN_METADATA_FIELDS(m)                                            \
    const Field fields[] = {{"fileName", &m.FileName},                         \
                            {"originalFileName", &m.OriginalFileName},         \
                            {"fileSize", nullptr, nullptr, &m.FileSize},       \
                            {"totalChunks", nullptr, nullptr, &m.TotalChunks}, \
                            {"fileHash", &m.FileHash}}
#define VELLORAN_CHUNK_FIELDS(m)                                             \
    const Field fields[] = {{"chunkIndex", nullptr, nullptr, &m.ChunkIndex}, \
                            {"chunkData", &m.ChunkData}}

// The fast reader first; the exact one when the fast one cannot take the document.
#define VELLORAN_READ_TEXT(Record, FIELDS)          \
    {                                               \
        Record fast;                                \
        FIELDS(fast);                               \
        bool nullDocument = false;                  \
        if (FastRead(utf8, nullDocument, fields)) { \
            if (nullDocument)                       \
                return std::nullopt;                \
            return fast;                            \
        }                                           \
    }                                               \
    Record m;                                       \
    FIELDS(m);                                      \
    return ReadRecord(utf8, #Record, m, fields)

}  // namespace

// The macro supplies the whole body, returns included, and expects the parameter to be called
// utf8. The record's name also becomes the type name in error messages.
std::optional<Message> AppJsonCtx::ReadMessage(std::string_view utf8) {
    VELLORAN_READ_TEXT(Message, VELLORAN_MESSAGE_FIELDS);
}

std::optional<FileMetadata> AppJsonCtx::ReadFileMetadata(std::string_view utf8) {
    VELLORAN_READ_TEXT(FileMetadata, VELLORAN_METADATA_FIELDS);
}

std::optional<FileChunk> AppJsonCtx::ReadFileChunk(std::string_view utf8) {
    VELLORAN_READ_TEXT(FileChunk, VELLORAN_CHUNK_FIELDS);
}

// Reads a tree directly, with no fast attempt before it. The name passed on is used for error
// messages.
std::optional<Message> AppJsonCtx::ReadMessage(const nlohmann::json& document) {
    Message m;
    VELLORAN_MESSAGE_FIELDS(m);
    return ReadRecord(document, "Message", m, fields);
}

std::optional<FileMetadata> AppJsonCtx::ReadFileMetadata(const nlohmann::json& document) {
    FileMetadata m;
    VELLORAN_METADATA_FIELDS(m);
    return ReadRecord(document, "FileMetadata", m, fields);
}

std::optional<FileChunk> AppJsonCtx::ReadFileChunk(const nlohmann::json& document) {
    FileChunk m;
    VELLORAN_CHUNK_FIELDS(m);
    return ReadRecord(document, "FileChunk", m, fields);
}

nlohmann::json AppJsonCtx::Parse(std::string_view utf8) {
    return WithValidUtf8(utf8, [](std::string_view text) {
        Json root;
        LimitedDomSax sax(root);
        try {
            // The result is not checked because failures arrive as exceptions. Parser errors are
            // shortened before they are passed on.
            Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                            true, false);
        } catch (const Json::exception& e) {
            throw JsonException(ParserErrorText(e.what()));
        }
        RefuseNulBytes(text);
        return root;
    });
}

nlohmann::json AppJsonCtx::Parse(const std::string& utf8) {
    return Parse(std::string_view(utf8));
}

// The pointer must not be null. Its length is measured up to the first NUL, so bytes after that
// are not seen, unlike in the other overloads.
nlohmann::json AppJsonCtx::Parse(const char* utf8) {
    return Parse(std::string_view(utf8));
}

}  // namespace Velloran::Daemon
