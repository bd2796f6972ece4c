/*
 * Splits an absolute URI into parts and decodes query text for the start-up code.
 * AbsoluteUri::Parse cuts from left to right, scheme, authority, then path and query, and throws
 * at the first check that fails; it leaves percent escapes untouched. Decoding happens later in
 * QueryParameters::Parse, which takes the raw query.
 */
#include "Program/VelloranUri.h"

#include <cctype>

#include "common/Utf8.h"

namespace Velloran::Daemon {

namespace {

// Folds ASCII letters only, so comparisons do not depend on the locale and leave non-ASCII bytes
// as they are.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsHex(char c) {
    return IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f');
}
// Expects a character that IsHex accepted; 'F' gives 5 + 10 = 15.
int HexValue(char c) {
    return IsDigit(c) ? c - '0' : Lower(c) - 'a' + 10;
}

bool IsControlOrSpace(unsigned char c) {
    return c <= 0x20 || c == 0x7F;
}

// reg-name characters: unreserved, sub-delims, '%' of an escape; non-ASCII for IRIs.
bool IsHostChar(unsigned char c) {
    if (c >= 0x80)
        return true;
    if (IsAlpha(static_cast<char>(c)) || IsDigit(static_cast<char>(c)))
        return true;
    switch (c) {
        case '-':
        case '.':
        case '_':
        case '~':
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
        case '%':
            return true;
        default:
            return false;
    }
}

[[noreturn]] void Invalid(const char* why) {
    throw UriFormatException(std::string("Invalid URI: ") + why);
}

void CheckHost(std::string_view host) {
    if (host.empty())
        Invalid("The hostname could not be parsed.");
    if (host.front() == '[') {
        // At least one character must stand between the brackets. Only the character set is
        // checked, not the structure of the address.
        if (host.size() < 3 || host.back() != ']')
            Invalid("The hostname could not be parsed.");
        for (char c : host.substr(1, host.size() - 2))
            if (!IsHex(c) && c != ':' && c != '.')
                Invalid("The hostname could not be parsed.");
        return;
    }
    for (size_t i = 0; i < host.size(); ++i) {
        const auto c = static_cast<unsigned char>(host[i]);
        if (!IsHostChar(c))
            Invalid("The hostname could not be parsed.");
        // An escape needs two hex digits inside the host: in "a%2" the '%' is at 1, and 1 + 2
        // reaches the size 3, so it is rejected.
        if (c == '%' && (i + 2 >= host.size() || !IsHex(host[i + 1]) || !IsHex(host[i + 2])))
            Invalid("The hostname could not be parsed.");
    }
}

void CheckPort(std::string_view port) {
    // Five digits at most keep the value below 100000, so the sum cannot overflow. An empty port,
    // as in "host:", passes as 0.
    if (port.size() > 5)
        Invalid("Invalid port specified.");
    long value = 0;
    for (char c : port) {
        if (!IsDigit(c))
            Invalid("Invalid port specified.");
        value = value * 10 + (c - '0');
    }
    if (value > 65535)
        Invalid("Invalid port specified.");
}

}  // namespace

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

AbsoluteUri AbsoluteUri::Parse(std::string_view text) {
    // Surrounding blanks are not part of the URI.
    while (!text.empty() && IsControlOrSpace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && IsControlOrSpace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            Invalid("The URI contains control characters.");

    const size_t colon = text.find(':');
    // A colon found means the text is not empty, which makes front() valid.
    if (colon == std::string_view::npos || colon == 0 || !IsAlpha(text.front()))
        Invalid("The format of the URI could not be determined.");
    for (char c : text.substr(0, colon))
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.')
            Invalid("The URI scheme is not valid.");
    AbsoluteUri uri;
    uri.Scheme = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    if (rest.substr(0, 2) != "//")
        Invalid("The format of the URI could not be determined.");
    rest.remove_prefix(2);

    // The authority ends at the first of these, so an '@' or ':' in the path or query is not taken
    // for user info or a port.
    const size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    if (authority.find('\\') != std::string_view::npos)
        Invalid("The hostname could not be parsed.");
    // Drops user info up to the last '@': "a@b@start" leaves "start".
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    const size_t portColon = authority.rfind(':');
    // In "[::1]:80" the last colon (5) lies after the bracket (4) and starts a port; in "[::1]"
    // the last colon (2) belongs to the address.
    if (portColon != std::string_view::npos &&
        (authority.front() != '[' || portColon > authority.rfind(']'))) {
        host = authority.substr(0, portColon);
        CheckPort(authority.substr(portColon + 1));
    }
    CheckHost(host);
    uri.Host = std::string(host);

    // Cut before looking for '?', so a question mark inside the fragment does not start a query.
    const size_t fragment = rest.find('#');
    if (fragment != std::string_view::npos)
        rest = rest.substr(0, fragment);
    const size_t question = rest.find('?');
    uri.Path = std::string(rest.substr(0, question));
    if (question != std::string_view::npos)
        uri.Query = std::string(rest.substr(question + 1));
    return uri;
}

std::string PercentDecode(std::string_view text, bool plusAsSpace) {
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // An incomplete or non-hex escape stays as written, as in "100%".
        if (c == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
            bytes.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else if (c == '+' && plusAsSpace) {
            bytes.push_back(' ');
        } else {
            bytes.push_back(c);
        }
    }
    // Checked only once the bytes are joined, because one character may span several escapes:
    // "%C3%A9" is a single code point.
    return Utf8::IsValid(bytes) ? bytes : Utf8::Sanitize(bytes);
}

QueryParameters QueryParameters::Parse(std::string_view query) {
    QueryParameters result;
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty())
            continue;
        // Splitting comes before decoding, so an escaped '&' or '=' stays part of its text. Only
        // the first '=' separates: "a=b=c" gives "a" and "b=c".
        const size_t eq = pair.find('=');
        std::string name =
            eq == std::string_view::npos ? std::string() : PercentDecode(pair.substr(0, eq), true);
        std::string value =
            PercentDecode(eq == std::string_view::npos ? pair : pair.substr(eq + 1), true);
        bool merged = false;
        // Names are compared after decoding, and "a=1&b=2&a=3" ends as a="1,3" then b="2".
        for (auto& [existingName, existingValue] : result.Pairs) {
            if (existingName == name) {
                existingValue += ',';
                existingValue += value;
                merged = true;
                break;
            }
        }
        if (!merged)
            result.Pairs.emplace_back(std::move(name), std::move(value));
    }
    return result;
}

// The match is case-sensitive. "port=" yields an empty string, while nullopt means that the name
// is absent.
std::optional<std::string> QueryParameters::Get(std::string_view name) const {
    for (const auto& [key, value] : Pairs)
        if (key == name)
            return value;
    return std::nullopt;
}

}  // namespace Velloran::Daemon
