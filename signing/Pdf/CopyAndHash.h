#pragma once
#include <array>
#include <cstdint>

namespace Velloran::Sign::Pdf {

class InputFile;
class OutputFile;
struct SignatureUpdate;

// One pass over the input: copies it to the output and hashes it, then hashes the update's
// signed bytes. Returns the SHA-256 of the byte ranges the signature covers.
std::array<uint8_t, 32> CopyAndHash(const InputFile& input, OutputFile& output,
                                    const SignatureUpdate& update);

}  // namespace Velloran::Sign::Pdf
