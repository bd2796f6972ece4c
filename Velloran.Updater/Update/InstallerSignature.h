#pragma once
#include <filesystem>
#include <string>

namespace Velloran::Updater {

struct SignatureVerdict {
    bool Valid = false;
    std::string Reason;  // why it was refused; empty when valid
};

// Checks a detached CMS signature (DER) over a file's bytes: the signature must verify with
// a SHA-256 or stronger digest, the signer's certificate must be no CA, chain to a root of the
// system trust store (SSL_CERT_FILE and SSL_CERT_DIR honoured), carry the code-signing extended key
// usage and have exactly one subject common name, equal to expectedPublisher.
SignatureVerdict VerifyInstallerSignature(const std::filesystem::path& file,
                                          const std::filesystem::path& signature,
                                          const std::string& expectedPublisher);

}  // namespace Velloran::Updater
