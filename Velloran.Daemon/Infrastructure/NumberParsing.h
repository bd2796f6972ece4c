#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace Velloran::Daemon {

// Decimal 32-bit integer with optional surrounding blanks and one leading sign;
// nothing when the text is anything else or out of range.
std::optional<int32_t> ParseInt32(std::string_view text);

}  // namespace Velloran::Daemon
