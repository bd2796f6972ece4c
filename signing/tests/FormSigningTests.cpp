// Forms written with /AcroForm /NeedAppearances true (LibreOffice, hyperref): the new
// signature box shows in poppler and in MuPDF, every other field still renders, and the
// signatures made before stay valid.
#include <gtest/gtest.h>

#include <functional>

#include "signing/Services/PdfSignerService.h"
#include "signing/tests/ScriptedPinPrompt.h"
#include "signing/tests/SignerTest.h"
#include "signing/tests/fixtures/PageRender.h"
#include "signing/tests/fixtures/SignatureCheck.h"
#include "signing/tests/fixtures/TestForm.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace Velloran::Sign;
using Velloran::Sign::Testing::FormWidget;
using Velloran::Sign::Testing::IsDark;
using Velloran::Sign::Testing::Raster;
using Velloran::Sign::Testing::Renderer;
using Velloran::Sign::Testing::StoredAppearance;
using Velloran::Testing::RunProcess;
using Velloran::Testing::TempDir;

namespace {

// A box in points: left, bottom, width, height.
using Box = std::vector<double>;

int Dark(const Raster& raster, const Box& box) {
    return raster.Count(box[0], box[1], box[2], box[3], IsDark);
}

// Pixels that differ between two renderings inside box (or, with inside false, outside all
// of the boxes).
int Differing(const Raster& a, const Raster& b, const std::vector<Box>& boxes, bool inside) {
    int n = 0;
    // Covers just the area both pictures share, so a difference in size would go unnoticed here;
    // the tests compare the sizes first.
    for (int y = 0; y < std::min(a.Height, b.Height); ++y) {
        for (int x = 0; x < std::min(a.Width, b.Width); ++x) {
            // Takes the pixel's centre in PDF points, at one pixel to a point. Raster rows run
            // down from the top while PDF heights run up from the bottom: in a picture 842 high,
            // row 0 lies at 841.5.
            const double px = x + 0.5, py = a.Height - y - 0.5;
            bool inAny = false;
            for (const Box& box : boxes) {
                inAny = inAny || (px >= box[0] && px < box[0] + box[2] && py >= box[1] &&
                                  py < box[1] + box[3]);
            }
            // With inside true this keeps the pixels in at least one box, with inside false those
            // in none of them.
            if (inAny != inside) {
                continue;
            }
            // Three bytes per pixel, row by row: in a picture 595 wide, the pixel at x 10, y 2
            // starts at byte (2 * 595 + 10) * 3 = 3600.
            const std::size_t at = (static_cast<std::size_t>(y) * a.Width + x) * 3;
            for (int c = 0; c < 3; ++c) {
                // The casts matter where char is signed: 200 would be read as -56. A channel must
                // differ by more than 64, so 200 against 136 still passes as equal and 200 against
                // 135 does not. The break counts a pixel once however many channels differ.
                if (std::abs(static_cast<unsigned char>(a.Rgb[at + c]) -
                             static_cast<unsigned char>(b.Rgb[at + c])) > 64) {
                    ++n;
                    break;
                }
            }
        }
    }
    return n;
}

// The page's text as the viewer's engine extracts it, annotations' appearances included,
// with every run of white space made one space.
std::string ExtractedText(const fs::path& pdf, Renderer renderer) {
    // The lone "-" makes either tool write to standard output, where RunProcess picks the text up.
    // The closing "1" limits mutool to the first page.
    const std::vector<std::string> argv =
        renderer == Renderer::Poppler
            ? std::vector<std::string>{"pdftotext", "-layout", pdf.string(), "-"}
            : std::vector<std::string>{"mutool", "draw", "-q",         "-F", "txt",
                                       "-o",     "-",    pdf.string(), "1"};
    auto result = RunProcess(argv);
    // ASSERT_EQ cannot be used in a function that returns a value, so a failing tool is reported
    // here and the function goes on with whatever it printed.
    EXPECT_EQ(result.ExitCode, 0) << argv[0] << ": " << result.Stderr;
    std::string text;
    // Layout mode pads with spaces, which would defeat a plain search for a line. White space at
    // the start is dropped, while a run at the end leaves one space: "\n A  B\f" becomes "A B ".
    for (char c : result.Stdout) {
        const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
        if (!blank) {
            text += c;
        } else if (!text.empty() && text.back() != ' ') {
            text += ' ';
        }
    }
    return text;
}

// GoogleTest makes a new fixture object for each test, so the folder, prompt and signer below are
// not shared between tests.
class FormSigningTest : public Velloran::Sign::Testing::SignerTest {
protected:
    // A box of 192 x 96 points whose top is `top` points below the page's top, right of
    // the form's fields.
    Models::SignParams Request(const fs::path& input, const std::string& outputName, double top) {
        Models::SignParams request;
        request.InputPath = input.string();
        request.OutputPath = (_dir / outputName).string();
        request.X = 1375;  // 330 points
        // The request counts in units of 0.24 point from the page's top left: a top of 120 points
        // becomes 500, and the 800 by 400 size below is 192 by 96 points.
        request.Y = static_cast<float>(top / 0.24);
        request.Width = 800;
        request.Height = 400;
        return request;
    }
    // The same box as in Request, measured from the bottom of a page 842 points high: BoxAt(120)
    // gives {330, 626, 192, 96}. The two must be changed together, or the tests look for ink in
    // the wrong place.
    static Box BoxAt(double top) { return {330, 842 - top - 96, 192, 96}; }

