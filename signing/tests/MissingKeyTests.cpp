// A token that holds a certificate but not its private key: after the PIN the user reads
// what is missing, not an error number NSS has no text for.
#include <gtest/gtest.h>

#include <regex>

#include "signing/Services/NssError.h"
#include "signing/Services/NssInitializer.h"
#include "signing/Services/PdfSignerService.h"
#include "signing/Services/UsbTokenService.h"
#include "signing/tests/ScriptedPinPrompt.h"
#include "signing/tests/fixtures/SigningFixture.h"
#include "signing/tests/fixtures/TestPdf.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace Velloran::Sign;
using Velloran::Sign::Testing::SigningFixture;
using Velloran::Testing::RunProcess;

namespace {

// ASSERT_EQ needs a function returning void. It leaves only this helper, so the caller goes on to
// its next step even after a failed tool.
void RunTool(const std::vector<std::string>& argv) {
    const auto result = RunProcess(argv, {}, 60);
    ASSERT_EQ(result.ExitCode, 0) << argv[0] << ": " << result.Stdout << result.Stderr;
}

class MissingKeyTest : public ::testing::Test {
protected:
    // Before NSS opens the database: a self-signed certificate is put on the token, and its
    // key is thrown away.
    static void SetUpTestSuite() {
        // Runs once for the suite, and the order matters: make the certificate, delete the key
        // file, import the certificate, and only then let this process initialize NSS on the
        // database that certutil has changed.
        Fixture = &SigningFixture::Shared();
        Folder = new Velloran::Testing::TempDir("keyless");
        const fs::path key = *Folder / "keyless.key";
        const fs::path pem = *Folder / "keyless.pem";
        const fs::path pin = *Folder / "pin.txt";
        RunTool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj",
                 "/CN=Keyless Signer", "-keyout", key.string(), "-out", pem.string()});
        fs::remove(key);
        Velloran::Testing::WriteFile(pin, Fixture->TokenPin() + "\n");
        // Only the certificate file is given to certutil, so no private key reaches the token. -h
        // chooses the token, -f reads its PIN from the file, and the empty trust flags ",," grant
        // the certificate no trust.
        RunTool({"certutil", "-A", "-d", Fixture->NssDb(), "-h", Fixture->TokenLabel(), "-f",
                 pin.string(), "-n", "keyless", "-t", ",,", "-i", pem.string()});
        const auto sha =
            RunProcess({"openssl", "x509", "-in", pem.string(), "-noout", "-fingerprint", "-sha1"});
        // openssl prints a label, "=" and pairs of digits separated by colons. Taking what follows
        // "=" and removing colons and white space turns "AB:CD" and its line end into "ABCD", the
        // form the lookup is given.
        Thumbprint = std::regex_replace(sha.Stdout.substr(sha.Stdout.find('=') + 1),
                                        std::regex("[:\\s]"), "");
        Services::NssInitializer::Initialize(Fixture->NssDb());
    }
    // Fixture is not deleted: it points to the object shared through SigningFixture::Shared(),
    // while Folder was allocated by this suite.
    static void TearDownTestSuite() { delete Folder; }

    static inline SigningFixture* Fixture = nullptr;
    static inline Velloran::Testing::TempDir* Folder = nullptr;
    static inline std::string Thumbprint;
};

TEST_F(MissingKeyTest, SigningSaysTheKeyWasNotFound) {
    Services::UsbTokenService store(Fixture->NssDb());
    const auto certificate = store.GetCertificateByThumbprint(Thumbprint);
    // The certificate has to be found although its key is missing; otherwise signing would never
    // get as far as looking for the key.
    ASSERT_TRUE(certificate.has_value()) << Thumbprint;
    const fs::path input = *Folder / "input.pdf";
    Velloran::Sign::Testing::WriteTestPdf(input, 1);
    Models::SignParams request;
    request.InputPath = input.string();
    request.OutputPath = (*Folder / "output.pdf").string();

    auto prompt = std::make_shared<Velloran::Sign::Testing::ScriptedPinPrompt>();
    // The PIN is the right one, so the login cannot be what fails.
    prompt->Answer(Fixture->TokenPin());
    Services::PdfSignerService signer(prompt);
    try {
        signer.SignPdf(request, *certificate, {});
        FAIL() << "signed without a key";
    } catch (const std::exception& e) {
        // The text is checked both ways: it must name the missing key, and it must not contain the
        // phrase used for a number without a text.
        const std::string text = e.what();
        EXPECT_NE(text.find("private key was not found"), std::string::npos) << text;
        EXPECT_EQ(text.find("Unknown code"), std::string::npos) << text;
    }
    // One request also means that the missing key was not taken for a wrong PIN, which would have
    // been asked again.
    EXPECT_EQ(prompt->Requests().size(), 1u) << "the PIN is asked before the key is looked for";
}

// Codes of libraries whose texts are not loaded here still say what failed.
TEST_F(MissingKeyTest, ErrorCodesWithoutTextGetOurOwn) {
    const std::string known = Services::NssErrorText(-8177);  // SEC_ERROR_BAD_PASSWORD
    // rfind with position 0 matches at the start only, so the symbolic name must come first,
    // followed by a colon and the library's text.
    EXPECT_EQ(known.rfind("SEC_ERROR_BAD_PASSWORD: ", 0), 0u) << known;
    // For these codes the number itself has to stay in the message, so that a user's report can
    // still be traced to the error.
    for (int code : {-12285, -12200, -7000}) {
        SCOPED_TRACE(code);
        const std::string text = Services::NssErrorText(code);
        EXPECT_EQ(text.find("Unknown code"), std::string::npos) << text;
        EXPECT_NE(text.find(std::to_string(code)), std::string::npos) << text;
    }
    // This code is the one expected to carry the same words that the signing test looks for.
    EXPECT_NE(Services::NssErrorText(-12285).find("private key was not found"), std::string::npos);
}

}  // namespace
