#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <simdjson.h>

namespace Velloran::Daemon::FastJson {

// The SIMD parser of one thread, borrowed for one document at a time: elements read from it
// stay valid until the Parser is destroyed. Documents nest no deeper than the service's
// limit; a document it refuses may still be one the exact reader takes (it holds numbers
// beyond 64 bits, or ill-formed UTF-8 that reads as U+FFFD), so refusal is no verdict.
class Parser {
public:
    Parser();
    ~Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    bool Parse(std::string_view utf8, simdjson::dom::element& root);
    // Parsed in place when the string has room for the parser's padding.
    bool Parse(const std::string& utf8, simdjson::dom::element& root);

    struct Slot;

private:
    Slot& _slot;
    std::size_t _size = 0;
};

// Conversions by the service's rules; false when the value does not convert.
bool AssignText(simdjson::dom::element value, std::optional<std::string>& target);
bool AssignInteger(simdjson::dom::element value, int32_t& target);
bool AssignInteger(simdjson::dom::element value, int64_t& target);

// The value of the last member named `key` (a repeated member takes its last value).
std::optional<simdjson::dom::element> Last(simdjson::dom::object object, std::string_view key);

}  // namespace Velloran::Daemon::FastJson
