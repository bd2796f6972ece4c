#pragma once
#include <string>
#include <vector>

struct PK11SlotInfoStr;

namespace Velloran::Sign::Services {

// A certificate object as the token itself shows it.
struct TokenCertificate {
    std::string Der;
    std::string Label;    // CKA_LABEL, empty when it has none
    bool HasKey = false;  // the token shows a key object with the certificate's CKA_ID
};

// Reads the certificate objects of a token straight from the token, without login and
// without NSS's certificate cache, which shows nothing of a hardware slot before login.
// A key counts as NSS counts it: a private key with the certificate's CKA_ID, or, while
// the token still needs a login (private keys are hidden then), a public key with it.
// An unreadable token gives an empty list.
std::vector<TokenCertificate> ReadTokenCertificates(PK11SlotInfoStr* slot);

}  // namespace Velloran::Sign::Services