    // The form signed first by poppler's own signer, which leaves the flag as it is.
    fs::path SignedByAnotherProgram(const fs::path& form) {
        const fs::path db = _dir / "other-nssdb";
        fs::create_directories(db);
        const fs::path p12 = _dir / "other.p12";
        const std::string dbArg = "sql:" + db.string();
        // Each step needs the one before it: the database must exist before certificates go in,
        // and pk12util takes the key and its certificate as one PKCS#12 file, which openssl makes
        // first. pdfsig then finds them under the nickname "other".
        const std::vector<std::vector<std::string>> steps = {
            {"certutil", "-N", "-d", dbArg, "--empty-password"},
            {"certutil", "-A", "-d", dbArg, "-n", "root", "-t", "C,C,C", "-i",
             Fixture->CertPem("ROOT").string()},
            {"certutil", "-A", "-d", dbArg, "-n", "inter", "-t", ",,", "-i",
             Fixture->CertPem("INTER").string()},
            {"openssl", "pkcs12", "-export", "-inkey",
             (Fixture->Folder() / "certs" / "TWINA.key").string(), "-in",
             Fixture->CertPem("TWINA").string(), "-name", "other", "-passout", "pass:x", "-out",
             p12.string()},
            {"pk12util", "-i", p12.string(), "-d", dbArg, "-W", "x"},
            {"pdfsig", "-add-signature", "-nssdir", dbArg, "-nick", "other",
             "-new-signature-field-name", "Earlier", form.string(),
             (_dir / "signed-by-other.pdf").string()},
        };
        for (const auto& argv : steps) {
            auto result = RunProcess(argv);
            // A failing step does not stop the later ones, so the first failure reported is the
            // one to look at; its output is part of the message.
            EXPECT_EQ(result.ExitCode, 0) << argv[0] << ": " << result.Stdout << result.Stderr;
        }
        return _dir / "signed-by-other.pdf";
    }

