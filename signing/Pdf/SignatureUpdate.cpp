#include "signing/Pdf/SignatureUpdate.h"

#include <algorithm>
#include <stdexcept>

namespace Velloran::Sign::Pdf {
namespace {

// Written where the signature goes, then overwritten; unlike zeros it cannot occur by chance.
constexpr char PlaceholderPattern[] = "VelloranSignaturePlaceholder";
// What PoDoFo writes as the /ByteRange, replaced in place once the offsets are known.
constexpr char ByteRangePlaceholder[] = "[ 0 1234567890 1234567890 1234567890]";

}  // namespace

std::string ContentsPlaceholder() {
    std::string placeholder;
    placeholder.reserve(ReservedSignatureBytes * 2);
    while (placeholder.size() < ReservedSignatureBytes * 2) {
        placeholder += PlaceholderPattern;
    }
    placeholder.resize(ReservedSignatureBytes * 2);
    return placeholder;
}

SignatureUpdate ReserveContents(std::string bytes, std::size_t baseOffset,
                                const std::string& placeholder) {
    const std::size_t placeholderAt = bytes.find(placeholder);
    if (placeholderAt == std::string::npos || placeholderAt == 0 ||
        bytes[placeholderAt - 1] != '<') {
        throw std::runtime_error("The reserved signature space was not written.");
    }
    SignatureUpdate update;
    update.ContentsOffset = placeholderAt - 1;
    update.ContentsLength = placeholder.size() + 2;
    const std::size_t rangeAt = bytes.rfind(ByteRangePlaceholder, update.ContentsOffset);
    if (rangeAt == std::string::npos) {
        throw std::runtime_error("The signature byte range was not written.");
    }
    const std::size_t total = baseOffset + bytes.size();
    const std::size_t first = baseOffset + update.ContentsOffset;
    const std::size_t second = first + update.ContentsLength;
    std::string range = "[0 " + std::to_string(first) + " " + std::to_string(second) + " " +
                        std::to_string(total - second) + "]";
    const std::size_t width = sizeof(ByteRangePlaceholder) - 1;
    if (range.size() > width) {
        throw std::runtime_error("The document is too large to sign.");
    }
    range.insert(range.size() - 1, width - range.size(), ' ');
    bytes.replace(rangeAt, width, range);
    update.Bytes = std::move(bytes);
    return update;
}

void EmbedSignature(SignatureUpdate& update, const std::vector<uint8_t>& signature) {
    if (signature.size() > ReservedSignatureBytes) {
        throw std::runtime_error("The signature takes " + std::to_string(signature.size()) +
                                 " bytes, more than the " + std::to_string(ReservedSignatureBytes) +
                                 " bytes reserved for it.");
    }
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string& data = update.Bytes;
    std::size_t at = update.ContentsOffset + 1;
    for (uint8_t byte : signature) {
        data[at++] = Hex[byte >> 4];
        data[at++] = Hex[byte & 0x0F];
    }
    const std::size_t contentsEnd = update.ContentsOffset + update.ContentsLength - 1;  // '>'
    std::fill(data.begin() + static_cast<std::ptrdiff_t>(at),
              data.begin() + static_cast<std::ptrdiff_t>(contentsEnd), '0');
}

}  // namespace Velloran::Sign::Pdf
