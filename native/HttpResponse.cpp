/*
 * Interprets a received HTTP response: looks up headers, reads the length and character set out of
 * them, decodes the body and turns a failing status into an exception. BodyText asks Charset,
 * which like ContentLength goes through Header, so all three share its case-insensitive,
 * first-match lookup. Nothing is cached, so each call works from the current public fields, and
 * malformed header values give an empty result instead of an exception.
 */
#include "native/HttpResponse.h"

#include <iconv.h>

#include <cerrno>
#include <charconv>

#include "common/Utf8.h"
#include "native/HttpClient.h"
#include "native/HttpStatusNames.h"

namespace Velloran {

namespace {

char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The size check comes first because the loop indexes both views by the length of a.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Converts bytes of a named character set to UTF-8; nullopt when iconv does not know it.
// Bytes the set cannot decode become U+FFFD.
std::optional<std::string> ConvertToUtf8(const std::string& bytes, const std::string& charset) {
    iconv_t converter = iconv_open("UTF-8", charset.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out;
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char chunk[4096];
    while (inLeft > 0) {
        char* outPtr = chunk;
        size_t outLeft = sizeof(chunk);
        const size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
        out.append(chunk, static_cast<size_t>(outPtr - chunk));
        // iconv has already moved in and inLeft past what it consumed, so the loop either ends or
        // resumes there.
        if (result != static_cast<size_t>(-1))
            continue;
        // E2BIG means only that the chunk is full; it has just been appended, so the next round
        // starts with an empty one.
        if (errno == E2BIG)
            continue;
        // An invalid or cut sequence: mark it and go on after its first byte.
        out += "\xEF\xBF\xBD";
        // iconv stops with in at the offending sequence, so stepping one byte guarantees progress
        // and lets later text decode.
        ++in;
        --inLeft;
    }
    iconv_close(converter);
    return out;
}

}  // namespace

void HttpResponse::EnsureSuccessStatusCode() const {
    if (IsSuccessStatusCode())
        return;
    throw HttpRequestException(
        HttpRequestException::FailureKind::Status,
        "Response status code does not indicate success: " + std::to_string(StatusCode) + " (" +
            HttpStatusName(StatusCode) + ").",
        0, StatusCode);
}

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
    for (const auto& [key, value] : Headers)
        if (EqualsIgnoreCase(key, name))
            return value;
    return std::nullopt;
}

std::optional<int64_t> HttpResponse::ContentLength() const {
    const auto text = Header("Content-Length");
    if (!text)
        return std::nullopt;
    const std::string_view digits = Trim(*text);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole trimmed value must be a number: "12abc" stops early, an empty or overflowing value
    // sets error, and "-5" parses but is negative.
    if (error != std::errc() || end != digits.data() + digits.size() || value < 0)
        return std::nullopt;
    return value;
}

std::string HttpResponse::Charset() const {
    const auto type = Header("Content-Type");
    if (!type)
        return "";
    std::string_view rest = *type;
    while (!rest.empty()) {
        const size_t semicolon = rest.find(';');
        const std::string_view parameter =
            Trim(rest.substr(0, semicolon == std::string_view::npos ? rest.size() : semicolon));
        // rest moves on before any continue below, so every pass shortens it. For "text/html;
        // Charset=UTF-8" the first pass has no '=' and the second returns "utf-8".
        rest =
            semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
        const size_t equals = parameter.find('=');
        if (equals == std::string_view::npos)
            continue;
        if (!EqualsIgnoreCase(Trim(parameter.substr(0, equals)), "charset"))
            continue;
        std::string_view value = Trim(parameter.substr(equals + 1));
        // Two characters are required so that a lone quote is not taken for both ends of a pair.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        std::string lower;
        for (char c : value)
            lower += AsciiLower(c);
        return lower;
    }
    return "";
}

std::string HttpResponse::BodyText() const {
    const std::string charset = Charset();
    // UTF-8 bodies skip iconv to reach the mark removal and repair below; an unknown set falls
    // through to the same path.
    if (!charset.empty() && charset != "utf-8" && charset != "utf8") {
        if (auto converted = ConvertToUtf8(Body, charset))
            return *converted;
    }
    // A leading byte-order mark is an encoding marker, not text.
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    const std::string_view body = Body;
    return Utf8::Sanitize(body.starts_with(bom) ? body.substr(bom.size()) : body);
}

}  // namespace Velloran
