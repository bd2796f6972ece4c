// The sign driver: the request it builds from the windows' choices, its output name, and
// the one line it writes on success, with real certificates and PDFs.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "Velloran.GUI/App.h"
#include "Velloran.GUI/SignManager.h"
#include "Velloran.GUI/tests/SignState.h"
#include "Velloran.GUI/tests/StdoutCapture.h"
#include "common/Utils.h"
#include "signing/Services/NssInitializer.h"
#include "signing/Services/PdfSignerService.h"
#include "signing/Services/UsbTokenService.h"
#include "signing/tests/ScriptedPinPrompt.h"
#include "signing/tests/fixtures/SigningFixture.h"
#include "signing/tests/fixtures/TestPdf.h"
#include "tests/support/TestSupport.h"

using Velloran::Utils;
using Velloran::Gui::App;
using Velloran::Gui::SignManager;
using Velloran::Gui::Testing::StdoutCapture;

namespace {

// Signing state and services are static and outlive a test. Choices are reset before each one and
// the services are taken away after it, so no test sees the leftovers of another.
class SignManagerTest : public ::testing::Test {
protected:
    void SetUp() override { Velloran::Gui::Testing::ResetSignState(); }
    void TearDown() override { SignManager::SetServices(nullptr, nullptr); }

    // The fixture's store and a signer whose PIN prompt follows the script.
    std::shared_ptr<Velloran::Sign::Testing::ScriptedPinPrompt> UseFixture() {
        auto& fixture = Velloran::Sign::Testing::SigningFixture::Shared();
        // The token service and the certificate lookup below use the same database that is
        // initialised here, so this comes first.
        Velloran::Sign::Services::NssInitializer::Initialize(fixture.NssDb());
        auto prompt = std::make_shared<Velloran::Sign::Testing::ScriptedPinPrompt>();
        auto tokens = std::make_shared<Velloran::Sign::Services::UsbTokenService>(fixture.NssDb());
        SignManager::SetServices(
            tokens, std::make_shared<Velloran::Sign::Services::PdfSignerService>(prompt));
        // Stands in for the user's choice in the certificate window. An empty result is reported
        // here, before a test tries to sign with it.
        SignManager::Certificate =
            tokens->GetCertificateByThumbprint(fixture.Thumbprint("TOKENUSER"));
        EXPECT_TRUE(SignManager::Certificate.has_value());
        // Creates the exchange folder that signed files go to. The test for a missing folder
        // removes it again after this call.
        Utils::PrepareTempDir();
        Velloran::Sign::Testing::WriteTestPdf(_dir / "input.pdf", 2);
        App::InputPath = (_dir / "input.pdf").string();
        // The input has two pages, so this is the last valid page.
        SignManager::PageNumber = 2;
        SignManager::SignatureRect = {100, 200, 600, 200};
        return prompt;
    }

    Velloran::Testing::TempDir _dir{"signmanager"};
};

}  // namespace

TEST_F(SignManagerTest, RequestCarriesTheChoicesWithTheRectangleAsNearestFloats) {
    App::InputPath = "/data/in.pdf";
    App::SignatureImagePath = "/data/sig.png";
    SignManager::PageNumber = 3;
    // 100.4 and 200.6 have no exact binary form and change when narrowed to float, while 150.25
    // and 50.75 are exact in both types.
    SignManager::SignatureRect = {100.4, 200.6, 150.25, 50.75};

    const auto request = SignManager::BuildRequest("/exchange/OUT.pdf");

    EXPECT_EQ(request.InputPath, "/data/in.pdf");
    EXPECT_EQ(request.OutputPath, "/exchange/OUT.pdf");
    EXPECT_EQ(request.ImagePath, "/data/sig.png");
    EXPECT_EQ(request.PageNumber, 3);
    EXPECT_EQ(request.X, 100.4f);
    EXPECT_EQ(request.Y, 200.6f);
    EXPECT_EQ(request.Width, 150.25f);
    EXPECT_EQ(request.Height, 50.75f);
    // Widening the float again gives about 100.4000015, so the comparison differs only if the
    // request really stores 32 bits.
    EXPECT_NE(static_cast<double>(request.X), 100.4) << "a 32-bit value, not the double";
    EXPECT_EQ(request.Thumbprint, "") << "no certificate chosen: the library picks one";
    EXPECT_EQ(request.FieldName, "");
    EXPECT_EQ(request.Text, "");
}

