#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Velloran::Daemon {

// An argument that looks like a URI but is not a valid absolute one.
class UriFormatException : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The parts of an absolute hierarchical URI that start-up looks at.
struct AbsoluteUri {
    std::string Scheme;  // as written
    std::string Host;    // as written (compare ignoring case)
    std::string Path;
    std::string Query;  // without the '?'

    // Throws UriFormatException for anything that is not
    // "scheme://host[:port][/path][?query][#fragment]".
    static AbsoluteUri Parse(std::string_view text);
};

// Percent-decoded ("+" as blank) name=value pairs; a name given more than once has its
// values joined with ",". A pair without "=" has an empty name.
struct QueryParameters {
    std::vector<std::pair<std::string, std::string>> Pairs;

    static QueryParameters Parse(std::string_view query);
    std::optional<std::string> Get(std::string_view name) const;
};

// Percent-decoding of one component as UTF-8 (ill-formed sequences become U+FFFD).
std::string PercentDecode(std::string_view text, bool plusAsSpace);

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);

}  // namespace Velloran::Daemon
