#include "Models/FastJson.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "Models/Message.h"

namespace Velloran::Daemon::FastJson {
namespace {

// The service's limit of 64 nested levels, counted as this parser counts them.
constexpr std::size_t ParserDepth = AppJsonCtx::MaxDepth + 1;
// Buffers grown for a larger document are given back afterwards.
constexpr std::size_t KeptCapacity = std::size_t{8} << 20;

void Prepare(simdjson::dom::parser& parser) {
    if (parser.allocate(64 * 1024, ParserDepth) != simdjson::SUCCESS)
        throw std::bad_alloc();
}

}  // namespace

struct Parser::Slot {
    simdjson::dom::parser Parser;
    bool Busy = false;
    Slot() { Prepare(Parser); }
};

namespace {

Parser::Slot& Borrow() {
    // Two at once at most: a request's message and the document in its data.
    thread_local Parser::Slot slots[2];
    for (Parser::Slot& slot : slots) {
        if (!slot.Busy) {
            slot.Busy = true;
            return slot;
        }
    }
    throw std::logic_error("More JSON documents open at once than parsers");
}

}  // namespace

Parser::Parser() : _slot(Borrow()) {}

Parser::~Parser() {
    if (_size > KeptCapacity) {
        _slot.Parser = simdjson::dom::parser();
        try {
            Prepare(_slot.Parser);
        } catch (...) {
        }
    }
    _slot.Busy = false;
}

bool Parser::Parse(std::string_view utf8, simdjson::dom::element& root) {
    _size = std::max(_size, utf8.size());
    return _slot.Parser.parse(utf8.data(), utf8.size(), true).get(root) == simdjson::SUCCESS;
}

bool Parser::Parse(const std::string& utf8, simdjson::dom::element& root) {
    _size = std::max(_size, utf8.size());
    return _slot.Parser.parse(utf8).get(root) == simdjson::SUCCESS;
}

bool AssignText(simdjson::dom::element value, std::optional<std::string>& target) {
    std::string_view text;
    if (value.get_string().get(text) == simdjson::SUCCESS) {
        // Room for the parser's padding, so a document carried in the text is parsed in place.
        target.emplace();
        target->reserve(text.size() + simdjson::SIMDJSON_PADDING);
        target->assign(text);
        return true;
    }
    if (value.is_null()) {
        target.reset();
        return true;
    }
    return false;
}

bool AssignInteger(simdjson::dom::element value, int64_t& target) {
    if (value.type() != simdjson::dom::element_type::INT64)
        return false;  // a fraction, an exponent, beyond 63 bits, or no number at all
    return value.get_int64().get(target) == simdjson::SUCCESS;
}

bool AssignInteger(simdjson::dom::element value, int32_t& target) {
    int64_t wide = 0;
    if (!AssignInteger(value, wide) || wide < std::numeric_limits<int32_t>::min() ||
        wide > std::numeric_limits<int32_t>::max())
        return false;
    target = static_cast<int32_t>(wide);
    return true;
}

std::optional<simdjson::dom::element> Last(simdjson::dom::object object, std::string_view key) {
    std::optional<simdjson::dom::element> found;
    for (const auto member : object) {
        if (member.key == key)
            found = member.value;
    }
    return found;
}

}  // namespace Velloran::Daemon::FastJson
