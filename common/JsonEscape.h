#pragma once
#include <string>
#include <string_view>

namespace Velloran::JsonEscape {

// Whether '+' is escaped too: the crash report escapes it, the bridge leaves it, because a
// download chunk's Base64 is rich in '+' and an escaped one grows to six bytes.
enum class Plus { Escaped, Kept };

// Appends UTF-8 text escaped the conservative way the suite's JSON writers use: '"', '\\',
// control characters, DEL, every non-ASCII character and < > & ' ` (and '+' when asked) are
// escaped; \\ \b \f \n \r \t by name, the rest as \uXXXX (upper-case hex, surrogate pairs
// beyond the basic plane). Ill-formed UTF-8 is written as U+FFFD. Runs that need no escape
// are copied whole.
void Append(std::string& out, std::string_view utf8, Plus plus);

// The same between double quotes.
void AppendQuoted(std::string& out, std::string_view utf8, Plus plus);
std::string Quote(std::string_view utf8, Plus plus);

}  // namespace Velloran::JsonEscape