TEST_F(SignManagerTest, WithoutSignatureImageTheRequestHasNone) {
    App::InputPath = "/data/in.pdf";
    EXPECT_EQ(SignManager::BuildRequest("/x.pdf").ImagePath, "");
}

TEST_F(SignManagerTest, EveryCallDrawsAFreshOutputNameInTheExchangeFolder) {
    // Ten characters out of 36 allow about 3.7e15 names. With evenly drawn names, 200 draws form
    // 19900 pairs, so a repeat by chance is practically ruled out.
    const std::regex name("[A-Z0-9]{10}\\.pdf");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const auto path = SignManager::NewOutputPath();
        EXPECT_EQ(path.parent_path(), Utils::GetTempDir());
        EXPECT_TRUE(std::regex_match(path.filename().string(), name)) << path;
        seen.insert(path.string());
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST_F(SignManagerTest, SuccessWritesExactlyTheOutputPathAsOneLine) {
    auto prompt = UseFixture();
    // The answer has to be in the script before signing starts, since the prompt is asked while
    // SignAsync runs.
    prompt->Answer(Velloran::Sign::Testing::SigningFixture::Shared().TokenPin());
    EXPECT_EQ(SignManager::BuildRequest("/o.pdf").Thumbprint,
              Velloran::Sign::Testing::SigningFixture::Shared().Thumbprint("TOKENUSER"));

    // Capture begins just before signing and Take ends it before the first check, so messages of
    // the test framework go to the real output and not into the file.
    StdoutCapture capture(_dir / "stdout");
    const auto result = SignManager::SignAsync().get();
    const std::string out = capture.Take();

    ASSERT_TRUE(result.IsSuccess) << result.ResultMessage.value_or("");
    // ".pdf\r\n" is 6 characters long; a shorter output would make the subtraction below wrap
    // round.
    ASSERT_GE(out.size(), 6u);
    EXPECT_EQ(out.substr(out.size() - 6), ".pdf\r\n");
    const std::filesystem::path written = out.substr(0, out.size() - 2);
    // The first LF is also the last character, which rules out any second line.
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line only: " << out;
    EXPECT_EQ(written.parent_path(), Utils::GetTempDir());
    EXPECT_TRUE(std::filesystem::is_regular_file(written));
    // A signed PDF lists the signed parts of the file under this key, so finding it shows that the
    // file holds a signature and is not a mere copy.
    EXPECT_NE(Velloran::Testing::ReadFile(written).find("/ByteRange"), std::string::npos);
}

TEST_F(SignManagerTest, FailureWritesNothing) {
    UseFixture();  // the script has no PIN: the prompt is cancelled

    StdoutCapture capture(_dir / "stdout");
    // The cancelled prompt must arrive as an ordinary result. An exception stored in the future
    // would be thrown again by get() and fail the test.
    const auto result = SignManager::SignAsync().get();
    const std::string out = capture.Take();

    EXPECT_FALSE(result.IsSuccess);
    EXPECT_TRUE(result.ResultMessage.has_value());
    EXPECT_EQ(out, "");
}

TEST_F(SignManagerTest, MissingExchangeFolderIsASignResultNotAFailure) {
    UseFixture();
    // Done after the fixture has prepared the folder, so that only the writing of the output can
    // fail.
    std::filesystem::remove_all(Utils::GetTempDir());

    StdoutCapture capture(_dir / "stdout");
    const auto result = SignManager::SignAsync().get();
    EXPECT_EQ(capture.Take(), "");
    EXPECT_FALSE(result.IsSuccess);
}
