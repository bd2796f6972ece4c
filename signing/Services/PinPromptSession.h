#pragma once
#include <string>

#include "signing/Services/Interfaces/IPinPrompt.h"

struct PK11SlotInfoStr;

namespace Velloran::Sign::Services {

// The per-operation context handed to NSS as its password-callback argument. NSS calls
// again with retry set after a wrong PIN, forever if answered; the session counts the asks
// and remembers whether the user cancelled, which NSS's error code cannot tell.
class PinPromptSession {
public:
    explicit PinPromptSession(Interfaces::IPinPrompt* prompt) : _prompt(prompt) {}

    // NSS-owned copy of the PIN (PORT_Strdup), or null when there is none to give.
    char* Ask(const std::string& tokenName, bool retry);

    bool WasCancelled() const { return _cancelled; }
    bool WasAsked() const { return _asks > 0; }
    int Asks() const { return _asks; }
    bool LastPinRejected() const { return _lastRetry; }

    // NSS's global callback; arg is a PinPromptSession* or null (never prompts then).
    static char* NssPasswordCallback(PK11SlotInfoStr* slot, int retry, void* arg);
    // How often the global callback has been entered in this process (for tests).
    static int CallbackCount();

private:
    Interfaces::IPinPrompt* _prompt;
    int _asks = 0;
    bool _cancelled = false;
    bool _lastRetry = false;
};

}  // namespace Velloran::Sign::Services
