#include "signing/Services/PinPromptSession.h"

#include <pk11pub.h>
#include <plstr.h>
#include <secport.h>

#include <atomic>

namespace Velloran::Sign::Services {
namespace {
std::atomic<int> g_callbackCount{0};
}

char* PinPromptSession::Ask(const std::string& tokenName, bool retry) {
    // After a cancel NSS may still ask again (another slot, another step): stay cancelled.
    if (_prompt == nullptr || _cancelled) {
        return nullptr;
    }
    ++_asks;
    _lastRetry = retry;
    Interfaces::PinRequest request;
    request.TokenName = tokenName;
    request.IsRetry = retry;
    request.Attempt = _asks;
    std::optional<Security::SecretString> pin = _prompt->RequestPin(request);
    if (!pin) {
        _cancelled = true;
        return nullptr;
    }
    // NSS wipes and frees this copy after the login attempt.
    return PORT_Strdup(pin->CStr());
}

char* PinPromptSession::NssPasswordCallback(PK11SlotInfo* slot, int retry, void* arg) {
    g_callbackCount.fetch_add(1);
    auto* session = static_cast<PinPromptSession*>(arg);
    if (session == nullptr) {
        return nullptr;
    }
    const char* name = slot ? PK11_GetTokenName(slot) : nullptr;
    try {
        return session->Ask(name ? name : "", retry != 0);
    } catch (...) {
        // A throwing prompt must not unwind through NSS's C frames.
        session->_cancelled = true;
        return nullptr;
    }
}

int PinPromptSession::CallbackCount() {
    return g_callbackCount.load();
}

}  // namespace Velloran::Sign::Services
