// Which documents the signer takes, and what it says of the others.
#include <gtest/gtest.h>
#include <podofo/podofo.h>

#include "signing/Pdf/PdfErrorText.h"
#include "signing/Pdf/PdfLoad.h"
#include "signing/tests/fixtures/DamagedPdf.h"
#include "signing/tests/fixtures/TestPdf.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace Velloran::Sign;
using namespace Velloran::Sign::Testing;

namespace {

// The error is raised with its cause; each handler on the way out adds a note of its own.
TEST(PdfErrorTextTest, NamesTheCauseAndNoneOfTheLibrarysNotes) {
    // The text given to the constructor belongs to the place where the error was raised;
    // AddToCallstack adds further entries. The description must take the first and skip both later
    // ones, here "Unable to load objects from file." and the handler's note.
    PoDoFo::PdfError error(PoDoFo::ePdfError_InternalLogic, __FILE__, __LINE__,
                           "Error initializing RC4 encryption engine");
    error.AddToCallstack(__FILE__, __LINE__, "Unable to load objects from file.");
    error.AddToCallstack(__FILE__, __LINE__, "Handler fixes issue #49");
    EXPECT_EQ(Pdf::DescribePdfError(error),
              "PDF error ePdfError_InternalLogic: An internal error occurred. (Error "
              "initializing RC4 encryption engine)");

    // Raised without a text of its own, the error gets no parentheses, and the note added
    // afterwards must not fill the gap.
    PoDoFo::PdfError bare(PoDoFo::ePdfError_NoNumber, __FILE__, __LINE__);
    bare.AddToCallstack(__FILE__, __LINE__, "Unable to load objects from file.");
    EXPECT_EQ(Pdf::DescribePdfError(bare),
              "PDF error ePdfError_NoNumber: A number was expected but not found.");
}

// Derives every bad file from one good document, so the kind of damage or encryption is the only
// thing that differs, and loads the good one at the end to show that it is not refused itself.
TEST(PdfLoadTest, EncryptedAndDamagedFilesAreRefusedWithTheirCause) {
    Velloran::Testing::TempDir dir("load");
    const fs::path good = dir / "good.pdf";
    WriteTestPdf(good, 2);
    struct Case {
        const char* Name;
        std::function<void(const fs::path&)> Write;
        Pdf::PdfLoadFailure Failure;
        const char* TextStart;
    };
    // The inner function copies args, because the parameter is gone once the outer one returns.
    // The path good is held by reference and outlives the cases. The arguments are the user
    // password, the owner password, the key length and further options; an empty user password
    // lets the file open without asking.
    const auto encrypted = [&](std::vector<std::string> args) {
        return [&good, args](const fs::path& out) { WriteEncryptedCopy(good, out, args); };
    };
    // A password to open leads to NeedsPassword only with AES-256; the RC4-128 file that has one
    // is still reported as Encrypted. The expected starts differ in one character, a full stop or
    // a semicolon, and so tell the two texts apart.
    const Case cases[] = {
        {"RC4-128, owner password only", encrypted({"", "owner", "128", "--use-aes=n"}),
         Pdf::PdfLoadFailure::Encrypted, "Encrypted documents cannot be signed."},
        {"AES-128, owner password only", encrypted({"", "owner", "128", "--use-aes=y"}),
         Pdf::PdfLoadFailure::Encrypted, "Encrypted documents cannot be signed."},
        {"RC4-128, password to open", encrypted({"user", "owner", "128", "--use-aes=n"}),
         Pdf::PdfLoadFailure::Encrypted, "Encrypted documents cannot be signed."},
        {"AES-256, owner password only", encrypted({"", "owner", "256"}),
         Pdf::PdfLoadFailure::Encrypted, "Encrypted documents cannot be signed."},
        {"AES-256, password to open", encrypted({"user", "owner", "256"}),
         Pdf::PdfLoadFailure::NeedsPassword, "Encrypted documents cannot be signed; "},
        {"cut short", [&](const fs::path& out) { WriteTruncatedCopy(good, out); },
         Pdf::PdfLoadFailure::Unreadable, "The PDF file is damaged or is no PDF"},
        {"every offset 38 bytes off", [&](const fs::path& out) { WriteShiftedCopy(good, out); },
         Pdf::PdfLoadFailure::Unreadable, "The PDF file is damaged or is no PDF"},
        {"no PDF at all", [](const fs::path& out) { Velloran::Testing::WriteFile(out, "hello"); },
         Pdf::PdfLoadFailure::Unreadable, "The PDF file is damaged or is no PDF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path pdf = dir / "case.pdf";
        c.Write(pdf);
        // A fatal failure inside Write returns only from the helper. Without this check the loop
        // would go on to load whatever case.pdf holds, possibly the file of the case before.
        if (::testing::Test::HasFatalFailure()) {
            return;
        }
        try {
            // A new document for each file, so nothing a failed load leaves behind reaches the
            // next one.
            PoDoFo::PdfMemDocument document;
            Pdf::LoadUnencryptedPdf(document, pdf.string(), true);
            ADD_FAILURE() << "loaded";
        } catch (const Pdf::PdfLoadException& e) {
            const std::string text = e.what();
            EXPECT_EQ(e.Failure(), c.Failure) << text;
            // The message must begin with the cause; the two searches below make sure that the
            // library's notes do not follow it either.
            EXPECT_EQ(text.rfind(c.TextStart, 0), 0u) << text;
            EXPECT_EQ(text.find("issue #49"), std::string::npos) << text;
            EXPECT_EQ(text.find("Unable to load"), std::string::npos) << text;
        }
    }
    // The undamaged source loads with both its pages, so the refusals above come from what was
    // done to the copies.
    PoDoFo::PdfMemDocument document;
    Pdf::LoadUnencryptedPdf(document, good.string(), true);
    EXPECT_EQ(document.GetPageCount(), 2);
}

}  // namespace
