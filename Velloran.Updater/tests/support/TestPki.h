#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace Velloran::Updater::Testing {

// Code-signing certificates and detached CMS signatures made with the openssl tool in a
// private folder: a root CA meant to be trusted and a second one nobody trusts.
class TestPki {
public:
    struct Signer {
        std::filesystem::path Certificate;
        std::filesystem::path Key;
    };

    TestPki();

    std::filesystem::path TrustedRoot() const { return _dir / "root.pem"; }

    // A leaf with subject CN=commonName, issued by the trusted root (or the untrusted one),
    // with the code-signing extended key usage (or server authentication only).
    Signer MakeSigner(const std::string& name, const std::string& commonName,
                      bool codeSigning = true, bool trusted = true);
    // A certificate with subject CN=commonName and the given extension lines, issued by
    // issuer, or self-signed when issuer is null.
    Signer Issue(const std::string& name, const std::string& commonName,
                 const std::string& extensions, const Signer* issuer);
    // The root CA that nobody trusts, with its key.
    Signer StrangerRoot() const { return {_dir / "stranger.pem", _dir / "stranger.key"}; }
    // Detached CMS signature (DER) of content with the given digest; extraCertificates are
    // embedded beside the signer's certificate.
    void Sign(const Signer& signer, const std::filesystem::path& content,
              const std::filesystem::path& signature,
              const std::vector<std::filesystem::path>& extraCertificates = {},
              const std::string& digest = "sha256");

    const std::filesystem::path& Dir() const { return _dir.Path(); }

private:
    void MakeCa(const std::string& name);
    Velloran::Testing::TempDir _dir{"pki"};
};

}  // namespace Velloran::Updater::Testing
