// A token user's certificate on a slot that reports itself as hardware and removable, as
// USB tokens and card readers do (NSS shows such a slot's certificates only after login).
// Built twice: the fixture's SoftHSM token behind the flagging pass-through module, and,
// with VELLORAN_THROUGH_SMART_CARD, a virtual CAC card read by OpenSC through pcscd.
#include <gtest/gtest.h>
#include <pk11pub.h>

#include <optional>

#include "signing/Controllers/SignController.h"
#include "signing/Services/NssInitializer.h"
#include "signing/Services/PdfSignerService.h"
#include "signing/Services/PinPromptSession.h"
#include "signing/Services/UsbTokenService.h"
#include "signing/tests/ScriptedPinPrompt.h"
#include "signing/tests/fixtures/HardwareSlot.h"
#include "signing/tests/fixtures/SignatureCheck.h"
#include "signing/tests/fixtures/SigningFixture.h"
#include "signing/tests/fixtures/TestPdf.h"
#include "signing/tests/fixtures/VirtualSmartCard.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace Velloran::Sign;
using Velloran::Sign::Testing::ScriptedPinPrompt;
using Velloran::Sign::Testing::SigningFixture;

namespace {

// Where the token user's certificate is and what it is called there.
struct Token {
    // Folder that `SetUpTestSuite` initialises NSS with and that `SetUp` opens the certificate
    // store on; both must be the same one.
    std::string NssDb;
    std::string Label;             // the token's
    std::string CertificateLabel;  // the certificate's on the token
    // Empty means the token is usable. Otherwise NSS is left uninitialised and every test in the
    // suite is skipped with this text.
    std::string SkipReason;
    bool ReportsWrongPins = true;  // a wrong PIN comes back as CKR_PIN_INCORRECT
};

#ifdef VELLORAN_THROUGH_SMART_CARD
Token PrepareToken(SigningFixture& fixture) {
    // Both objects are static because the card has to outlast this call and serve the whole suite.
    // The folder is declared first, so it is destroyed after the card that uses it.
    static Velloran::Testing::TempDir folder("card");
    static Velloran::Sign::Testing::VirtualSmartCard card(fixture, folder.Path());
    // libcacard answers a wrong PIN with 69 85 rather than 63 Cx, which OpenSC reports as
    // a general error: the emulated card cannot show the retry.
    return {card.NssDb(), card.TokenLabel(), "CAC ID Certificate", card.SkipReason(), false};
}
#else
Token PrepareToken(SigningFixture& fixture) {
    // Both tokens are set up in the database before `SetUpTestSuite` initialises NSS on it.
    Velloran::Sign::Testing::RouteTokenThroughHardwareSlot(fixture.NssDb());
    // A second hardware token that NSS lists first: only the user's PIN may be asked.
    Velloran::Sign::Testing::AddTokenListedBefore(fixture.NssDb(), fixture.TokenLabel(),
                                                  "Other Token", "9876");
    // `ReportsWrongPins` is left out and keeps its default of true, so the retry case runs in this
    // build.
    return {fixture.NssDb(), fixture.TokenLabel(), "Nguyen Van A", {}};
}
#endif

#ifdef VELLORAN_THROUGH_SMART_CARD
// The macro renames the fixture class, and `TEST_F` expands it before naming the suite. The same
// test bodies thus report as SmartCardTest or HardwareSlotTest, and results from the two builds
// can be told apart.
#define TokenTest SmartCardTest
#else
#define TokenTest HardwareSlotTest
#endif

class TokenTest : public ::testing::Test {
protected:
    // Runs once before the first test. The route has to be prepared first, since it supplies both
    // the database folder and the reason to skip.
    static void SetUpTestSuite() {
        Fixture = &SigningFixture::Shared();
        Route = PrepareToken(*Fixture);
        if (Route.SkipReason.empty()) {
            Services::NssInitializer::Initialize(Route.NssDb);
        }
    }
    // `GTEST_SKIP` returns from here, so on a skipped run the store is never constructed and NSS
    // is not touched.
    void SetUp() override {
        if (!Route.SkipReason.empty()) {
            GTEST_SKIP() << Route.SkipReason;
        }
        _store.emplace(Route.NssDb);
    }

    // Each call rewrites the same one-page input.pdf, so callers that sign several times in one
    // test need only vary the output name. The thumbprint is what selects the token user's
    // certificate.
    Models::SignParams Request(const std::string& outputName) {
        Models::SignParams request;
        request.InputPath = (_dir / "input.pdf").string();
        Velloran::Sign::Testing::WriteTestPdf(request.InputPath, 1);
        request.OutputPath = (_dir / outputName).string();
        request.Thumbprint = Fixture->Thumbprint("TOKENUSER");
        request.X = 100;
        request.Y = 200;
        request.Width = 600;
        request.Height = 200;
        return request;
    }

