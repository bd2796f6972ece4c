#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

namespace Velloran::Sign::Security {

// Holds a secret (a PIN) and wipes its bytes when it is destroyed or reassigned.
// Move-only so that no stray copy outlives the owner.
class SecretString {
public:
    SecretString() = default;
    SecretString(const char* data, std::size_t size);
    explicit SecretString(std::string_view text) : SecretString(text.data(), text.size()) {}
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(SecretString&& other) noexcept;
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    ~SecretString() { Clear(); }

    void Clear() noexcept;
    bool Empty() const { return _bytes.empty(); }
    std::size_t Size() const { return _bytes.size(); }
    // Borrowed view; NUL-terminated, valid until the next change.
    const char* CStr() const;
    std::string_view View() const { return {CStr(), Size()}; }

private:
    std::vector<char> _bytes;  // without the terminating NUL
    mutable std::vector<char> _terminated;
};

}  // namespace Velloran::Sign::Security
