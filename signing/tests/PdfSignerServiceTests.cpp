/*
 * Signs generated PDFs through the real signer and then looks at the result from outside: PoDoFo
 * reads the dictionaries, pdfsig, qpdf and openssl judge the signatures, and rendered pages show
 * what a reader would see. PdfSignerTest gives every test its own temporary folder, scripted PIN
 * prompt and signer, and Request() supplies a box that tests adjust. A PIN for a token key has to
 * be queued in the prompt before signing, while the software certificates need none. The failure
 * tests look at the message and, where it matters, at what becomes of the input and output files.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <podofo/podofo.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <sstream>

#include "signing/Controllers/SignController.h"
#include "signing/Controllers/SignMessages.h"
#include "signing/Services/NssInitializer.h"
#include "signing/Services/PdfSignerService.h"
#include "signing/Services/UsbTokenService.h"
#include "signing/Services/X509Certificate2SignatureContainer.h"
#include "signing/tests/ScriptedPinPrompt.h"
#include "signing/tests/SignerTest.h"
#include "signing/tests/fixtures/DamagedPdf.h"
#include "signing/tests/fixtures/PageRender.h"
#include "signing/tests/fixtures/SignatureCheck.h"
#include "signing/tests/fixtures/SigningFixture.h"
#include "signing/tests/fixtures/TestImage.h"
#include "signing/tests/fixtures/TestPdf.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace Velloran::Sign;
using Velloran::CancellationSource;
using Velloran::OperationCanceledException;
using Velloran::Sign::Testing::IsDark;
using Velloran::Sign::Testing::Raster;
using Velloran::Sign::Testing::RenderPage;
using Velloran::Sign::Testing::ScriptedPinPrompt;
using Velloran::Sign::Testing::SigningFixture;
using Velloran::Testing::ReadFile;
using Velloran::Testing::TempDir;

namespace {

// What a viewer sees of the newest signature widget on a page.
struct WidgetFacts {
    std::vector<double> Rect;  // left, bottom, width, height
    std::string FieldName;
    int64_t Flags = 0;
    bool HasNormalAppearance = false;
    std::string Filter, SubFilter;
    bool HasSigningTime = false;
    int64_t SigFlags = 0;
    bool AcroFormHasDR = false;
};

// pageIndex counts from 0, unlike SignParams::PageNumber, which counts from 1. The newest widget
// is taken to be the last annotation of the page, as a new signature is added behind the others.
// Keys that are absent leave the defaults of WidgetFacts.
WidgetFacts ReadNewestWidget(const fs::path& pdf, int pageIndex) {
    PoDoFo::PdfMemDocument doc;
    doc.Load(pdf.c_str());
    PoDoFo::PdfPage* page = doc.GetPage(pageIndex);
    WidgetFacts facts;
    int count = page->GetNumAnnots();
    // Reports the missing annotation and returns empty facts. Rect then has no elements, so a
    // caller that indexes it should check its size first.
    if (count == 0) {
        ADD_FAILURE() << "no annotation";
        return facts;
    }
    PoDoFo::PdfAnnotation* widget = page->GetAnnotation(count - 1);
    PoDoFo::PdfRect rect = widget->GetRect();
    facts.Rect = {rect.GetLeft(), rect.GetBottom(), rect.GetWidth(), rect.GetHeight()};
    PoDoFo::PdfObject* object = widget->GetObject();
    if (auto* t = object->GetDictionary().GetKey("T")) {
        facts.FieldName = t->GetString().GetStringUtf8();
    }
    if (auto* f = object->GetDictionary().GetKey("F")) {
        facts.Flags = f->GetNumber();
    }
    // GetIndirectKey follows a reference to the object behind it, so these entries are found
    // whether they are written in place or as objects of their own.
    if (auto* ap = object->GetIndirectKey("AP")) {
        facts.HasNormalAppearance = ap->GetDictionary().HasKey("N");
    }
    if (auto* v = object->GetIndirectKey("V")) {
        facts.Filter = v->GetIndirectKey("Filter")->GetName().GetName();
        facts.SubFilter = v->GetIndirectKey("SubFilter")->GetName().GetName();
        facts.HasSigningTime = v->GetDictionary().HasKey("M");
    }
    PoDoFo::PdfObject* form = doc.GetCatalog()->GetIndirectKey("AcroForm");
    if (form != nullptr) {
        if (auto* flags = form->GetIndirectKey("SigFlags")) {
            facts.SigFlags = flags->GetNumber();
        }
        facts.AcroFormHasDR = form->GetDictionary().HasKey("DR");
    }
    return facts;
}

// The limits leave room for slight colour shifts in rendering but exclude the pale pixels where
// red blends into the white page.
bool IsRed(unsigned char r, unsigned char g, unsigned char b) {
    return r > 200 && g < 60 && b < 60;
}

void WriteRedPng(const fs::path& path) {
    // 120 by 60 gives the 2:1 shape that the layout tests calculate with.
    Velloran::Sign::Testing::WriteSolidImage(path, "PNG", 120, 60, "red");
}

// Cancels a source while the PIN is being asked, then answers.
class CancellingPinPrompt : public Services::Interfaces::IPinPrompt {
public:
    // Keeps a reference to the source, which must therefore live longer than the prompt and any
    // signer holding it.
    CancellingPinPrompt(CancellationSource& source, std::string pin)
        : _source(source), _pin(std::move(pin)) {}
    std::optional<Security::SecretString> RequestPin(
        const Services::Interfaces::PinRequest&) override {
        // Cancelling first and then handing over the right PIN leaves the cancellation as the only
        // possible reason to stop.
        _source.Cancel();
        return Security::SecretString(_pin);
    }

private:
    CancellationSource& _source;
    std::string _pin;
};

class PdfSignerTest : public Velloran::Sign::Testing::SignerTest {
protected:
    // Box values are measured from the top left of the displayed page in units of 1/300 inch, 0.24
    // points each. The default box thus starts 24 points from the left and 48 from the top and is
    // 144 by 48 points. The output path is only named here, not created.
    Models::SignParams Request(const fs::path& input, const std::string& outputName) {
        Models::SignParams request;
        request.InputPath = input.string();
        request.OutputPath = (_dir / outputName).string();
        request.X = 100;
        request.Y = 200;
        request.Width = 600;
        request.Height = 200;
        return request;
    }

    // Writes the same input.pdf on each call, so two calls within a test give one path and not two
    // documents.
    fs::path OnePagePdf() {
        fs::path path = _dir / "input.pdf";
        Velloran::Sign::Testing::WriteTestPdf(path, 1);
        return path;
    }

    // pdfsig, qpdf and openssl all accept every signature; returns pdfsig's report.
    std::string ExpectVerifies(const fs::path& pdf, std::size_t expectedSignatures) {
        return Velloran::Sign::Testing::ExpectSignaturesVerify(pdf, expectedSignatures, *Fixture,
                                                               _dir.Path());
    }

    // _prompt has to stay declared before _signer: members are initialized in this order, and the
    // signer is built from the prompt.
    TempDir _dir{"sign"};
    std::shared_ptr<ScriptedPinPrompt> _prompt = std::make_shared<ScriptedPinPrompt>();
    Services::PdfSignerService _signer{_prompt};
};

TEST_F(PdfSignerTest, TokenKeySignsWholeDocumentVerifiedByIndependentTools) {
    _prompt->Answer(Fixture->TokenPin());
    auto request = Request(OnePagePdf(), "signed.pdf");
    // get() waits for the signing to end and rethrows its exception, so the output is complete
    // when it is read below.
    _signer.SignPdfAsync(request, Cert("TOKENUSER"), {}).get();

    std::string report = ExpectVerifies(request.OutputPath, 1);
    EXPECT_NE(report.find("Signature Type: adbe.pkcs7.detached"), std::string::npos) << report;
    EXPECT_NE(report.find("Signing Hash Algorithm: SHA-256"), std::string::npos) << report;
    EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
    EXPECT_NE(report.find("Signer Certificate Common Name: Nguyễn Văn A"), std::string::npos)
        << report;

    auto requests = _prompt->Requests();
    // A single first request: the right PIN is neither asked for twice nor marked as a retry, and
    // the prompt can show the user which token it is for.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].TokenName, Fixture->TokenLabel());
    EXPECT_FALSE(requests[0].IsRetry);

    // The chain travels with the signature: signer, issuing CA and root.
    auto signatures = Velloran::Sign::Testing::ExtractSignatures(ReadFile(request.OutputPath));
    ASSERT_EQ(signatures.size(), 1u);
    auto print = Velloran::Sign::Testing::PrintCms(signatures[0], _dir.Path());
    EXPECT_NE(print.Output.find("Velloran Test Root CA"), std::string::npos);
    EXPECT_NE(print.Output.find("Velloran Test Issuing CA"), std::string::npos);
}

// The second signature has to be appended, since any change to the bytes the first one covers
// would break it. Only the first signer needs a PIN, so one answer is enough.
TEST_F(PdfSignerTest, SigningASignedDocumentKeepsTheFirstSignatureValid) {
    _prompt->Answer(Fixture->TokenPin());
    auto first = Request(OnePagePdf(), "once.pdf");
    _signer.SignPdf(first, Cert("TOKENUSER"), {});
    const std::string firstBytes = ReadFile(first.OutputPath);

    auto second = Request(first.OutputPath, "twice.pdf");
    // 800 units are 192 points from the top. The first box ends at 96 points, so the two do not
    // overlap.
    second.Y = 800;
    _signer.SignPdf(second, Cert("SOFTUSER"), {});

    // An incremental update: the signed document is the first one plus appended bytes.
    const std::string secondBytes = ReadFile(second.OutputPath);
    ASSERT_GT(secondBytes.size(), firstBytes.size());
    // Compares the start of the new file with the whole of the old one, byte for byte.
    EXPECT_EQ(secondBytes.compare(0, firstBytes.size(), firstBytes), 0);

    std::string report = ExpectVerifies(second.OutputPath, 2);
    EXPECT_NE(report.find("Signature Field Name: Signature1"), std::string::npos) << report;
    EXPECT_NE(report.find("Signature Field Name: Signature2"), std::string::npos) << report;
    const std::string trusted = "Certificate Validation: Certificate is Trusted.";
    // The first and the last occurrence differ only if the sentence stands in the report at least
    // twice, once for each signer.
    EXPECT_NE(report.find(trusted), report.rfind(trusted)) << "both signers trusted: " << report;
    EXPECT_NE(report.rfind("Total document signed"), std::string::npos);
}

TEST_F(PdfSignerTest, SignsInputsOfOtherWritersAndKeepsThemValid) {
    const fs::path plain = OnePagePdf();
    struct Case {
        const char* Name;
        std::vector<std::string> QpdfArgs;  // empty: strip the final end of line instead
    };
    // Each row changes what the update must continue from: objects packed in streams, a file whose
    // first section stands near its start, and a last line with nothing after it, so that the
    // signer's bytes follow directly.
    const std::vector<Case> cases = {
        {"object streams", {"--object-streams=generate"}},
        {"linearized", {"--linearize"}},
        {"no final end of line", {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path input = _dir / ("other" + std::to_string(n++) + ".pdf");
        if (c.QpdfArgs.empty()) {
            std::string bytes = ReadFile(plain);
            while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) {
                bytes.pop_back();
            }
            Velloran::Testing::WriteFile(input, bytes);
        } else {
            std::vector<std::string> argv = {"qpdf"};
            // qpdf takes its options first, then the input and the output.
            argv.insert(argv.end(), c.QpdfArgs.begin(), c.QpdfArgs.end());
            argv.push_back(plain.string());
            argv.push_back(input.string());
            auto made = Velloran::Testing::RunProcess(argv);
            ASSERT_EQ(made.ExitCode, 0) << made.Stderr;
        }
        auto once = Request(input, "other-once" + std::to_string(n) + ".pdf");
        _signer.SignPdf(once, Cert("SOFTUSER"), {});
        ExpectVerifies(once.OutputPath, 1);
        // Signing the result again makes the signer read back its own update, so a section that
        // other tools tolerate but the signer cannot follow would show here. Another certificate
        // signs the second time.
        auto twice = Request(once.OutputPath, "other-twice" + std::to_string(n) + ".pdf");
        _signer.SignPdf(twice, Cert("TWINA"), {});
        ExpectVerifies(twice.OutputPath, 2);
    }
}

// Reads the signed file back to check what viewers depend on: the place of the widget, its flags
// and appearance, and the entries of the signature dictionary.
TEST_F(PdfSignerTest, WritesTheFieldWidgetAndSignatureDictionary) {
    auto request = Request(OnePagePdf(), "dict.pdf");
    request.X = 100;
    request.Y = 200;
    request.Width = 150;
    request.Height = 50;
    _signer.SignPdf(request, Cert("SOFTUSER"), {});

    WidgetFacts facts = ReadNewestWidget(request.OutputPath, 0);
    EXPECT_EQ(facts.FieldName, "Signature1");
    // At 0.24 points a unit, 100, 200, 150 and 50 become 24, 48, 36 and 12. PDF measures from the
    // bottom of the page, so on a page 842 points high the lower edge is 842 - 48 - 12 = 782.
    EXPECT_NEAR(facts.Rect[0], 24, 0.01);
    EXPECT_NEAR(facts.Rect[1], 782, 0.01);
    EXPECT_NEAR(facts.Rect[2], 36, 0.01);
    EXPECT_NEAR(facts.Rect[3], 12, 0.01);
    // The bit of value 4 is Print; a widget without it appears on screen but not on paper.
    EXPECT_EQ(facts.Flags & 4, 4) << "print flag";
    EXPECT_TRUE(facts.HasNormalAppearance);
    EXPECT_EQ(facts.Filter, "Adobe.PPKLite");
    EXPECT_EQ(facts.SubFilter, "adbe.pkcs7.detached");
    EXPECT_TRUE(facts.HasSigningTime);
    // 3 joins two bits: 1 says the document has signatures, and 2 asks programs to append only,
    // because rewriting the file would break them.
    EXPECT_EQ(facts.SigFlags, 3);
    EXPECT_FALSE(facts.AcroFormHasDR) << "no stray Helvetica resources";
    EXPECT_TRUE(_prompt->Requests().empty()) << "the software token needs no PIN";
}

// X, Y, Width and Height are in request units on the displayed page, Expected in points in the
// page's own coordinates, before /Rotate is applied.
struct RectCase {
    const char* Name;
    Velloran::Sign::Testing::TestPage Page;
    float X, Y, Width, Height;
    std::vector<double> Expected;  // left, bottom, width, height
};

TEST_F(PdfSignerTest, PlacesTheBoxRelativeToTheCropBoxOfTheDisplayedPage) {
    using Velloran::Sign::Testing::TestPage;
    TestPage offset;
    // The four values are left, bottom, width and height. The top of the visible area is at 20 +
    // 700 = 720, so the box ends at 720 - 48 - 12 = 660, and its left edge is 10 + 24 = 34.
    offset.CropBox = std::vector<double>{10, 20, 500, 700};
    TestPage rotated;
    // Turned by 90 degrees, the distance from the displayed top runs along the page's x axis and
    // the distance from the displayed left along its y axis. The box at 24 and 48 therefore lands
    // at x 48 and y 24, with its width and height exchanged.
    rotated.Rotate = 90;
    TestPage letter;
    letter.Width = 612;
    letter.Height = 792;
    const std::vector<RectCase> cases = {
        {"a4", TestPage{}, 100, 200, 150, 50, {24, 782, 36, 12}},
        {"crop box at (10, 20)", offset, 100, 200, 150, 50, {34, 20 + 700 - 48 - 12, 36, 12}},
        {"turned 90, the displayed top is the page's left",
         rotated,
         100,
         200,
         150,
         50,
         {48, 24, 12, 36}},
        {"letter, origin", letter, 0, 0, 300, 100, {0, 792 - 24, 72, 24}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::path input = _dir / ("rect" + std::to_string(n) + ".pdf");
        Velloran::Sign::Testing::WriteTestPdf(input, {c.Page});
        auto request = Request(input, "rect-out" + std::to_string(n++) + ".pdf");
        request.X = c.X;
        request.Y = c.Y;
        request.Width = c.Width;
        request.Height = c.Height;
        _signer.SignPdf(request, Cert("SOFTUSER"), {});
        WidgetFacts facts = ReadNewestWidget(request.OutputPath, 0);
        // Fatal on purpose: the loop below indexes four elements, and Rect is empty when no widget
        // was found.
        ASSERT_EQ(facts.Rect.size(), 4u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(facts.Rect[i], c.Expected[i], 0.01) << i;
        }
    }
}

TEST_F(PdfSignerTest, SignsTheRequestedPageOfSeveral) {
    fs::path input = _dir / "three.pdf";
    Velloran::Sign::Testing::WriteTestPdf(input, 3);
    auto request = Request(input, "page2.pdf");
    // Page 2 of the request is index 1 in PoDoFo, which is where the annotation is expected below,
    // with none at index 0.
    request.PageNumber = 2;
    _signer.SignPdf(request, Cert("SOFTUSER"), {});
    ExpectVerifies(request.OutputPath, 1);
    PoDoFo::PdfMemDocument doc;
    doc.Load(request.OutputPath.c_str());
    EXPECT_EQ(doc.GetPage(0)->GetNumAnnots(), 0);
    EXPECT_EQ(doc.GetPage(1)->GetNumAnnots(), 1);

    // One below the first page, one past the last and a negative number: each is refused with
    // out_of_range, and none is moved to the nearest page.
    for (int page : {0, 4, -1}) {
        auto bad = Request(input, "bad-page.pdf");
        bad.PageNumber = page;
        EXPECT_THROW(_signer.SignPdf(bad, Cert("SOFTUSER"), {}), std::out_of_range) << page;
    }
}

TEST_F(PdfSignerTest, BoxShowsTextAloneOrTextAboveTheImage) {
    fs::path image = _dir / "red.png";
    WriteRedPng(image);
    fs::path notAnImage = _dir / "notes.png";
    Velloran::Testing::WriteFile(notAnImage, "this is text, not a picture");

    struct Case {
        const char* Name;
        std::string ImagePath;
        bool ExpectRed;
    };
    // An image that is missing or unreadable is not an error. The document is still signed and its
    // box shows the text alone, as it does when no image is requested.
    const std::vector<Case> cases = {
        {"image", image.string(), true},
        {"not an image", notAnImage.string(), false},
        {"missing image", (_dir / "missing.png").string(), false},
        {"no image", "", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto request = Request(OnePagePdf(), "look" + std::to_string(n++) + ".pdf");
        request.ImagePath = c.ImagePath;
        request.X = 1000;
        request.Y = 1500;
        request.Width = 800;
        request.Height = 400;  // 192 x 96 points
        _signer.SignPdf(request, Cert("SOFTUSER"), {});
        ExpectVerifies(request.OutputPath, 1);
        Raster raster = RenderPage(request.OutputPath, 1, _dir.Path());
        // The box starts at 1000 x 0.24 = 240 points from the left and 360 from the top, and it is
        // 96 high, so its lower edge is at 842 - 360 - 96 = 386. Count() takes its area in points
        // from the bottom left, as PDF does.
        const double left = 240, bottom = 842 - 360 - 96;
        EXPECT_GT(raster.Count(left, bottom, 192, 96, IsDark), 20) << "the name is drawn";
        int red = raster.Count(left, bottom, 192, 96, IsRed);
        if (c.ExpectRed) {
            EXPECT_GT(red, 1000);
            // The text stands above the image: the top band has text, no image.
            EXPECT_EQ(raster.Count(left, bottom + 96 - 12, 192, 12, IsRed), 0);
            // The band for the text is two points higher than the one for the image, so that the
            // lower parts of letters count while the image's first rows cannot disturb the check
            // above.
            EXPECT_GT(raster.Count(left, bottom + 96 - 14, 192, 14, IsDark), 5);
        } else {
            EXPECT_EQ(red, 0);
        }
        // This corner reaches to 200 points, while the box begins at 240 across and 386 up; red
        // found here would come from an image drawn outside its box.
        EXPECT_EQ(raster.Count(0, 0, 200, 200, IsRed), 0) << "nothing outside the box";
    }
}

// No margins: the text starts at the box's top and the image right under it, centred
// across, however much room is left below.
TEST_F(PdfSignerTest, ImageStandsRightUnderTheText) {
    // The box is as high as it is wide while the image is 2:1, so there is more height than the
    // content needs, and where the image settles in it becomes visible.
    fs::path image = _dir / "red.png";
    WriteRedPng(image);  // 2:1
    auto request = Request(OnePagePdf(), "tall.pdf");
    request.ImagePath = image.string();
    request.X = 1000;
    request.Y = 1500;
    request.Width = 800;
    request.Height = 800;  // 192 x 192 points: the image fills the width, room is left below
    _signer.SignPdf(request, Cert("SOFTUSER"), {});
    Raster raster = RenderPage(request.OutputPath, 1, _dir.Path());
    const double left = 240, top = 842 - 360;
    EXPECT_GT(raster.Count(left, top - 12, 192, 12, IsDark), 5) << "the name is on top";
    EXPECT_EQ(raster.Count(left, top - 10, 192, 10, IsRed), 0);
    // A strip from 13 to 17 points below the top, 192 x 4 = 768 pixels. More than 300 red ones
    // mean that the image already begins there instead of being centred in the space left.
    EXPECT_GT(raster.Count(left, top - 17, 192, 4, IsRed), 300) << "the image follows at once";
    // At full width the image is 192 / 2 = 96 points high. With 12 for the text and 2 to spare,
    // the lowest 192 - 12 - 96 - 2 = 82 points must be free of red.
    EXPECT_EQ(raster.Count(left, top - 192, 192, 192 - 12 - 96 - 2, IsRed), 0)
        << "and nothing is left for the bottom";
}

// The box lands where it was drawn on the page as displayed (crop box, /Rotate) and reads
// upright: it looks like the same box drawn on an unturned page of the displayed size.
TEST_F(PdfSignerTest, TurnedAndCroppedPagesShowTheBoxUprightWhereItWasDrawn) {
    fs::path image = _dir / "red.png";
    WriteRedPng(image);
    // Displayed points: 96, 72 from the top left, 192 x 96.
    const int boxX = 96, boxY = 72, boxW = 192, boxH = 96;
    // Renders the page before and after signing, so that comparing the two shows the signature
    // alone, wherever it was drawn.
    auto signAndRender = [&](const Velloran::Sign::Testing::TestPage& page, const std::string& name,
                             Raster& unsigned_, Raster& signed_) {
        const fs::path input = _dir / (name + ".pdf");
        Velloran::Sign::Testing::WriteTestPdf(input, {page});
        auto request = Request(input, name + "-signed.pdf");
        request.ImagePath = image.string();
        request.X = 400;
        request.Y = 300;
        request.Width = 800;
        request.Height = 400;
        _signer.SignPdf(request, Cert("SOFTUSER"), {});
        unsigned_ = RenderPage(input, 1, _dir.Path());
        signed_ = RenderPage(request.OutputPath, 1, _dir.Path());
    };
    // Rows run from the top down with three bytes to a pixel. The pointer leads into the raster,
    // which must stay alive while it is used, and x and y are not checked.
    auto pixel = [](const Raster& r, int x, int y) {
        return reinterpret_cast<const unsigned char*>(r.Rgb.data()) +
               (static_cast<std::size_t>(y) * r.Width + x) * 3;
    };
    // One channel has to differ by more than 64 of 255; smaller differences come from smoothed
    // edges and are ignored.
    auto differs = [](const unsigned char* a, const unsigned char* b) {
        return std::abs(a[0] - b[0]) > 64 || std::abs(a[1] - b[1]) > 64 ||
               std::abs(a[2] - b[2]) > 64;
    };

    for (int rotate : {0, 90, 180, 270}) {
        SCOPED_TRACE("Rotate " + std::to_string(rotate));
        Velloran::Sign::Testing::TestPage turned;
        turned.Width = 612;
        turned.Height = 792;
        // The crop box starts away from the page's origin and is not square, so a forgotten offset
        // or an exchange of width and height would move the box out of place.
        turned.CropBox = std::vector<double>{100, 100, 412, 592};  // 100 100 512 692
        turned.Rotate = rotate;
        turned.Text = "";  // nothing on the page but the signature
        // A quarter turn exchanges the sides: the 412 x 592 area is displayed as 592 x 412, and
        // the upright page used for comparison has to take that size.
        const bool sideways = rotate % 180 != 0;
        Velloran::Sign::Testing::TestPage upright;
        upright.Width = sideways ? 592 : 412;
        upright.Height = sideways ? 412 : 592;
        upright.Text = "";
        Raster before, after, reference, referenceBefore;
        signAndRender(turned, "turned" + std::to_string(rotate), before, after);
        signAndRender(upright, "upright" + std::to_string(rotate), referenceBefore, reference);
        // Pages are rendered at one pixel a point. The sizes must agree before the loops start,
        // since pixel() uses the same x and y in all the rasters and would read past the end of a
        // smaller one.
        ASSERT_EQ(after.Width, static_cast<int>(upright.Width));
        ASSERT_EQ(after.Height, static_cast<int>(upright.Height));
        ASSERT_EQ(before.Width, after.Width);
        ASSERT_EQ(reference.Width, after.Width);

        int inside = 0, outside = 0, unlike = 0;
        for (int y = 0; y < after.Height; ++y) {
            for (int x = 0; x < after.Width; ++x) {
                const bool inBox = x >= boxX && x < boxX + boxW && y >= boxY && y < boxY + boxH;
                // Compared over the whole page, so a signature drawn in the wrong place is counted
                // as outside even when part of it falls in the box.
                if (differs(pixel(before, x, y), pixel(after, x, y))) {
                    (inBox ? inside : outside)++;
                }
                if (inBox && differs(pixel(reference, x, y), pixel(after, x, y))) {
                    ++unlike;
                }
            }
        }
        // The box has 192 x 96 = 18432 pixels. More than 4608 of them must have changed, which
        // rules out an empty box, and fewer than 368 may differ from the upright page, which a
        // turned or mirrored drawing would exceed.
        EXPECT_GT(inside, boxW * boxH / 4) << "the signature is drawn in the box";
        EXPECT_EQ(outside, 0) << "and nowhere else";
        EXPECT_LT(unlike, boxW * boxH / 50) << "it reads as on an unturned page";
    }
}

TEST_F(PdfSignerTest, WrongPinIsAskedAgainAsARetry) {
    // Answers are used in the order they are queued, so the wrong PIN meets the first request and
    // the right one the second.
    _prompt->Answer("0000");
    _prompt->Answer(Fixture->TokenPin());
    auto request = Request(OnePagePdf(), "retry.pdf");
    _signer.SignPdf(request, Cert("TOKENUSER"), {});
    ExpectVerifies(request.OutputPath, 1);
    auto requests = _prompt->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].IsRetry);
    EXPECT_TRUE(requests[1].IsRetry);
    // Attempts count from 1, so the first retry is number 2.
    EXPECT_EQ(requests[1].Attempt, 2);
}

TEST_F(PdfSignerTest, CancelledPinFailsAndLeavesTheOutputFile) {
    // An empty answer stands for a user who closes the prompt.
    _prompt->Answer(std::nullopt);
    auto request = Request(OnePagePdf(), "nopin.pdf");
    try {
        _signer.SignPdf(request, Cert("TOKENUSER"), {});
        FAIL() << "signing without a PIN succeeded";
    } catch (const OperationCanceledException&) {
        FAIL() << "a cancelled PIN prompt is not a cancellation of the operation";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Đã hủy nhập mã PIN"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::exists(request.OutputPath));
}

TEST_F(PdfSignerTest, WithoutAPinPromptATokenKeyCannotSign) {
    Services::PdfSignerService signer;  // nobody to ask
    auto request = Request(OnePagePdf(), "nobody.pdf");
    try {
        signer.SignPdf(request, Cert("TOKENUSER"), {});
        FAIL() << "signed without a PIN";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("cần mã PIN"), std::string::npos) << e.what();
    }
    // The same signer then signs with a software key, so neither the missing prompt nor the
    // failure before it keeps it from working.
    signer.SignPdf(Request(OnePagePdf(), "soft.pdf"), Cert("SOFTUSER"), {});
}

TEST_F(PdfSignerTest, ContainerSignsAStreamAsDetachedCms) {
    const std::string content = "the signed byte ranges of some document";
    std::istringstream stream(content);
    // A null prompt is enough here, because the software key never asks for a PIN.
    Services::X509Certificate2SignatureContainer container(Cert("SOFTUSER"), nullptr);
    std::vector<uint8_t> der = container.Sign(stream);
    ASSERT_FALSE(der.empty());
    // 0x30 is the tag of a SEQUENCE, the outermost element of a CMS. The byte after it starts the
    // length, and 0x80 there would mean a length left open, which DER forbids.
    EXPECT_EQ(der[0], 0x30);
    EXPECT_NE(der[1], 0x80) << "definite lengths (DER), not BER";
    // The container returns only the CMS, without the content, so the two are put together by hand
    // in the form that the openssl check takes.
    Velloran::Sign::Testing::EmbeddedSignature signature;
    signature.Der.assign(der.begin(), der.end());
    signature.SignedBytes = content;
    auto verify =
        Velloran::Sign::Testing::RunOpensslVerify(signature, Fixture->CertPem("ROOT"), _dir.Path());
    EXPECT_EQ(verify.ExitCode, 0) << verify.Output;
    // One byte more and the same signature must fail. Without this step, a check that ignores the
    // content would pass as well.
    signature.SignedBytes = content + "!";
    EXPECT_NE(
        Velloran::Sign::Testing::RunOpensslVerify(signature, Fixture->CertPem("ROOT"), _dir.Path())
            .ExitCode,
        0);
}

// The cancellation must be noticed before the output is created: there is nothing to clean up, and
// a file already at that path would not have been replaced.
TEST_F(PdfSignerTest, TokenCancelledBeforeStartCreatesNothing) {
    CancellationSource source;
    source.Cancel();
    auto request = Request(OnePagePdf(), "never.pdf");
    EXPECT_THROW(_signer.SignPdfAsync(request, Cert("SOFTUSER"), source.Token()).get(),
                 OperationCanceledException);
    EXPECT_FALSE(fs::exists(request.OutputPath));
}

TEST_F(PdfSignerTest, TokenCancelledAfterOutputCreatedDeletesIt) {
    CancellationSource source;
    auto request = Request(OnePagePdf(), "deleted.pdf");
    bool existed = false;
    // The hook runs once the output exists, which makes the moment of cancellation exact. It
    // refers to local variables, and get() keeps them alive until the signing has ended.
    _signer.SetOutputCreatedHook([&] {
        existed = fs::exists(request.OutputPath);
        source.Cancel();
    });
    EXPECT_THROW(_signer.SignPdfAsync(request, Cert("SOFTUSER"), source.Token()).get(),
                 OperationCanceledException);
    // Shows that the hook ran and the file was there; without it, the check that the file is gone
    // would also pass if it had never been created.
    EXPECT_TRUE(existed);
    EXPECT_FALSE(fs::exists(request.OutputPath));
}

TEST_F(PdfSignerTest, TokenCancelledDuringThePinPromptIsNotSeen) {
    // Declared before the signer, whose prompt refers to it, so that it is destroyed after the
    // signer.
    CancellationSource source;
    Services::PdfSignerService signer(
        std::make_shared<CancellingPinPrompt>(source, Fixture->TokenPin()));
    auto request = Request(OnePagePdf(), "late-cancel.pdf");
    signer.SignPdfAsync(request, Cert("TOKENUSER"), source.Token()).get();
    // The request to cancel was really made, and yet the document is complete and valid: once the
    // PIN has been asked for, the signing runs to its end.
    EXPECT_TRUE(source.IsCancellationRequested());
    ExpectVerifies(request.OutputPath, 1);
}

// Both certificates can be selected but lead to no signature, one for want of a complete chain and
// one because its CMS does not fit. The message has to carry the detail that tells them apart,
// such as the number 8192.
TEST_F(PdfSignerTest, CertificateProblemsFailTheSigning) {
    struct Case {
        const char* Name;
        const char* Cert;
        const char* MessagePart;
    };
    for (const Case& c : std::vector<Case>{
             {"chain without root", "ORPHAN", "cannot be completed"},
             {"signature larger than the reserved space", "BIGUSER", "8192"},
         }) {
        SCOPED_TRACE(c.Name);
        auto request = Request(OnePagePdf(), std::string(c.Cert) + ".pdf");
        try {
            _signer.SignPdf(request, Cert(c.Cert), {});
            ADD_FAILURE() << "signed";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.MessagePart), std::string::npos) << e.what();
        }
    }
}

// Expiry is no reason to refuse. Only the structure is checked, one signature in a file that qpdf
// accepts; whether a verifier trusts the certificate is not asserted.
TEST_F(PdfSignerTest, ExpiredCertificateStillSigns) {
    auto request = Request(OnePagePdf(), "expired.pdf");
    _signer.SignPdf(request, Cert("EXPIRED"), {});
    auto signatures = Velloran::Sign::Testing::ExtractSignatures(ReadFile(request.OutputPath));
    ASSERT_EQ(signatures.size(), 1u);
    auto qpdf = Velloran::Sign::Testing::RunQpdfCheck(request.OutputPath);
    EXPECT_EQ(qpdf.ExitCode, 0) << qpdf.Output;
}

TEST_F(PdfSignerTest, FileProblemsFailWithTheirCause) {
    fs::path input = OnePagePdf();
    const std::string original = ReadFile(input);
    fs::path link = _dir / "link-to-input.pdf";
    // The output path differs from the input's but leads to the same file, so comparing the names
    // would not notice it and opening the output for writing would destroy the input.
    fs::create_symlink(input, link);
    fs::path notPdf = _dir / "not.pdf";
    Velloran::Testing::WriteFile(notPdf, "hello");
    // Opens without a password, but what signing adds would have to be encrypted too.
    fs::path encrypted = _dir / "encrypted.pdf";
    ASSERT_EQ(Velloran::Testing::RunProcess({"qpdf", "--encrypt", "", "owner", "256", "--",
                                             input.string(), encrypted.string()})
                  .ExitCode,
              0);

    struct Case {
        const char* Name;
        std::string Input, Output;
        std::string MessagePart;
    };
    const fs::path missingFolder = _dir / "nope" / "out.pdf";
    // The list is a temporary that lives as long as the loop does, so c may refer into it. The
    // last message part leaves out its first letter to match both "Encrypted" and "encrypted".
    for (const Case& c : std::vector<Case>{
             {"output folder missing", input.string(), missingFolder.string(),
              "Cannot create the output file " + missingFolder.string() +
                  ": No such file or directory"},
             {"output leads to the input", input.string(), link.string(),
              "The output file is the input file."},
             {"input is not a PDF", notPdf.string(), (_dir / "x.pdf").string(),
              "PDF error ePdfError_NoPdfFile: This is not a PDF file."},
             // The PDF library refuses to load it for an update ("Cannot load encrypted
             // documents for update."), before the signer's own check could.
             {"input is encrypted", encrypted.string(), (_dir / "e.pdf").string(),
              "ncrypted documents"},
         }) {
        SCOPED_TRACE(c.Name);
        Models::SignParams request = Request(c.Input, "unused.pdf");
        // Request() puts its names inside the test's folder, so the full path of the case replaces
        // the one it made.
        request.OutputPath = c.Output;
        try {
            _signer.SignPdf(request, Cert("SOFTUSER"), {});
            ADD_FAILURE() << "signed";
        } catch (const std::exception& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr(c.MessagePart));
        }
    }
    // Read after all the cases, including the one whose output is a link to this very file.
    EXPECT_EQ(ReadFile(input), original) << "the input is never touched";
}

// What the user reads after "Lỗi hệ thống khi ký số: " names the cause: encrypted, or
// damaged, never the PDF library's own notes on its way out.
TEST_F(PdfSignerTest, EncryptedAndDamagedInputsFailWithTheirCause) {
    const fs::path good = OnePagePdf();
    struct Case {
        const char* Name;
        std::function<void(const fs::path&)> Write;
        const char* MessageStart;
    };
    // args is copied into the returned function because it ends with this call; good is held by
    // reference and lasts for the whole test.
    const auto encrypted = [&](std::vector<std::string> args) {
        return [&good, args](const fs::path& out) {
            Velloran::Sign::Testing::WriteEncryptedCopy(good, out, args);
        };
    };
    const Case cases[] = {
        {"RC4-128", encrypted({"", "owner", "128", "--use-aes=n"}),
         "Encrypted documents cannot be signed."},
        {"AES-128", encrypted({"", "owner", "128", "--use-aes=y"}),
         "Encrypted documents cannot be signed."},
        {"cut short",
         [&](const fs::path& out) { Velloran::Sign::Testing::WriteTruncatedCopy(good, out); },
         "The PDF file is damaged"},
        {"offsets 38 bytes off",
         [&](const fs::path& out) { Velloran::Sign::Testing::WriteShiftedCopy(good, out); },
         "The PDF file is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path input = _dir / "case.pdf";
        // Each case overwrites the same case.pdf, so the file is always the one just written when
        // it is signed.
        c.Write(input);
        try {
            _signer.SignPdf(Request(input, "case-signed.pdf"), Cert("SOFTUSER"), {});
            ADD_FAILURE() << "signed";
        } catch (const std::exception& e) {
            const std::string text = e.what();
            // The text must start with the cause, since it is shown to the user directly after a
            // fixed introduction.
            EXPECT_EQ(text.rfind(c.MessageStart, 0), 0u) << text;
            EXPECT_EQ(text.find("issue #49"), std::string::npos) << text;
        }
    }
}

// A name in decomposed form (each mark after its letter) is drawn as its composed form is,
// not with the marks beside their letters.
TEST_F(PdfSignerTest, DecomposedTextIsDrawnAsItsComposedForm) {
    // The two spellings are canonically equal in Unicode: U+1EC5 is "e" followed by U+0302 and
    // U+0303, and U+1EC7 is "e" followed by U+0323 and U+0302. A renderer that draws code point by
    // code point would make them look different.
    const std::string composed = "Nguy\u1EC5n Th\u1ECB Nguy\u1EC7t \u00C1nh";
    const std::string decomposed = "Nguye\u0302\u0303n Thi\u0323 Nguye\u0323\u0302t A\u0301nh";
    const std::string bare = "Nguyen Thi Nguyet Anh";
    auto draw = [&](const std::string& text, const std::string& name) {
        auto request = Request(OnePagePdf(), name + ".pdf");
        // An explicit text replaces the certificate's name, so the drawing depends on this string
        // alone, with the same page and box in all three calls.
        request.Text = text;
        request.X = 400;
        request.Y = 1500;
        request.Width = 1200;
        request.Height = 200;
        _signer.SignPdf(request, Cert("SOFTUSER"), {});
        return RenderPage(request.OutputPath, 1, _dir.Path()).Rgb;
    };
    const std::string drawnComposed = draw(composed, "composed");
    // Compares the pixels of the whole page, so nothing that varies from one signing to the next
    // may be drawn. EXPECT_TRUE instead of EXPECT_EQ keeps a failure from printing the raw image.
    EXPECT_TRUE(draw(decomposed, "decomposed") == drawnComposed)
        << "the decomposed name is drawn otherwise than the composed one";
    // The counterpart to the check above: if the marks were dropped in both spellings, those two
    // would still be equal, but they would also equal the bare text.
    EXPECT_FALSE(draw(bare, "bare") == drawnComposed) << "the marks are drawn";
}

TEST_F(PdfSignerTest, FieldNamesStayUnique) {
    auto named = Request(OnePagePdf(), "named.pdf");
    named.FieldName = "Chữ ký Giám đốc";
    _signer.SignPdf(named, Cert("SOFTUSER"), {});
    // The name comes back as the same UTF-8 text, so its Vietnamese letters survive the way into
    // the PDF string and out again.
    EXPECT_EQ(ReadNewestWidget(named.OutputPath, 0).FieldName, "Chữ ký Giám đốc");

    auto again = Request(named.OutputPath, "named-again.pdf");
    again.FieldName = "Chữ ký Giám đốc";
    // A name chosen by the caller is not altered to make it unique; signing fails instead. Names
    // the signer picks itself count upwards, as Signature1 and Signature2 do.
    EXPECT_THROW(_signer.SignPdf(again, Cert("SOFTUSER"), {}), std::runtime_error);
}

TEST_F(PdfSignerTest, FailuresOnceTheOutputExistsLeaveItAndTheInputAsTheyAre) {
    fs::path input = OnePagePdf();
    const std::string original = ReadFile(input);
    fs::path sameFile = _dir / "hard-link-to-input.pdf";
    // A hard link is a second name for the same file with no link to resolve, so only the identity
    // of the files can reveal it, not their paths.
    fs::create_hard_link(input, sameFile);
    struct Case {
        const char* Name;
        std::string Output;
        int Page;
        const char* Cert;
        const char* MessagePart;
    };
    // The input has one page, so page 2 does not exist. The first two cases fail after the output
    // was created; in the third, the output is the input and must keep every byte.
    for (const Case& c : std::vector<Case>{
             {"page outside the document", (_dir / "page.pdf").string(), 2, "SOFTUSER",
              "does not exist"},
             {"signature larger than the reserved space", (_dir / "big.pdf").string(), 1, "BIGUSER",
              "8192"},
             {"output is the input under another name", sameFile.string(), 1, "SOFTUSER",
              "is the input file"},
         }) {
        SCOPED_TRACE(c.Name);
        Models::SignParams request = Request(input, "unused.pdf");
        request.OutputPath = c.Output;
        request.PageNumber = c.Page;
        try {
            _signer.SignPdf(request, Cert(c.Cert), {});
            ADD_FAILURE() << "signed";
        } catch (const OperationCanceledException&) {
            ADD_FAILURE() << "not a cancellation";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.MessagePart), std::string::npos) << e.what();
        }
        EXPECT_TRUE(fs::exists(c.Output)) << "only a cancellation deletes the output";
    }
    EXPECT_EQ(ReadFile(input), original);
    // Both names lead to the same bytes, so this also shows that the link was not replaced by a
    // new file of its own.
    EXPECT_EQ(ReadFile(sameFile), original);
}

// Needs no signer, only a certificate from the store, because BuildTextContent is static. This is
// the text drawn in the box when the request gives none.
TEST(SignatureTextTest, BlankTextShowsTheCertificateName) {
    auto& fixture = SigningFixture::Shared();
    Services::UsbTokenService store(fixture.NssDb());
    auto cert = store.GetCertificateByThumbprint(fixture.Thumbprint("TOKENUSER"));
    ASSERT_TRUE(cert);
    EXPECT_EQ(Services::PdfSignerService::BuildTextContent(*cert, ""), "Nguyễn Văn A");
    // White space alone counts as no text, while a text with anything else in it keeps its leading
    // and trailing spaces, as the next line shows.
    EXPECT_EQ(Services::PdfSignerService::BuildTextContent(*cert, "   \t"), "Nguyễn Văn A");
    EXPECT_EQ(Services::PdfSignerService::BuildTextContent(*cert, " Ký bởi A "), " Ký bởi A ");
}

}  // namespace