    TempDir _dir{"form"};
    std::shared_ptr<Velloran::Sign::Testing::ScriptedPinPrompt> _prompt =
        std::make_shared<Velloran::Sign::Testing::ScriptedPinPrompt>();
    // Must stay below _prompt: members are initialised in the order they are declared, and the
    // signer takes its prompt from that one.
    Services::PdfSignerService _signer{_prompt};
};

TEST_F(FormSigningTest, NewBoxShowsInPopplerAndMupdfAndEveryFieldStillRenders) {
    const fs::path form = _dir / "form.pdf";
    Velloran::Sign::Testing::WriteNeedAppearancesForm(form);

    struct Case {
        const char* Name;
        fs::path Input;
        std::size_t EarlierSignatures, ForeignSignatures;
        std::vector<Box> EarlierBoxes;  // visible boxes of the earlier signatures
    };
    const fs::path signedOnce = _dir / "signed-once.pdf";
    // Has to run before the loop reads this file as the third case's input. Its box, at 346 to 442
    // points from the bottom, is clear of the new one at 626 to 722.
    _signer.SignPdf(Request(form, "signed-once.pdf", 400), Cert("SOFTUSER"), {});
    const std::vector<Case> cases = {
        {"unsigned form", form, 0, 0, {}},
        {"form signed by another program", SignedByAnotherProgram(form), 1, 1, {}},
        {"form signed by us", signedOnce, 1, 0, {BoxAt(400)}},
    };
    const Box newBox = BoxAt(120);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto request = Request(c.Input, "out" + std::to_string(n++) + ".pdf", 120);
        _signer.SignPdf(request, Cert("SOFTUSER"), {});
        Velloran::Sign::Testing::ExpectSignaturesVerify(request.OutputPath, c.EarlierSignatures + 1,
                                                        *Fixture, _dir.Path(), c.ForeignSignatures);

        // Gathers the areas that may change, namely the signature boxes and the form's fields; the
        // last check of the loop requires the rest of the page to look the same.
        std::vector<Box> boxes = c.EarlierBoxes;
        boxes.push_back(newBox);
        for (const FormWidget& widget : Velloran::Sign::Testing::NeedAppearancesFormWidgets()) {
            boxes.push_back(widget.Rect);
        }
        for (Renderer renderer : {Renderer::Poppler, Renderer::Mupdf}) {
            SCOPED_TRACE(Velloran::Sign::Testing::RendererName(renderer));
            // The comparison is with the unsigned form in each case, not with the case's own
            // input. That is why the boxes of earlier signatures count among the areas that may
            // change.
            const Raster before = RenderPage(form, 1, _dir.Path(), renderer);
            const Raster after = RenderPage(request.OutputPath, 1, _dir.Path(), renderer);
            ASSERT_EQ(before.Width, after.Width);
            ASSERT_EQ(before.Height, after.Height);
            // The area has to be empty beforehand, otherwise the ink found after signing would
            // prove nothing about the new box.
            EXPECT_EQ(Dark(before, newBox), 0);
            EXPECT_GT(Dark(after, newBox), 40) << "the signer's name is drawn in the new box";
            for (const Box& earlier : c.EarlierBoxes) {
                EXPECT_GT(Dark(after, earlier), 40) << "the earlier box is drawn too";
            }
            for (const FormWidget& widget : Velloran::Sign::Testing::NeedAppearancesFormWidgets()) {
                SCOPED_TRACE(widget.Name);
                const int inkBefore = Dark(before, widget.Rect);
                const int inkAfter = Dark(after, widget.Rect);
                EXPECT_GT(inkAfter, 20) << "the field renders after signing";
                // Halving leaves room for a field that is redrawn in another font: 60 dark pixels
                // before call for at least 30 after. For a field that was faint or empty before,
                // the fixed minimum above decides.
                EXPECT_GE(inkAfter, inkBefore / 2) << "no fainter than in the form as it came";
                // Poppler builds the placeholder's widget from its value while the flag is
                // set, and both viewers build a button without appearance whatever the flag.
                // A filled text field gets its own appearance in the signing revision
                // (checked in FilledFieldsShowTheirValues).
                const bool builtBothTimes =
                    widget.Lines.empty() && (widget.Appearance == StoredAppearance::None ||
                                             (widget.Appearance == StoredAppearance::Placeholder &&
                                              renderer == Renderer::Poppler));
                if (builtBothTimes) {
                    EXPECT_EQ(Differing(before, after, {widget.Rect}, true), 0)
                        << "built from its value both times, it looks the same";
                }
            }
            // With inside false this looks at what lies outside all the boxes, so a mark drawn
            // elsewhere or a lost piece of the page shows up here.
            EXPECT_EQ(Differing(before, after, boxes, false), 0) << "nothing else changed";
        }
    }
}

