#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Velloran::Sign::Pdf {

inline constexpr std::size_t ReservedSignatureBytes = 8192;

// The revision that adds the signature, to be appended after the input's bytes. Its
// /ByteRange is filled in; its /Contents hold a placeholder until EmbedSignature.
struct SignatureUpdate {
    std::string Bytes;
    std::size_t ContentsOffset = 0;  // of '<' within Bytes
    std::size_t ContentsLength = 0;  // including '<' and '>'

    // The update's bytes that the signature covers: all but the contents.
    std::string_view BeforeContents() const {
        return std::string_view(Bytes).substr(0, ContentsOffset);
    }
    std::string_view AfterContents() const {
        return std::string_view(Bytes).substr(ContentsOffset + ContentsLength);
    }
};

// What the field's /Contents is written with: room for the hex of ReservedSignatureBytes.
std::string ContentsPlaceholder();

// Finds the placeholder in `bytes`, an update written after `baseOffset` bytes of the
// input, and fills in the /ByteRange that leaves it out.
SignatureUpdate ReserveContents(std::string bytes, std::size_t baseOffset,
                                const std::string& placeholder);

// Puts the signature's hex into the reserved contents, padded with '0'. Throws when it is
// longer than the reserved bytes.
void EmbedSignature(SignatureUpdate& update, const std::vector<uint8_t>& signature);

}  // namespace Velloran::Sign::Pdf
