/*
 * Provides random names, a logging switch, version details of the build and a reversible text
 * encoding. The version text is split at its last plus sign into version and commit hash, and the
 * numeric version is packed into one integer. ToHexBase64 turns text into Base64 and then writes
 * each of those characters as two hex digits; FromHexBase64 undoes both steps, throws FormatError
 * on malformed input and replaces ill-formed UTF-8 in the result.
 */
#include "common/Utils.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "common/BuildStamp.h"
#include "common/Text.h"
#include "common/Utf8.h"

namespace Velloran {
namespace {

constexpr std::string_view RandomAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr const char* VerboseLoggingVariable = "VELLORAN_VERBOSE_LOGGING";

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Checks length, alphabet and padding itself and leaves only the bit work to EVP_DecodeBlock,
// which does not say how many of its output bytes stem from padding.
std::string DecodeBase64Strict(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;  // tolerated, as usual
        compact.push_back(c);
    }
    if (compact.size() % 4 != 0) {
        throw FormatError("The input is not a valid Base-64 string.");
    }
    size_t padding = 0;
    for (size_t i = 0; i < compact.size(); ++i) {
        char c = compact[i];
        if (c == '=') {
            padding = compact.size() - i;
            // At the first "=" nothing but padding may follow, and at most two characters of it:
            // "QQ==" passes, "Q===" and "QQ=A" are refused.
            if (padding > 2 ||
                !std::all_of(compact.begin() + i, compact.end(), [](char p) { return p == '='; })) {
                throw FormatError("The input is not a valid Base-64 string.");
            }
            break;
        }
        if (!IsBase64Char(c)) {
            throw FormatError("The input is not a valid Base-64 string.");
        }
    }
    std::string out(compact.size() / 4 * 3, '\0');
    if (!compact.empty()) {
        int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(compact.data()),
                                static_cast<int>(compact.size()));
        if (n < 0) {
            throw FormatError("The input is not a valid Base-64 string.");
        }
        // EVP_DecodeBlock counts three bytes for every four characters, padding included. "QQ=="
        // gives n = 3, and taking off the padding of 2 leaves the single byte "A".
        out.resize(static_cast<size_t>(n) - padding);
    }
    return out;
}

}  // namespace

std::string Utils::RandomString(int32_t count) {
    if (count < 0) {
        throw std::invalid_argument("count must not be negative (Parameter 'count')");
    }
    // Stored names must not be guessable from one another, so every character comes from
    // the kernel's CSPRNG. Bytes at or above the largest multiple of 36 are drawn again,
    // which keeps the 36 characters equally likely.
    constexpr unsigned Limit = 256 - 256 % RandomAlphabet.size();
    std::string result;
    result.reserve(static_cast<size_t>(count));
    unsigned char bytes[64];
    // Rejected bytes can leave a batch short, so batches are drawn until the string is full; a
    // count of 0 draws none.
    while (result.size() < static_cast<size_t>(count)) {
        const ssize_t got = getrandom(bytes, sizeof bytes, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        for (ssize_t i = 0; i < got && result.size() < static_cast<size_t>(count); ++i) {
            // 256 % 36 is 4, so Limit is 252, or 7 * 36. Without the test, bytes 252 to 255 would
            // make A to D slightly more likely.
            if (bytes[i] < Limit)
                result.push_back(RandomAlphabet[bytes[i] % RandomAlphabet.size()]);
        }
    }
    return result;
}

// Just the exact text "1" switches it on; "true" or "1 " does not.
bool Utils::IsVerboseLoggingEnabled() {
    const char* value = std::getenv(VerboseLoggingVariable);
    return value != nullptr && std::string_view(value) == "1";
}

// A null or blank stamp gives an empty string, and GetAppVersion and GetCommitHash are then empty
// too.
std::string Utils::GetAppVersionFull() {
    std::string_view full =
        BuildStamp::InformationalVersion ? BuildStamp::InformationalVersion : "";
    return Text::IsBlank(full) ? std::string() : std::string(full);
}

// "1.2.3+abc" gives "1.2.3", but "1.2.3" and "1.2.3+" both give an empty string, not the whole
// text. With several plus signs the last one counts: "1.0+a+b" gives "1.0+a".
std::string Utils::VersionBeforePlus(std::string_view full) {
    size_t plus = full.rfind('+');
    if (plus == std::string_view::npos || plus + 1 == full.size())
        return {};
    return std::string(full.substr(0, plus));
}

// Splits at the same place and under the same conditions as VersionBeforePlus, so the two are
// filled or empty together, except that a text starting with its only plus has no front part.
std::string Utils::VersionAfterPlus(std::string_view full) {
    size_t plus = full.rfind('+');
    if (plus == std::string_view::npos || plus + 1 == full.size())
        return {};
    return std::string(full.substr(plus + 1));
}

std::string Utils::GetAppVersion() {
    return VersionBeforePlus(GetAppVersionFull());
}

std::string Utils::GetCommitHash() {
    return VersionAfterPlus(GetAppVersionFull());
}

// A build without a numeric version gives 0, the same code as version 1.0.0.0.
int64_t Utils::GetVersionCode() {
    return BuildStamp::HasNumericVersion ? GetVersionCode(BuildStamp::NumericVersion) : 0;
}

int64_t Utils::GetVersionCode(const Version& v) {
    if (v.Major == 0)
        return -1;
    return (int64_t{v.Major} - 1) * 1'000'000'000 + int64_t{v.Minor} * 1'000'000 +
           int64_t{v.Build} * 1'000 + int64_t{v.Revision};
}

std::string Utils::ToHexBase64(std::string_view text) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    // Four characters for every started group of three bytes: "Hi" becomes "SGk=" and finally
    // "53476B3D". EVP_EncodeBlock also writes a closing zero byte, which falls on the string's own
    // terminator.
    std::string base64(4 * ((text.size() + 2) / 3), '\0');
    if (!text.empty()) {
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                        reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    }
    std::string hex;
    hex.reserve(base64.size() * 2);
    for (unsigned char c : base64) {
        hex.push_back(Digits[c >> 4]);
        hex.push_back(Digits[c & 0xF]);
    }
    return hex;
}

std::string Utils::FromHexBase64(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        throw FormatError(
            "The input is not a valid hex string as its length is not a multiple of 2.");
    }
    std::string base64;
    base64.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = HexValue(hex[i]);
        int lo = HexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            throw FormatError(
                "The input is not a valid hex string as it contains a non-hex character.");
        }
        base64.push_back(static_cast<char>(hi << 4 | lo));
    }
    // The inner pass turns stray non-ASCII bytes into U+FFFD, which the strict decoder then
    // refuses with FormatError. The outer pass makes the decoded text well-formed UTF-8 whatever
    // bytes were encoded.
    return Utf8::Sanitize(DecodeBase64Strict(Utf8::Sanitize(base64)));
}

}  // namespace Velloran
