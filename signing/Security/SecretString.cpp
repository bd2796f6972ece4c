/*
 * Keeps secret bytes in one buffer and, once CStr has been called, a second NUL-terminated copy in
 * another. Both are overwritten with zeros before their memory is given up, so any new code that
 * replaces or grows either buffer has to wipe it first.
 */
#include "signing/Security/SecretString.h"

#include <cstring>

namespace Velloran::Sign::Security {
namespace {

// A plain memset before free may be optimised away; a volatile walk is not.
void Wipe(std::vector<char>& bytes) noexcept {
    volatile char* p = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        p[i] = 0;
    }
    bytes.clear();
}

}  // namespace

SecretString::SecretString(const char* data, std::size_t size) : _bytes(data, data + size) {}

SecretString::SecretString(SecretString&& other) noexcept
    : _bytes(std::move(other._bytes)), _terminated(std::move(other._terminated)) {
    other._bytes.clear();
    other._terminated.clear();
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this != &other) {
        // Wiping must come before the move, since vector assignment would free the old buffers
        // with their contents intact.
        Clear();
        _bytes = std::move(other._bytes);
        _terminated = std::move(other._terminated);
        other._bytes.clear();
        other._terminated.clear();
    }
    return *this;
}

void SecretString::Clear() noexcept {
    Wipe(_bytes);
    Wipe(_terminated);
}

const char* SecretString::CStr() const {
    // The copy is rebuilt when its length does not fit: a 4-byte secret needs 5 bytes here, an
    // empty one needs 1.
    if (_terminated.size() != _bytes.size() + 1) {
        Wipe(_terminated);
        // Reserving first keeps push_back from reallocating and leaving an unwiped copy in freed
        // memory.
        _terminated.reserve(_bytes.size() + 1);
        _terminated.assign(_bytes.begin(), _bytes.end());
        _terminated.push_back('\0');
    }
    return _terminated.data();
}

}  // namespace Velloran::Sign::Security
