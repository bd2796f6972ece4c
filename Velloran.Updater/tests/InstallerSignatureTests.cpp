/*
 * Exercises VerifyInstallerSignature with certificates and signatures made on the spot by a
 * throwaway TestPki. The base fixture makes the test root the trust anchor through SSL_CERT_FILE,
 * and the parameterised suites derive from it to vary one property at a time: the chain, the
 * usages, the digest or the CA flag. Refusals mostly check a fragment of Reason besides Valid, so
 * a signature turned down for an unrelated cause does not pass as a success. Changing the wording
 * of a reason therefore breaks these tests.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Update/InstallerSignature.h"
#include "support/TestPki.h"
#include "tests/support/TestSupport.h"

using namespace Velloran::Updater;
using namespace Velloran::Updater::Testing;
using Velloran::Testing::ScopedEnv;
using Velloran::Testing::TempDir;
using Velloran::Testing::WriteFile;

namespace {

// Expected name and default signer name at once; tests that need a mismatch name another publisher
// explicitly.
constexpr const char* Publisher = "Brennic Test Publisher";

// The derived fixtures inherit the suite set-up, so each suite creates its own TestPki and deletes
// it at the end, while the installer, signature and environment are new for every test.
class InstallerSignature : public ::testing::Test {
protected:
    static void SetUpTestSuite() { _pki = new TestPki(); }
    static void TearDownTestSuite() {
        delete _pki;
        _pki = nullptr;
    }

    // The content only has to be some known bytes; it is signed and compared but not run.
    void SetUp() override { WriteFile(_installer, "#!/bin/sh\necho installing\n"); }

    // Signs the installer as it is now and verifies at once. Tests that alter the file in between,
    // or embed further certificates, call Sign and VerifyInstallerSignature themselves.
    SignatureVerdict Verify(const TestPki::Signer& signer,
                            const std::string& publisher = Publisher) {
        _pki->Sign(signer, _installer, _signature);
        return VerifyInstallerSignature(_installer, _signature, publisher);
    }

    static TestPki* _pki;
    // Declaration order matters: _dir must exist before the two paths are built from it.
    TempDir _dir{"sig"};
    std::filesystem::path _installer = _dir / "installer.run";
    std::filesystem::path _signature = _dir / "installer.run.p7s";
    // This initialiser already uses _pki, which works because GoogleTest runs SetUpTestSuite
    // before it constructs the suite's first fixture object.
    ScopedEnv _trust{"SSL_CERT_FILE", _pki->TrustedRoot().string()};
    ScopedEnv _noDir{"SSL_CERT_DIR", std::nullopt};
};

TestPki* InstallerSignature::_pki = nullptr;

TEST_F(InstallerSignature, AcceptsTheExpectedPublisher) {
    const auto verdict = Verify(_pki->MakeSigner("good", Publisher));
    EXPECT_TRUE(verdict.Valid) << verdict.Reason;
}

// The chain and usages are as in the accepted case and only the name differs. Reason has to quote
// the name found, so a log shows who signed.
TEST_F(InstallerSignature, RefusesAnotherPublisher) {
    const auto verdict = Verify(_pki->MakeSigner("other", "Someone Else"));
    EXPECT_FALSE(verdict.Valid);
    EXPECT_NE(verdict.Reason.find("Someone Else"), std::string::npos) << verdict.Reason;
}

TEST_F(InstallerSignature, RefusesBytesChangedAfterSigning) {
    // Signing precedes the overwrite, so the signature is genuine but belongs to the earlier
    // bytes; reversed, the test would sign the new content and pass verification.
    _pki->Sign(_pki->MakeSigner("good2", Publisher), _installer, _signature);
    WriteFile(_installer, "#!/bin/sh\necho something else\n");
    const auto verdict = VerifyInstallerSignature(_installer, _signature, Publisher);
    EXPECT_FALSE(verdict.Valid);
    EXPECT_NE(verdict.Reason.find("does not verify"), std::string::npos) << verdict.Reason;
}

TEST_F(InstallerSignature, RefusesAnUntrustedChain) {
    // The third argument keeps the code-signing usage and the fourth takes the signer away from
    // the trusted root, which leaves the chain as the only thing to object to.
    const auto verdict = Verify(_pki->MakeSigner("stranger", Publisher, true, false));
    EXPECT_FALSE(verdict.Valid);
    EXPECT_NE(verdict.Reason.find("not trusted"), std::string::npos) << verdict.Reason;
}

// A crafted signature brings its own certificates; none of them may stand in for the
// trust store.
struct CraftedCase {
    const char* Name;
    // Receives the PKI, the content to sign and the path for the signature, in that order.
    std::function<void(TestPki&, const std::filesystem::path&, const std::filesystem::path&)> Sign;
};

class InstallerSignatureCrafted : public InstallerSignature,
                                  public ::testing::WithParamInterface<CraftedCase> {};

// All cases must fail with the same "not trusted" reason, though the signer carries the expected
// publisher name in each of them.
TEST_P(InstallerSignatureCrafted, IsRefused) {
    GetParam().Sign(*_pki, _installer, _signature);
    const auto verdict = VerifyInstallerSignature(_installer, _signature, Publisher);
    EXPECT_FALSE(verdict.Valid);
    EXPECT_NE(verdict.Reason.find("not trusted"), std::string::npos) << verdict.Reason;
}

// What an ordinary publisher certificate carries, so that a case using it can fail only because of
// its issuer.
constexpr const char* CodeSigningLeaf =
    "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n";
// Keeps codeSigning next to the CA flag, so that a missing usage cannot be the cause of a refusal.
constexpr const char* CaExtensions =
    "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,digitalSignature\n"
    "extendedKeyUsage=codeSigning\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerSignatureCrafted,
    ::testing::Values(
        CraftedCase{"untrusted_root_embedded",
                    [](TestPki& pki, const auto& content, const auto& signature) {
                        const auto leaf = pki.MakeSigner("emb", Publisher, true, false);
                        // The last argument embeds the foreign root in the signature, which
                        // completes the chain but must not make its end an accepted root.
                        pki.Sign(leaf, content, signature, {pki.StrangerRoot().Certificate});
                    }},
        CraftedCase{"self_signed_publisher",
                    [](TestPki& pki, const auto& content, const auto& signature) {
                        // Without an issuer the certificate signs itself. It is also marked as a
                        // CA, yet "not trusted" is expected, so the chain verdict has to be
                        // reported ahead of the CA refusal.
                        const auto self = pki.Issue("self", Publisher, CaExtensions, nullptr);
                        pki.Sign(self, content, signature);
                    }},
        CraftedCase{"root_lookalike_embedded",
                    [](TestPki& pki, const auto& content, const auto& signature) {
                        // Same name as the trusted root, another key.
                        const auto fake =
                            pki.Issue("fakeroot", "Velloran Test root", CaExtensions, nullptr);
                        // The issuer name in this leaf matches the trusted root's name. Only the
                        // signature made with the other key gives it away, so matching by name
                        // alone would accept it.
                        const auto leaf = pki.Issue("fakeleaf", Publisher, CodeSigningLeaf, &fake);
                        pki.Sign(leaf, content, signature, {fake.Certificate});
                    }},
        CraftedCase{"issued_by_a_trusted_leaf",
                    [](TestPki& pki, const auto& content, const auto& signature) {
                        // A genuine code-signing certificate is no CA.
                        const auto owned = pki.MakeSigner("owned", "Someone Else");
                        // "owned" itself chains to the trusted root, so every link of this chain
                        // has a valid signature; it must fail because the middle certificate may
                        // not issue others.
                        const auto leaf = pki.Issue("minted", Publisher, CodeSigningLeaf, &owned);
                        pki.Sign(leaf, content, signature, {owned.Certificate});
                    }}),
    [](const auto& info) { return std::string(info.param.Name); });

// What the certificates on the way to the root allow: a CA limited to other usages cannot
// vouch for a code-signing certificate, nor can a leaf whose key may not sign.
struct UsageCase {
    const char* Name;
    const char* IntermediateUsage;  // extendedKeyUsage line of the intermediate CA, or ""
    const char* LeafKeyUsage;
    bool Accepted;
};

class InstallerSignatureUsage : public InstallerSignature,
                                public ::testing::WithParamInterface<UsageCase> {};

// Builds root, intermediate and leaf for each case. The publisher and digest stay acceptable, so
// the verdict depends on the two usage fields alone.
TEST_P(InstallerSignatureUsage, FollowsTheChainsUsages) {
    const UsageCase& c = GetParam();
    const std::string name = c.Name;
    // Issue needs the issuer's key as well as its certificate, hence the key file from the PKI's
    // folder.
    const TestPki::Signer root{_pki->TrustedRoot(), _pki->Dir() / "root.key"};
    const auto intermediate = _pki->Issue(
        name + "-ca", "Velloran Test intermediate " + name,
        std::string("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n") +
            c.IntermediateUsage,
        &root);
    const auto leaf = _pki->Issue(name + "-leaf", Publisher,
                                  std::string("basicConstraints=CA:FALSE\nkeyUsage=critical,") +
                                      c.LeafKeyUsage + "\nextendedKeyUsage=codeSigning\n",
                                  &intermediate);
    // The trust store holds only the root, so the intermediate has to travel inside the signature;
    // without it even the accepted cases would have no complete chain.
    _pki->Sign(leaf, _installer, _signature, {intermediate.Certificate});
    const auto verdict = VerifyInstallerSignature(_installer, _signature, Publisher);
    EXPECT_EQ(verdict.Valid, c.Accepted) << verdict.Reason;
    // Both refusals, the CA limited to TLS and the leaf whose key may only encipher, have to be
    // reported as a code signing problem.
    if (!c.Accepted) {
        EXPECT_NE(verdict.Reason.find("code signing"), std::string::npos) << verdict.Reason;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerSignatureUsage,
    ::testing::Values(UsageCase{"unrestricted_ca", "", "digitalSignature", true},
                      UsageCase{"code_signing_ca", "extendedKeyUsage=codeSigning\n",
                                "digitalSignature", true},
                      UsageCase{"tls_only_ca", "extendedKeyUsage=serverAuth,clientAuth\n",
                                "digitalSignature", false},
                      UsageCase{"leaf_key_may_not_sign", "", "keyEncipherment", false}),
    [](const auto& info) { return std::string(info.param.Name); });

// The digest the signer chose: SHA-256 or stronger.
struct DigestCase {
    const char* Digest;
    bool Accepted;
};

class InstallerSignatureDigest : public InstallerSignature,
                                 public ::testing::WithParamInterface<DigestCase> {};

// The signer is a good one in every case, and only the digest passed to Sign changes. sha224
// belongs to the SHA-2 family but is shorter than SHA-256, so it marks the refused side of the
// limit.
TEST_P(InstallerSignatureDigest, AcceptsOnlyStrongDigests) {
    const DigestCase& c = GetParam();
    _pki->Sign(_pki->MakeSigner(std::string("digest-") + c.Digest, Publisher), _installer,
               _signature, {}, c.Digest);
    const auto verdict = VerifyInstallerSignature(_installer, _signature, Publisher);
    EXPECT_EQ(verdict.Valid, c.Accepted) << verdict.Reason;
    if (!c.Accepted) {
        EXPECT_NE(verdict.Reason.find("digest"), std::string::npos) << verdict.Reason;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallerSignatureDigest,
                         ::testing::Values(DigestCase{"sha1", false}, DigestCase{"sha224", false},
                                           DigestCase{"sha256", true}, DigestCase{"sha384", true},
                                           DigestCase{"sha512", true}),
                         [](const auto& info) { return std::string(info.param.Digest); });

// A signer marked as a CA is refused whatever its key usage says: without keyCertSign
// OpenSSL's own CA test no longer counts it as one.
struct CaLeafCase {
    const char* Name;
    const char* Extensions;
};

class InstallerSignatureCaLeaf : public InstallerSignature,
                                 public ::testing::WithParamInterface<CaLeafCase> {};

// The trusted root issues this certificate directly, with the right publisher and codeSigning, so
// the CA flag is the only thing left to refuse.
TEST_P(InstallerSignatureCaLeaf, IsRefused) {
    const TestPki::Signer root{_pki->TrustedRoot(), _pki->Dir() / "root.key"};
    const auto leaf = _pki->Issue(std::string("ca-leaf-") + GetParam().Name, Publisher,
                                  GetParam().Extensions, &root);
    const auto verdict = Verify(leaf);
    EXPECT_FALSE(verdict.Valid);
    EXPECT_NE(verdict.Reason.find("certificate authority"), std::string::npos) << verdict.Reason;
}

// The cases vary what surrounds CA:TRUE: with keyCertSign, without it, and as a non-critical
// extension with path length 0. None of these may soften the refusal. The names become test names,
// which is why they use underscores and no spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerSignatureCaLeaf,
    ::testing::Values(CaLeafCase{"may_sign_certificates", CaExtensions},
                      CaLeafCase{
                          "key_usage_without_cert_sign",
                          "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,digitalSignature\n"
                          "extendedKeyUsage=codeSigning\n"},
                      CaLeafCase{"not_critical_path_length_zero",
                                 "basicConstraints=CA:TRUE,pathlen:0\nkeyUsage=digitalSignature\n"
                                 "extendedKeyUsage=codeSigning\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The counterpart of the accepted signer with the third argument false: same publisher and trusted
// root, but no code-signing usage.
TEST_F(InstallerSignature, RefusesACertificateWithoutCodeSigningUsage) {
    const auto verdict = Verify(_pki->MakeSigner("tls", Publisher, false));
    EXPECT_FALSE(verdict.Valid);
    EXPECT_NE(verdict.Reason.find("code signing"), std::string::npos) << verdict.Reason;
}

// Only Valid is tested here, since these inputs fail at different stages. A missing signature file
// must give a refusal and not an exception, which would fail the test.
TEST_F(InstallerSignature, RefusesGarbageMissingFilesAndAnEmptyPublisherSetting) {
    WriteFile(_signature, "not a signature");
    EXPECT_FALSE(VerifyInstallerSignature(_installer, _signature, Publisher).Valid);
    EXPECT_FALSE(VerifyInstallerSignature(_installer, _dir / "missing.p7s", Publisher).Valid);
    _pki->Sign(_pki->MakeSigner("good3", ""), _installer, _signature);
    EXPECT_FALSE(VerifyInstallerSignature(_installer, _signature, "").Valid);
}

}  // namespace
