#pragma once
#include <array>
#include <cstdint>
#include <istream>
#include <vector>

#include "signing/Security/X509Certificate2.h"

namespace PoDoFo {
class PdfDictionary;
}

namespace Velloran::Sign::Services {

class PinPromptSession;

// Fills the signature dictionary and produces the detached CMS: SignedData over id-data
// without the content, one signer by issuer and serial, SHA-256, no signed attributes,
// the chain up to and including its self-signed root, DER-encoded.
class X509Certificate2SignatureContainer {
public:
    // The session is borrowed for the signing and may be null (no PIN can be given).
    X509Certificate2SignatureContainer(const Security::X509Certificate2& certificate,
                                       PinPromptSession* session);

    void ModifySigningDictionary(PoDoFo::PdfDictionary& signatureDictionary) const;
    // Reads the whole stream (the signed byte ranges) and signs its SHA-256.
    std::vector<uint8_t> Sign(std::istream& data) const;
    // The same over a digest computed by the caller.
    std::vector<uint8_t> SignDigest(const std::array<uint8_t, 32>& sha256) const;

    // The chain as of the certificate's start of validity, signer first, root last.
    // Throws when it cannot be completed up to a self-signed root.
    static std::vector<Security::X509Certificate2> BuildChain(
        const Security::X509Certificate2& certificate);

private:
    Security::X509Certificate2 _certificate;  // its own reference to the NSS objects
    PinPromptSession* _session;
};

}  // namespace Velloran::Sign::Services
