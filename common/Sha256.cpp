/*
 * Computes SHA-256 through OpenSSL's EVP interface: the constructor starts a digest in the
 * context, Update feeds it and Final reads it out, with failures thrown as std::runtime_error.
 */
#include "common/Sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace Velloran {

struct Sha256::Context {
    EVP_MD_CTX* Handle = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(Handle); }
};

Sha256::Sha256() : _context(std::make_unique<Context>()) {
    // When this throws, ~Sha256 does not run, but the finished _context member is still destroyed
    // and frees the handle.
    if (_context->Handle == nullptr ||
        EVP_DigestInit_ex(_context->Handle, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available.");
    }
}

// Defined here because unique_ptr can only delete Context where its type is complete.
Sha256::~Sha256() = default;

void Sha256::Update(const void* bytes, std::size_t count) {
    if (count > 0 && EVP_DigestUpdate(_context->Handle, bytes, count) != 1) {
        throw std::runtime_error("SHA-256 update failed.");
    }
}

std::array<uint8_t, 32> Sha256::Final() {
    std::array<uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(_context->Handle, digest.data(), &length) != 1 ||
        length != digest.size()) {
        throw std::runtime_error("SHA-256 finalisation failed.");
    }
    return digest;
}

std::string Sha256::FinalHexUpper() {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(64);
    for (uint8_t byte : Final()) {
        // High half first: 0xAF gives "A", then "F".
        text.push_back(Hex[byte >> 4]);
        text.push_back(Hex[byte & 0x0F]);
    }
    return text;
}

}  // namespace Velloran
