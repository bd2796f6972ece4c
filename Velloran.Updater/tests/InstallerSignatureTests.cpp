#include <gtest/gtest.h>

#include "Update/InstallerSignature.h"
#include "support/TestPki.h"
#include "tests/support/TestSupport.h"

using namespace Velloran::Updater;
using namespace Velloran::Updater::Testing;
using Velloran::Testing::ScopedEnv;
using Velloran::Testing::TempDir;
using Velloran::Testing::WriteFile;

namespace {

constexpr const char* Publisher = "Brennic Test Publisher";

class InstallerSignature : public ::testing::Test {
protected:
    static void SetUpTestSuite() { _pki = new TestPki(); }
    static void TearDownTestSuite() {
        delete _pki;
        _pki = nullptr;
    }

    void SetUp() override { WriteFile(_installer, "#!/bin/sh\necho installing\n"); }

    SignatureVerdict Verify(const TestPki::Signer& signer,
                            const std::string& publisher = Publisher) {
        _pki->Sign(signer, _installer, _signature);
        return VerifyInstallerSignature(_installer, _signature, publisher);
    }

    static TestPki* _pki;
    TempDir _dir{"sig"};
    std::filesystem::path _installer = _dir / "installer.run";
    std::filesystem::path _signature = _dir / "installer.run.p7s";
    ScopedEnv _trust{"SSL_CERT_FILE", _pki->TrustedRoot().string()};
    ScopedEnv _noDir{"SSL_CERT_DIR", std::nullopt};
};

TestPki* InstallerSignature::_pki = nullptr;

TEST_F(InstallerSignature, AcceptsTheExpectedPublisher) {
    const auto verdict = Verify(_pki->MakeSigner("good", Publisher));
    EXPECT_TRUE(verdict.Valid) << verdict.Reason;
}

TEST_F(InstallerSignature, RefusesAnotherPublisher) {
    const auto verdict = Verify(_pki->MakeSigner("other", "Someone Else"));
    EXPECT_FALSE(verdict.Valid);
    EXPECT_NE(verdict.Reason.find("Someone Else"), std::string::npos) << verdict.Reason;
}

TEST_F(InstallerSignature, RefusesBytesChangedAfterSigning) {
    _pki->Sign(_pki->MakeSigner("good2", Publisher), _installer, _signature);
    WriteFile(_installer, "#!/bin/sh\necho something else\n");
    const auto verdict = VerifyInstallerSignature(_installer, _signature, Publisher);
    EXPECT_FALSE(verdict.Valid);
    EXPECT_NE(verdict.Reason.find("does not verify"), std::string::npos) << verdict.Reason;
}

TEST_F(InstallerSignature, RefusesAnUntrustedChain) {
    const auto verdict = Verify(_pki->MakeSigner("stranger", Publisher, true, false));
    EXPECT_FALSE(verdict.Valid);
    EXPECT_NE(verdict.Reason.find("not trusted"), std::string::npos) << verdict.Reason;
}

TEST_F(InstallerSignature, RefusesACertificateWithoutCodeSigningUsage) {
    const auto verdict = Verify(_pki->MakeSigner("tls", Publisher, false));
    EXPECT_FALSE(verdict.Valid);
    EXPECT_NE(verdict.Reason.find("code signing"), std::string::npos) << verdict.Reason;
}

TEST_F(InstallerSignature, RefusesGarbageMissingFilesAndAnEmptyPublisherSetting) {
    WriteFile(_signature, "not a signature");
    EXPECT_FALSE(VerifyInstallerSignature(_installer, _signature, Publisher).Valid);
    EXPECT_FALSE(VerifyInstallerSignature(_installer, _dir / "missing.p7s", Publisher).Valid);
    _pki->Sign(_pki->MakeSigner("good3", ""), _installer, _signature);
    EXPECT_FALSE(VerifyInstallerSignature(_installer, _signature, "").Valid);
}

}  // namespace
