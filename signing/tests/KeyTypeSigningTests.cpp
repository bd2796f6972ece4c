// Every key type a user holds signs validly through the real signer, on the token and in
// the software token: RSA, and EC keys whose CMS signature value must be the DER
// ECDSA-Sig-Value rather than PKCS #11's raw r||s.
#include <gtest/gtest.h>

#include <openssl/cms.h>
#include <openssl/ecdsa.h>

#include <cstring>
#include <memory>

#include "signing/Services/PdfSignerService.h"
#include "signing/tests/ScriptedPinPrompt.h"
#include "signing/tests/SignerTest.h"
#include "signing/tests/fixtures/SignatureCheck.h"
#include "signing/tests/fixtures/TestPdf.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace Velloran::Sign;
using Velloran::Sign::Testing::ScriptedPinPrompt;
using Velloran::Testing::ReadFile;
using Velloran::Testing::TempDir;

namespace {

// The signature value of the CMS's one signer.
std::string SignatureValue(const std::string& der) {
    // d2i moves the pointer it is given past what it has read, so it gets a copy and not the
    // string's own.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())), &CMS_ContentInfo_free);
    // The helper returns a value, so it cannot use ASSERT_ macros, which return nothing. It
    // records the failure and gives back an empty string, which fails the caller's length or DER
    // check as well.
    if (!cms || sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1) {
        ADD_FAILURE() << "not a CMS with one signer";
        return {};
    }
    // The get0 functions lend pointers into the CMS structure. The bytes are copied into a string
    // before cms goes out of scope and frees them.
    const ASN1_OCTET_STRING* value =
        CMS_SignerInfo_get0_signature(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0));
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                       static_cast<std::size_t>(ASN1_STRING_length(value)));
}

// SEQUENCE { INTEGER r, INTEGER s } and nothing after it, DER as re-encoding shows.
bool IsDerEcdsaSigValue(const std::string& value) {
    const auto* p = reinterpret_cast<const unsigned char*>(value.data());
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
        d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(value.size())), &ECDSA_SIG_free);
    // After a successful parse p stands behind the last byte used. If that is not the end of the
    // value, something follows the SEQUENCE and the value is refused.
    if (!sig || p != reinterpret_cast<const unsigned char*>(value.data()) + value.size()) {
        return false;
    }
    // With a null pointer i2d allocates the buffer itself, so it has to be released with
    // OPENSSL_free.
    unsigned char* again = nullptr;
    const int length = i2d_ECDSA_SIG(sig.get(), &again);
    // The length is compared first, so memcmp reads the new buffer only when it is as long as the
    // value. A longer way of writing the same numbers, which the parser might accept, differs from
    // the re-encoded bytes here.
    const bool same = length == static_cast<int>(value.size()) &&
                      std::memcmp(value.data(), again, value.size()) == 0;
    OPENSSL_free(again);
    return same;
}

class KeyTypeSigningTest : public Velloran::Sign::Testing::SignerTest {};

// Signs one input with each certificate and checks three things each time: whether a PIN was
// asked, whether the outside tools accept the signature, and whether the raw signature value has
// the form its key type requires.
TEST_F(KeyTypeSigningTest, EveryKeyTypeSignsValidlyOnTheTokenAndInTheSoftwareToken) {
    struct Case {
        const char* Cert;
        bool OnToken;
        const char* Algorithm;  // as openssl prints the signature algorithm
        int KeyBits;
    };
    // Token and software keys come in pairs, so a failure in one row of a pair points to where the
    // key is held and not to its type. P-384 keys are expected to sign with SHA-256 too; the
    // digest does not grow with the curve.
    const std::vector<Case> cases = {
        {"TOKENUSER", true, "rsaEncryption", 2048},
        {"SOFTUSER", false, "rsaEncryption", 2048},
        {"TOKENP256", true, "ecdsa-with-SHA256", 256},
        {"SOFTP256", false, "ecdsa-with-SHA256", 256},
        {"TOKENP384", true, "ecdsa-with-SHA256", 384},
        {"SOFTP384", false, "ecdsa-with-SHA256", 384},
    };
    TempDir dir("keys");
    const fs::path input = dir / "input.pdf";
    Velloran::Sign::Testing::WriteTestPdf(input, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Cert);
        // A new prompt and signer for each case keep the request count to that case and let no
        // earlier login through this signer's prompt answer for it.
        auto prompt = std::make_shared<ScriptedPinPrompt>();
        // Software keys get no answer queued, because they are expected not to ask.
        if (c.OnToken) {
            prompt->Answer(Fixture->TokenPin());
        }
        Services::PdfSignerService signer(prompt);
        Models::SignParams request;
        request.InputPath = input.string();
        request.OutputPath = (dir / (std::string(c.Cert) + ".pdf")).string();
        request.X = 100;
        request.Y = 200;
        request.Width = 600;
        request.Height = 200;
        signer.SignPdf(request, Cert(c.Cert), {});
        // One request shows that the key was used on the token, none that it was used in the
        // software token; a certificate picked from the wrong place would show up here.
        EXPECT_EQ(prompt->Requests().size(), c.OnToken ? 1u : 0u) << "the key is where we think";

        const std::string report = Velloran::Sign::Testing::ExpectSignaturesVerify(
            request.OutputPath, 1, *Fixture, dir.Path());
        EXPECT_NE(report.find("Signature Validation: Signature is Valid."), std::string::npos)
            << report;
        auto signatures = Velloran::Sign::Testing::ExtractSignatures(ReadFile(request.OutputPath));
        ASSERT_EQ(signatures.size(), 1u);
        const std::string print =
            Velloran::Sign::Testing::PrintCms(signatures[0], dir.Path()).Output;
        EXPECT_NE(print.find(c.Algorithm), std::string::npos) << print;
        // An RSA value is as long as the modulus: 2048 / 8 = 256 bytes. An ECDSA value has no
        // fixed length in DER, since each INTEGER drops leading zero bytes and gains one when its
        // top bit is set, so its structure is checked instead.
        const std::size_t valueBytes = SignatureValue(signatures[0].Der).size();
        if (std::string(c.Algorithm) == "rsaEncryption") {
            EXPECT_EQ(valueBytes, static_cast<std::size_t>(c.KeyBits / 8));
        } else {
            // The raw form is r and s side by side, KeyBits / 8 bytes each: 64 bytes for P-256 and
            // 96 for P-384.
            EXPECT_TRUE(IsDerEcdsaSigValue(SignatureValue(signatures[0].Der)))
                << "a DER ECDSA-Sig-Value, not the raw r||s of " << c.KeyBits / 4 << " bytes";
        }
    }
}

}  // namespace