// Once the flag is gone, a filled field whose appearance draws nothing (LibreOffice writes
// "/Tx BMC EMC" and relies on the flag) would show empty in poppler: it gets an appearance
// drawn from its value, in a font that covers it.
TEST_F(FormSigningTest, FilledFieldsShowTheirValuesOnceTheFlagIsGone) {
    const fs::path handWritten = _dir / "hand-written.pdf";
    Velloran::Sign::Testing::WriteNeedAppearancesForm(handWritten);
    struct Case {
        const char* Name;
        fs::path Input;
        const std::vector<FormWidget>& Widgets;
    };
    const std::vector<Case> cases = {
        {"hand-written form", handWritten, Velloran::Sign::Testing::NeedAppearancesFormWidgets()},
        {"LibreOffice form", Velloran::Sign::Testing::LibreOfficeForm(),
         Velloran::Sign::Testing::LibreOfficeFormWidgets()},
    };
    const Box newBox = BoxAt(120);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto request = Request(c.Input, "filled" + std::to_string(n++) + ".pdf", 120);
        _signer.SignPdf(request, Cert("SOFTUSER"), {});
        Velloran::Sign::Testing::ExpectSignaturesVerify(request.OutputPath, 1, *Fixture,
                                                        _dir.Path());
        // The field rectangles are left out of the final comparison because filled fields are
        // expected to change: their values get drawn anew.
        std::vector<Box> boxes = {newBox};
        for (const FormWidget& widget : c.Widgets) {
            boxes.push_back(widget.Rect);
        }
        for (Renderer renderer : {Renderer::Poppler, Renderer::Mupdf}) {
            SCOPED_TRACE(Velloran::Sign::Testing::RendererName(renderer));
            // Here the picture before signing is the case's own input, as the two cases start from
            // different forms.
            const Raster before = RenderPage(c.Input, 1, _dir.Path(), renderer);
            const Raster after = RenderPage(request.OutputPath, 1, _dir.Path(), renderer);
            EXPECT_GT(Dark(after, newBox), 40) << "the signer's name is drawn in the new box";
            const std::string text = ExtractedText(request.OutputPath, renderer);
            for (const FormWidget& widget : c.Widgets) {
                SCOPED_TRACE(widget.Name);
                // Such a field has no value to look for in the picture or in the extracted text.
                if (widget.Lines.empty()) {
                    continue;
                }
                // The minimum grows with the text: a value of three lines needs more than 45 dark
                // pixels, so a single drawn line is less likely to pass for all of them.
                EXPECT_GT(Dark(after, widget.Rect), 15 * static_cast<int>(widget.Lines.size()))
                    << "the value is drawn";
                // Dark pixels alone could be wrong glyphs. Finding the line in the extracted text
                // shows that the characters can be read back as well.
                for (const std::string& line : widget.Lines) {
                    EXPECT_NE(text.find(line), std::string::npos)
                        << "\"" << line << "\" reads from the page: " << text;
                }
            }
            // Stops the test when the sizes differ, because Differing would quietly compare the
            // shared part alone.
            ASSERT_EQ(before.Width, after.Width);
            ASSERT_EQ(before.Height, after.Height);
            EXPECT_EQ(Differing(before, after, boxes, false), 0) << "nothing else changed";
        }
    }
}

// Where the ink of a box lies, in points from the box's lower left corner.
struct Ink {
    int Pixels = 0;
    // The limits start inside out so that the first matching pixel sets all four. With no match
    // they keep these values, so Pixels has to be checked before they are used. CentreX is the
    // mean position of the ink, not the middle between Left and Right.
    double Left = 1e9, Right = -1e9, Bottom = 1e9, Top = -1e9, CentreX = 0;
};

template <class Pred>
Ink InkIn(const Raster& raster, const Box& box, Pred pred) {
    Ink ink;
    for (int y = 0; y < raster.Height; ++y) {
        for (int x = 0; x < raster.Width; ++x) {
            // Positions are relative to the box, so a check can compare them with the box's own
            // width and height wherever the field lies on the page.
            const double px = x + 0.5 - box[0], py = raster.Height - y - 0.5 - box[1];
            if (px < 1 || px > box[2] - 1 || py < 1 || py > box[3] - 1) {
                continue;  // the edge is the border's
            }
            const auto* p = reinterpret_cast<const unsigned char*>(
                raster.Rgb.data() + (static_cast<std::size_t>(y) * raster.Width + x) * 3);
            if (!pred(p[0], p[1], p[2])) {
                continue;
            }
            ++ink.Pixels;
            ink.Left = std::min(ink.Left, px);
            ink.Right = std::max(ink.Right, px);
            ink.Bottom = std::min(ink.Bottom, py);
            ink.Top = std::max(ink.Top, py);
            ink.CentreX += px;
        }
    }
    // CentreX holds a sum up to here; without ink it stays 0 and the division by zero is avoided.
    if (ink.Pixels > 0) {
        ink.CentreX /= ink.Pixels;
    }
    return ink;
}

