#include "Infrastructure/Base64.h"

#include <openssl/evp.h>

#include <array>
#include <climits>

namespace Velloran::Daemon {
namespace {

constexpr uint8_t Invalid = 0xFF;
constexpr uint8_t Blank = 0xFE;
constexpr uint8_t Pad = 0xFD;

constexpr std::array<uint8_t, 256> MakeTable() {
    std::array<uint8_t, 256> table{};
    for (auto& entry : table) {
        entry = Invalid;
    }
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
    }
    table[' '] = table['\t'] = table['\r'] = table['\n'] = Blank;
    table['='] = Pad;
    return table;
}

constexpr std::array<uint8_t, 256> Table = MakeTable();

}  // namespace

void Base64::AppendEncoded(const uint8_t* bytes, std::size_t count, std::string& out) {
    const std::size_t start = out.size();
    out.resize(start + EncodedLength(count));
    auto* target = reinterpret_cast<unsigned char*>(out.data() + start);
    // EVP_EncodeBlock takes an int length; feed it in slices that keep whole triplets.
    constexpr std::size_t slice = (INT_MAX / 4 / 3) * 3;
    while (count > 0) {
        const std::size_t n = count < slice ? count : slice;
        target += EVP_EncodeBlock(target, bytes, static_cast<int>(n));
        bytes += n;
        count -= n;
    }
}

void Base64::Decode(std::string_view text, std::vector<uint8_t>& out) {
    out.resize(text.size() / 4 * 3 + 3);
    uint8_t* target = out.data();
    // Whole quartets of the alphabet, the bulk of any page's text, four lookups at a time;
    // the first quartet holding anything else (padding, a blank, a fault) goes on below.
    const auto* in = reinterpret_cast<const uint8_t*>(text.data());
    std::size_t done = 0;
    while (done + 4 <= text.size()) {
        const uint32_t a = Table[in[done]], b = Table[in[done + 1]], c = Table[in[done + 2]],
                       d = Table[in[done + 3]];
        if ((a | b | c | d) >= 64)
            break;
        const uint32_t quad = (a << 18) | (b << 12) | (c << 6) | d;
        target[0] = static_cast<uint8_t>(quad >> 16);
        target[1] = static_cast<uint8_t>(quad >> 8);
        target[2] = static_cast<uint8_t>(quad);
        target += 3;
        done += 4;
    }
    uint32_t quad = 0;
    int filled = 0;   // sextets gathered in `quad`
    int padding = 0;  // '=' seen so far; only more '=' or blanks may follow
    for (const char ch : text.substr(done)) {
        const uint8_t value = Table[static_cast<uint8_t>(ch)];
        if (value < 64) {
            if (padding > 0) {
                throw Base64FormatError();
            }
            quad = (quad << 6) | value;
            if (++filled == 4) {
                target[0] = static_cast<uint8_t>(quad >> 16);
                target[1] = static_cast<uint8_t>(quad >> 8);
                target[2] = static_cast<uint8_t>(quad);
                target += 3;
                quad = 0;
                filled = 0;
            }
        } else if (value == Blank) {
            continue;
        } else if (value == Pad) {
            // Padding completes a quartet of which two or three sextets carry data.
            if (filled + padding < 2 || ++padding + filled > 4) {
                throw Base64FormatError();
            }
        } else {
            throw Base64FormatError();
        }
    }
    if (padding > 0) {
        if (filled + padding != 4) {
            throw Base64FormatError();
        }
        if (filled == 2) {
            *target++ = static_cast<uint8_t>(quad >> 4);
        } else {
            *target++ = static_cast<uint8_t>(quad >> 10);
            *target++ = static_cast<uint8_t>(quad >> 2);
        }
    } else if (filled != 0) {
        throw Base64FormatError();
    }
    out.resize(static_cast<std::size_t>(target - out.data()));
}

}  // namespace Velloran::Daemon
