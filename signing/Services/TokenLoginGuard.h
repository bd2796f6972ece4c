#pragma once
#include <pk11pub.h>

namespace Velloran::Sign::Services {

// Logs the token out at the end of its scope if the token was logged in meanwhile (by this
// signing), so the key does not stay usable in this process.
class TokenLoginGuard {
public:
    explicit TokenLoginGuard(PK11SlotInfo* slot)
        : _slot(slot), _wasLoggedIn(slot == nullptr || PK11_IsLoggedIn(slot, nullptr)) {}
    ~TokenLoginGuard() {
        if (_slot != nullptr && !_wasLoggedIn && PK11_IsLoggedIn(_slot, nullptr)) {
            PK11_Logout(_slot);
        }
    }
    TokenLoginGuard(const TokenLoginGuard&) = delete;
    TokenLoginGuard& operator=(const TokenLoginGuard&) = delete;

private:
    PK11SlotInfo* _slot;
    bool _wasLoggedIn;
};

}  // namespace Velloran::Sign::Services