// The drawn value follows the field's alignment, size, colour and turn, in both viewers.
TEST_F(FormSigningTest, DrawnValuesFollowTheFieldsLayout) {
    using Velloran::Sign::Testing::TextFieldSpec;
    // White fails on green and blue and black on red, so neither the page nor ordinary text
    // counts. The pale edge pixels of red letters may be missed, which the low minimum at the end
    // allows for.
    auto red = [](unsigned char r, unsigned char g, unsigned char b) {
        return r > 180 && g < 90 && b < 90;
    };
    struct Case {
        TextFieldSpec Field;
        std::function<void(const Ink&, const Box&)> Check;
    };
    const std::vector<Case> cases = {
        {{"left", {50, 760, 250, 24}, "Left", "/Q 0 /DA (/Helv 12 Tf 0 g)"},
         [](const Ink& ink, const Box& box) {
             EXPECT_LT(ink.Left, 6);
             // In a field 250 points wide the ink's mean must lie in the first 83 points, so text
             // that starts at the left but stretches across the field would fail.
             EXPECT_LT(ink.CentreX, box[2] / 3);
         }},
        {{"centre", {50, 720, 250, 24}, "Centre", "/Q 1 /DA (/Helv 12 Tf 0 g)"},
         [](const Ink& ink, const Box& box) { EXPECT_NEAR(ink.CentreX, box[2] / 2, 8); }},
        {{"right", {50, 680, 250, 24}, "Right", "/Q 2 /DA (/Helv 12 Tf 0 g)"},
         [](const Ink& ink, const Box& box) {
             // The mirror image of the left case: the ink must reach beyond 244 of 250 points and
             // have its mean past 166.
             EXPECT_GT(ink.Right, box[2] - 6);
             EXPECT_GT(ink.CentreX, box[2] * 2 / 3);
         }},
        // Size 0: as large as the height allows, centred in it.
        {{"fitted", {50, 600, 250, 50}, "Fitted", "/DA (/Helv 0 Tf 0 g)"},
         [](const Ink& ink, const Box& box) {
             // In a box 50 points high the ink must span more than 25, which 12-point text could
             // not do, and its middle must lie within 7.5 points of 25.
             EXPECT_GT(ink.Top - ink.Bottom, box[3] * 0.5);
             EXPECT_NEAR((ink.Top + ink.Bottom) / 2, box[3] / 2, box[3] * 0.15);
         }},
        // Single line, 12 points in a box of 24: in the middle of the height.
        {{"centred", {50, 560, 250, 24}, "Middle", "/DA (/Helv 12 Tf 0 g)"},
         [](const Ink& ink, const Box& box) {
             // The middle of the ink must fall between 9 and 15 points. The word has no descending
             // letters, which would pull that middle down.
             EXPECT_NEAR((ink.Top + ink.Bottom) / 2, box[3] / 2, 3);
         }},
        // Turned a quarter: the line runs up the box.
        {{"turned",
          {400, 500, 30, 250},
          "Turned a quarter",
          "/MK << /R 90 >> /DA (/Helv 12 Tf 0 g)"},
         [](const Ink& ink, const Box&) {
             // Ink more than twice as tall as it is wide cannot come from this text set level in a
             // box 30 points wide.
             EXPECT_GT(ink.Top - ink.Bottom, 2 * (ink.Right - ink.Left));
         }},
    };
    // Kept apart from the cases because they look for dark ink, while this field is searched with
    // the red test.
    const TextFieldSpec redField = {
        "red", {50, 520, 250, 24}, "Red text", "/DA (1 0 0 rg /Helv 12 Tf)"};
    std::vector<TextFieldSpec> fields;
    for (const Case& c : cases) {
        fields.push_back(c.Field);
    }
    fields.push_back(redField);
    const fs::path form = _dir / "layout.pdf";
    Velloran::Sign::Testing::WriteTextFieldForm(form, fields);
    // The signature goes lower than in the other tests: with a top of 120 it would cover 626 to
    // 722 points and lie over the turned field, which runs from 500 to 750. With 400 it ends at
    // 442, below all the fields.
    auto request = Request(form, "layout-signed.pdf", 400);
    _signer.SignPdf(request, Cert("SOFTUSER"), {});
    Velloran::Sign::Testing::ExpectSignaturesVerify(request.OutputPath, 1, *Fixture, _dir.Path());
    for (Renderer renderer : {Renderer::Poppler, Renderer::Mupdf}) {
        SCOPED_TRACE(Velloran::Sign::Testing::RendererName(renderer));
        const Raster after = RenderPage(request.OutputPath, 1, _dir.Path(), renderer);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Field.Name);
            const Ink ink = InkIn(after, c.Field.Rect, IsDark);
            // Must stop the test when too little ink is found, since the checks that follow rely
            // on limits that mean nothing without it.
            ASSERT_GT(ink.Pixels, 10) << "the value is drawn";
            c.Check(ink, c.Field.Rect);
        }
        EXPECT_GT(InkIn(after, redField.Rect, red).Pixels, 20) << "in the /DA colour";
    }
}

}  // namespace
