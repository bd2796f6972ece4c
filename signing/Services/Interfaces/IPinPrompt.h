#pragma once
#include <optional>
#include <string>

#include "signing/Security/SecretString.h"

namespace Velloran::Sign::Services::Interfaces {

struct PinRequest {
    std::string TokenName;  // token whose PIN is wanted
    bool IsRetry = false;   // the previous PIN for this token was wrong
    int Attempt = 1;        // 1 for the first ask within one signing
};

// Supplied by the library's caller (a dialog in the application, a script in tests).
// Called on the signing worker thread and may block until the user answers; a UI must
// marshal to its own thread. Returning nullopt means the user cancelled.
class IPinPrompt {
public:
    virtual ~IPinPrompt() = default;
    virtual std::optional<Security::SecretString> RequestPin(const PinRequest& request) = 0;
};

}  // namespace Velloran::Sign::Services::Interfaces
