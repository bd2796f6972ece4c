#pragma once
#include <string>
#include <string_view>

namespace Velloran::JsonText {

// A JSON string literal (quotes included) of UTF-8 text, escaped the conservative way the
// suite's JSON writers use: '"', '\\', control characters, every non-ASCII character and
// < > & ' + ` are escaped; \\ \b \f \n \r \t by name, the rest as \uXXXX (upper-case hex,
// surrogate pairs beyond the basic plane). Ill-formed UTF-8 is written as U+FFFD.
std::string Quote(std::string_view utf8);

}  // namespace Velloran::JsonText
