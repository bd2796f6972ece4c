/*
 * Streams the input to the output in pieces while hashing it, then adds the update's bytes on
 * either side of the signature contents to the same hash. The update is only hashed here, not
 * written to the output.
 */
#include "signing/Pdf/CopyAndHash.h"

#include <algorithm>
#include <vector>

#include "common/Sha256.h"
#include "signing/Pdf/InputFile.h"
#include "signing/Pdf/OutputFile.h"
#include "signing/Pdf/SignatureUpdate.h"

namespace Velloran::Sign::Pdf {
namespace {

constexpr std::size_t CopyBufferBytes = 1 << 20;

}  // namespace

std::array<uint8_t, 32> CopyAndHash(const InputFile& input, OutputFile& output,
                                    const SignatureUpdate& update) {
    Sha256 hash;
    std::vector<char> buffer(CopyBufferBytes);
    // An input of 2.5 MiB goes through in pieces of 1, 1 and 0.5 MiB; an empty one skips the loop.
    for (std::size_t offset = 0; offset < input.Size();) {
        const std::size_t piece = std::min(buffer.size(), input.Size() - offset);
        input.ReadExactly(offset, buffer.data(), piece);
        hash.Update(buffer.data(), piece);
        output.Append(buffer.data(), piece);
        offset += piece;
    }
    const std::string_view before = update.BeforeContents();
    const std::string_view after = update.AfterContents();
    hash.Update(before.data(), before.size());
    hash.Update(after.data(), after.size());
    return hash.Final();
}

}  // namespace Velloran::Sign::Pdf