    // Static because `SetUpTestSuite` is static and its result is shared by all tests; gtest
    // builds a new fixture object for each one.
    static inline SigningFixture* Fixture = nullptr;
    static inline Token Route;
    // Optional because the folder is known only once the route is prepared, and a skipped test has
    // none to open.
    std::optional<Services::UsbTokenService> _store;
    Velloran::Testing::TempDir _dir{"hwslot"};
    std::shared_ptr<ScriptedPinPrompt> _prompt = std::make_shared<ScriptedPinPrompt>();
};

TEST_F(TokenTest, TokenCertificateIsListedFirstWithoutAPin) {
    auto certs = _store->GetAvailableCertificates();
    ASSERT_FALSE(certs.empty());
    const auto& first = certs.front();
    EXPECT_EQ(first.Thumbprint(), Fixture->Thumbprint("TOKENUSER")) << "hardware first";
    ASSERT_NE(first.Slot(), nullptr);
    EXPECT_TRUE(PK11_IsHW(first.Slot())) << "the stand-in must really report hardware";
    // Listing must not log in as a side effect. This also fails if an earlier test in the same
    // process left the slot logged in.
    EXPECT_FALSE(PK11_IsLoggedIn(first.Slot(), nullptr));
    EXPECT_TRUE(first.IsHardware());
    EXPECT_TRUE(first.HasPrivateKey());
    EXPECT_EQ(first.TokenName(), Route.Label);
    EXPECT_EQ(first.FriendlyName(), Route.CertificateLabel);
    EXPECT_EQ(first.SimpleName(), "Nguyễn Văn A");
    // The software-token users are still there, after it.
    EXPECT_EQ(certs.size(), 7u);
    // Seven counts the token's certificate as well, which leaves six others. A certificate listed
    // twice would break the count too.
    EXPECT_EQ(Services::PinPromptSession::CallbackCount(), 0);
}

TEST_F(TokenTest, ThumbprintFindsTheTokenCertificateWithoutAPin) {
    auto found = _store->GetCertificateByThumbprint(Fixture->Thumbprint("TOKENUSER"));
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->HasPrivateKey());
    EXPECT_EQ(found->TokenName(), Route.Label);
    EXPECT_EQ(Services::PinPromptSession::CallbackCount(), 0);
}

TEST_F(TokenTest, SignsThroughTheControllerAskingThePinOnceWhenSigning) {
    // Only one answer is queued, and the request count below shows that login and signing share
    // it.
    _prompt->Answer(Fixture->TokenPin());
    Services::PdfSignerService signer(_prompt);
    Controllers::SignController controller(*_store, signer);
    auto request = Request("signed.pdf");

    Models::SignResult result = controller.ExecuteSignAsync(request).get();

    ASSERT_TRUE(result.IsSuccess) << result.ResultMessage.value_or("");
    auto requests = _prompt->Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Names the slot that asked. If the other hardware token were asked for its PIN, its label
    // would appear here instead.
    EXPECT_EQ(requests[0].TokenName, Route.Label);
    std::string report = Velloran::Sign::Testing::ExpectSignaturesVerify(request.OutputPath, 1,
                                                                         *Fixture, _dir.Path());
    EXPECT_NE(report.find("Signer Certificate Common Name: Nguyễn Văn A"), std::string::npos)
        << report;
    // pdfsig prints this phrase when the signed byte range covers the whole file, so nothing was
    // written after signing outside that range.
    EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
    // Signing logs out again: the next listing reads the slot as before login.
    auto again = _store->GetCertificateByThumbprint(Fixture->Thumbprint("TOKENUSER"));
    ASSERT_TRUE(again);
    EXPECT_FALSE(PK11_IsLoggedIn(again->Slot(), nullptr));
    EXPECT_EQ(_store->GetAvailableCertificates().front().Thumbprint(),
              Fixture->Thumbprint("TOKENUSER"));
}

TEST_F(TokenTest, PinAnswersAtSigningTime) {
    // `Answers` are given in order, and an empty optional stands for the user cancelling. `Asks`
    // is the exact number of prompts expected: a wrong PIN followed by the right one makes two, a
    // cancel makes one and must not prompt again.
    struct Case {
        const char* Name;
        std::vector<std::optional<std::string>> Answers;
        bool Signs;
        std::size_t Asks;
    };
    const std::string pin = Fixture->TokenPin();
    const std::vector<Case> cases = {
        {"wrong, then right", {"0000", pin}, true, 2},
        {"cancelled", {std::nullopt}, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // More than one answer means that the case starts with a wrong PIN. Where the token cannot
        // report that, only the cancelled case runs.
        if (c.Answers.size() > 1 && !Route.ReportsWrongPins) {
            continue;
        }
        // A new prompt for each case keeps recorded requests and unused answers from leaking into
        // the next one.
        auto prompt = std::make_shared<ScriptedPinPrompt>();
        for (const auto& answer : c.Answers) {
            prompt->Answer(answer);
        }
        Services::PdfSignerService signer(prompt);
        Controllers::SignController controller(*_store, signer);
        auto request = Request(std::string(c.Name) + ".pdf");
        Models::SignResult result = controller.ExecuteSignAsync(request).get();
        EXPECT_EQ(result.IsSuccess, c.Signs) << result.ResultMessage.value_or("");
        auto requests = prompt->Requests();
        // An assertion rather than an expectation, because the lines below index into the
        // requests.
        ASSERT_EQ(requests.size(), c.Asks);
        EXPECT_FALSE(requests[0].IsRetry);
        if (c.Asks > 1) {
            EXPECT_TRUE(requests[1].IsRetry);
        }
        if (c.Signs) {
            Velloran::Sign::Testing::ExpectSignaturesVerify(request.OutputPath, 1, *Fixture,
                                                            _dir.Path());
        } else {
            // A cancel has to reach the user as its own message, in Vietnamese, not as a general
            // signing failure.
            EXPECT_NE(result.ResultMessage.value_or("").find("Đã hủy nhập mã PIN"),
                      std::string::npos)
                << result.ResultMessage.value_or("");
        }
    }
}

}  // namespace
