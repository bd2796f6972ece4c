/*
 * Checks the signing controller against googletest, mostly with a scripted certificate store and
 * signer, so that request checks, certificate choice and error messages can be tested without real
 * signing. The suite opens one real store over the shared fixture's NSS database, and each test
 * then gets its own temporary folder, input file and fakes, with the fakes' certificates taken
 * from that real store. A request passes through validation, certificate resolution and signing,
 * and the outcome comes back as a result object. The last two tests swap in the real store, and
 * the final one the real signer as well.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "signing/Controllers/SignController.h"
#include "signing/Controllers/SignMessages.h"
#include "signing/Services/PdfSignerService.h"
#include "signing/Services/UsbTokenService.h"
#include "signing/tests/ScriptedPinPrompt.h"
#include "signing/tests/fixtures/SignatureCheck.h"
#include "signing/tests/fixtures/SigningFixture.h"
#include "signing/tests/fixtures/TestPdf.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace Velloran::Sign;
using Controllers::SignController;
namespace Messages = Controllers::SignMessages;
using Security::X509Certificate2;
using Velloran::Sign::Testing::SigningFixture;

namespace {

// The two lists are independent: Available answers the automatic choice and All answers lookup by
// thumbprint. A certificate in All alone can therefore be reached only by naming it.
class FakeStore : public Services::Interfaces::IUsbTokenService {
public:
    std::vector<X509Certificate2> Available;
    std::vector<X509Certificate2> All;
    // Affects only the listing of available certificates; lookup by thumbprint still works when
    // this is set.
    bool Throw = false;
    int Calls = 0;
    std::vector<X509Certificate2> GetAvailableCertificates() override {
        ++Calls;
        if (Throw) {
            throw std::runtime_error("store unreadable");
        }
        return Available;
    }
    std::optional<X509Certificate2> GetCertificateByThumbprint(std::string_view t) override {
        ++Calls;
        // Exact match only: how case is handled is the real store's, tested through it.
        for (const auto& cert : All) {
            if (cert.Thumbprint() == t)
                return cert;
        }
        return std::nullopt;
    }
};

// Signs nothing and writes no output file; it records the certificate it was handed and returns a
// future that is already complete.
class FakeSigner : public Services::Interfaces::IPdfSignerService {
public:
    // A null pointer means success. Otherwise the exception is stored in the future, so the caller
    // meets it on get() and not at the call itself.
    std::exception_ptr Failure;
    int Calls = 0;
    std::string UsedThumbprint;
    std::future<void> SignPdfAsync(const Models::SignParams&, const X509Certificate2& cert,
                                   Velloran::CancellationToken) override {
        ++Calls;
        UsedThumbprint = cert.Thumbprint();
        std::promise<void> done;
        if (Failure) {
            done.set_exception(Failure);
        } else {
            done.set_value();
        }
        return done.get_future();
    }
};

class SignControllerTest : public ::testing::Test {
protected:
    // The store is opened once for the suite, and it must exist before any SetUp runs, because
    // SetUp fetches certificates through Cert.
    static void SetUpTestSuite() {
        Fixture = &SigningFixture::Shared();
        Store = std::make_unique<Services::UsbTokenService>(Fixture->NssDb());
    }
    // Only the store is owned here; Fixture points at a shared object and is left alone.
    static void TearDownTestSuite() { Store.reset(); }

    // The name must belong to a certificate the real store can find, since the optional is
    // dereferenced directly.
    X509Certificate2 Cert(const std::string& name) {
        return *Store->GetCertificateByThumbprint(Fixture->Thumbprint(name));
    }

    void SetUp() override {
        _input = _dir / "in.pdf";
        // The file has to exist to pass the input check, but a bare header is enough because the
        // fake signer never reads it.
        Velloran::Testing::WriteFile(_input, "%PDF-1.4 stand-in");
        // EXPIRED and the twins are left out of Available, so a test that wants them chosen
        // automatically has to list them itself.
        _fakeStore.All = {Cert("SOFTUSER"), Cert("TOKENUSER"), Cert("EXPIRED"), Cert("TWINA"),
                          Cert("TWINB")};
        _fakeStore.Available = {Cert("SOFTUSER"), Cert("TOKENUSER")};
    }

    // Thumbprint keeps its default, which leaves the choice of certificate to the controller
    // unless a test sets one.
    Models::SignParams Valid() {
        Models::SignParams request;
        request.InputPath = _input.string();
        request.OutputPath = (_dir / "out.pdf").string();
        return request;
    }

    // Takes a pointer so that a test can pass null. The get() call would rethrow an exception held
    // by the future, so a failure test passes only if the controller turned the failure into a
    // result.
    Models::SignResult Run(const Models::SignParams* request) {
        SignController controller(_fakeStore, _fakeSigner);
        return controller.ExecuteSignAsync(request).get();
    }

    static inline SigningFixture* Fixture = nullptr;
    static inline std::unique_ptr<Services::UsbTokenService> Store;
    Velloran::Testing::TempDir _dir{"ctl"};
    fs::path _input;
    FakeStore _fakeStore;
    FakeSigner _fakeSigner;
};

TEST_F(SignControllerTest, ChecksTheRequestInOrder) {
    // Gives one case a path that exists but is not a file, so a plain existence check would not
    // satisfy it.
    fs::create_directory(_dir / "folder.pdf");
    struct Case {
        const char* Name;
        std::function<void(Models::SignParams&)> Change;
        const char* Message;
    };
    // Two cases carry a second defect to pin the order: an empty input with an empty output must
    // report the input, and an empty output with thumbprint 00 must report the output. In the
    // normalising case, sub/.././in.pdf reduces to in.pdf although the test never creates sub. The
    // last case shows that an unknown thumbprint does not fall back to the two available
    // certificates.
    const std::vector<Case> cases = {
        {"no input",
         [](auto& r) {
             r.InputPath.clear();
             r.OutputPath.clear();
         },
         Messages::InputMissing},
        {"input missing", [&](auto& r) { r.InputPath = (_dir / "gone.pdf").string(); },
         Messages::InputMissing},
        {"input is a folder", [&](auto& r) { r.InputPath = (_dir / "folder.pdf").string(); },
         Messages::InputMissing},
        {"no output",
         [](auto& r) {
             r.OutputPath.clear();
             r.Thumbprint = "00";
         },
         Messages::OutputInvalid},
        {"same file", [](auto& r) { r.OutputPath = r.InputPath; }, Messages::SameInputOutput},
        {"same file after normalising",
         [&](auto& r) { r.OutputPath = (_dir / "sub" / ".." / "." / "in.pdf").string(); },
         Messages::SameInputOutput},
        {"unknown thumbprint even with certificates available",
         [](auto& r) { r.Thumbprint = "0123456789012345678901234567890123456789"; },
         Messages::CertificateInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Models::SignParams request = Valid();
        c.Change(request);
        Models::SignResult result = Run(&request);
        EXPECT_FALSE(result.IsSuccess);
        EXPECT_EQ(result.ResultMessage, c.Message);
        EXPECT_FALSE(result.SignerSubject.has_value());
    }
    // Checked once after the loop, so it covers every case: no rejected request reached the
    // signer.
    EXPECT_EQ(_fakeSigner.Calls, 0);
}

TEST_F(SignControllerTest, AbsentRequestFailsFirst) {
    Models::SignResult result = Run(nullptr);
    EXPECT_EQ(result.ResultMessage, Messages::RequestMissing);
    EXPECT_EQ(_fakeStore.Calls, 0);
}

TEST_F(SignControllerTest, RelativeNamesOfOneFileAreTheSame) {
    const fs::path before = fs::current_path();
    // The working directory belongs to the whole process, so it is put back before the result is
    // checked.
    fs::current_path(_dir.Path());
    Models::SignParams request;
    request.InputPath = "in.pdf";
    request.OutputPath = "./in.pdf";
    Models::SignResult result = Run(&request);
    fs::current_path(before);
    EXPECT_EQ(result.ResultMessage, Messages::SameInputOutput);
}

TEST_F(SignControllerTest, SuccessCarriesTheSignerSubjectAndNoMessage) {
    Models::SignParams request = Valid();
    // This certificate is in All but not in Available, so success shows that a named certificate
    // is not filtered by the available list.
    request.Thumbprint = Fixture->Thumbprint("EXPIRED");
    Models::SignResult result = Run(&request);
    EXPECT_TRUE(result.IsSuccess);
    EXPECT_FALSE(result.ResultMessage.has_value());
    EXPECT_EQ(result.SignerSubject, Cert("EXPIRED").Subject()) << "expired, chosen by thumbprint";
}

TEST_F(SignControllerTest, SignerFailuresBecomeMessages) {
    struct Case {
        const char* Name;
        std::exception_ptr Failure;
        std::string Message;
    };
    const std::vector<Case> cases = {
        {"cancelled", std::make_exception_ptr(Velloran::OperationCanceledException()),
         Messages::Cancelled},
        {"other", std::make_exception_ptr(std::runtime_error("disk full")),
         std::string(Messages::SystemErrorPrefix) + "disk full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        _fakeSigner.Failure = c.Failure;
        Models::SignParams request = Valid();
        Models::SignResult result = Run(&request);
        EXPECT_FALSE(result.IsSuccess);
        EXPECT_EQ(result.ResultMessage, c.Message);
        EXPECT_FALSE(result.SignerSubject.has_value());
    }
    // The thumbprint is empty, so the controller has to list certificates and hits the throw. The
    // signer still holds the disk full failure from the loop; seeing the store's text instead
    // shows that resolution comes before signing.
    _fakeStore.Throw = true;
    Models::SignParams request = Valid();
    EXPECT_EQ(Run(&request).ResultMessage,
              std::string(Messages::SystemErrorPrefix) + "store unreadable");
}

TEST_F(SignControllerTest, ResolvesTheCertificate) {
    SignController controller(_fakeStore, _fakeSigner);
    Models::SignParams request = Valid();

    request.Thumbprint = Fixture->Thumbprint("EXPIRED");
    EXPECT_EQ(controller.ResolveCertificate(request)->Thumbprint(), Fixture->Thumbprint("EXPIRED"));

    request.Thumbprint.clear();
    // The expected certificate sits in the middle, so simply taking the first or last entry would
    // fail.
    _fakeStore.Available = {Cert("SOFTUSER"), Cert("TOKENUSER"), Cert("TWINA")};
    EXPECT_EQ(controller.ResolveCertificate(request)->Thumbprint(),
              Fixture->Thumbprint("TOKENUSER"))
        << "latest expiry";

    // With TWINB first and TWINA last, a comparison that lets an equal expiry replace the current
    // best would return TWINA and fail.
    _fakeStore.Available = {Cert("TWINB"), Cert("SOFTUSER"), Cert("TWINA")};
    // Guards the premise: without equal expiry dates the next check would say nothing about ties.
    ASSERT_EQ(Cert("TWINA").NotAfter(), Cert("TWINB").NotAfter());
    EXPECT_EQ(controller.ResolveCertificate(request)->Thumbprint(), Fixture->Thumbprint("TWINB"))
        << "a tie goes to the first listed";

    _fakeStore.Available = {Cert("SOFTUSER")};
    EXPECT_EQ(controller.ResolveCertificate(request)->Thumbprint(),
              Fixture->Thumbprint("SOFTUSER"));

    // With nothing to choose from, resolution yields no value, and a full run reports the same
    // message as for an unknown thumbprint.
    _fakeStore.Available.clear();
    EXPECT_FALSE(controller.ResolveCertificate(request));
    EXPECT_EQ(Run(&request).ResultMessage, Messages::CertificateInvalid);
}

// The lookup by thumbprint runs in the real store, over the fixture's NSS database and token.
TEST_F(SignControllerTest, ALowercaseThumbprintFindsItsCertificateInTheRealStore) {
    SignController controller(*Store, _fakeSigner);
    Models::SignParams request = Valid();
    request.Thumbprint = Fixture->Thumbprint("TOKENUSER");
    // The cast to unsigned char matters because tolower is undefined for negative values other
    // than EOF.
    std::transform(request.Thumbprint.begin(), request.Thumbprint.end(), request.Thumbprint.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A thumbprint made only of digits would be unchanged by lowering, and the test would then
    // prove nothing.
    ASSERT_NE(request.Thumbprint, Fixture->Thumbprint("TOKENUSER")) << "no letters to lower";

    const auto found = controller.ResolveCertificate(request);
    ASSERT_TRUE(found) << "lowercase " << request.Thumbprint << " was not found";
    EXPECT_EQ(found->Thumbprint(), Fixture->Thumbprint("TOKENUSER"));
    const Models::SignResult result = controller.ExecuteSignAsync(&request).get();
    EXPECT_TRUE(result.IsSuccess) << result.ResultMessage.value_or("");
    EXPECT_EQ(_fakeSigner.UsedThumbprint, Fixture->Thumbprint("TOKENUSER"));
}

// The real services end to end, as the signing application drives them.
TEST_F(SignControllerTest, RealServicesSignAndReportPinCancellationAsSystemError) {
    const fs::path input = _dir / "real.pdf";
    // The real signer needs a proper PDF, which the header-only file from SetUp is not.
    Velloran::Sign::Testing::WriteTestPdf(input, 1);
    // Shared with the signer so that the test can still script answers after handing it over; each
    // answer is set before the run that uses it.
    auto prompt = std::make_shared<Velloran::Sign::Testing::ScriptedPinPrompt>();
    Services::PdfSignerService signer(prompt);
    SignController controller(*Store, signer);

    Models::SignParams request;
    request.InputPath = input.string();
    request.OutputPath = (_dir / "real-signed.pdf").string();
    request.Thumbprint = Fixture->Thumbprint("TOKENUSER");
    prompt->Answer(Fixture->TokenPin());
    Models::SignResult ok = controller.ExecuteSignAsync(request).get();
    EXPECT_TRUE(ok.IsSuccess) << ok.ResultMessage.value_or("");
    EXPECT_EQ(ok.SignerSubject, Fixture->Subject("TOKENUSER"));
    auto pdfsig = Velloran::Sign::Testing::RunPdfsig(request.OutputPath, Fixture->VerifyDbFolder());
    EXPECT_NE(pdfsig.Output.find("Signature is Valid"), std::string::npos) << pdfsig.Output;

    // A fresh path keeps the first run's signed file from satisfying the existence check below.
    request.OutputPath = (_dir / "no-pin.pdf").string();
    // An empty answer stands for the user cancelling the PIN prompt.
    prompt->Answer(std::nullopt);
    Models::SignResult cancelled = controller.ExecuteSignAsync(request).get();
    EXPECT_FALSE(cancelled.IsSuccess);
    ASSERT_TRUE(cancelled.ResultMessage);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the text is left open, and the outcome differs from the Cancelled message given
    // for an OperationCanceledException.
    EXPECT_EQ(cancelled.ResultMessage->rfind(Messages::SystemErrorPrefix, 0), 0u)
        << *cancelled.ResultMessage;
    EXPECT_TRUE(fs::exists(request.OutputPath)) << "a failure leaves the output as it is";
}

}  // namespace
