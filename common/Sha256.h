#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Velloran {

// Streaming SHA-256, so a file is hashed piece by piece without ever being held whole.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* bytes, std::size_t count);
    // The digest; the object cannot be updated afterwards.
    std::array<uint8_t, 32> Final();
    // The digest as 64 upper-case hexadecimal digits; the object cannot be updated afterwards.
    std::string FinalHexUpper();

private:
    struct Context;
    std::unique_ptr<Context> _context;
};

}  // namespace Velloran
