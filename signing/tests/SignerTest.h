#pragma once
// Base of tests that sign: the shared fixture with NSS initialised over it once per suite,
// and its certificates by name.
#include <gtest/gtest.h>

#include <string>

#include "signing/Services/NssInitializer.h"
#include "signing/Services/UsbTokenService.h"
#include "signing/tests/fixtures/SigningFixture.h"

namespace Velloran::Sign::Testing {

class SignerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Fixture = &SigningFixture::Shared();
        Services::NssInitializer::Initialize(Fixture->NssDb());
    }

    Security::X509Certificate2 Cert(const std::string& name) {
        auto cert = _store.GetCertificateByThumbprint(Fixture->Thumbprint(name));
        EXPECT_TRUE(cert.has_value()) << name;
        return cert.value_or(Security::X509Certificate2());
    }

    static inline SigningFixture* Fixture = nullptr;
    Services::UsbTokenService _store{SigningFixture::Shared().NssDb()};
};

}  // namespace Velloran::Sign::Testing
