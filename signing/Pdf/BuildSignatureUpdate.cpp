/*
 * Adds a signature field to a loaded document and serialises only the changes, as bytes to be
 * appended to the untouched input. The page and its placement are settled first, then the form,
 * field, signature dictionary and appearance are built, and finally the changes are written
 * through a device that counts positions from the end of the input. The order matters: everything
 * that alters the document must happen before the changes are collected, and the signature
 * contents stay a placeholder until ReserveContents handles the finished bytes.
 */
#include "signing/Pdf/BuildSignatureUpdate.h"

#include <memory>
#include <stdexcept>

#include "signing/Pdf/AppendOutputDevice.h"
#include "signing/Pdf/FormAppearances.h"
#include "signing/Pdf/InputFile.h"
#include "signing/Pdf/RevisionChanges.h"
#include "signing/Pdf/SignatureAppearance.h"
#include "signing/Pdf/SignatureFieldName.h"
#include "signing/Pdf/SignatureGeometry.h"
#include "signing/Pdf/SignatureImage.h"

namespace Velloran::Sign::Pdf {
namespace {

using namespace PoDoFo;

// Turns the 1-based page number into the library's 0-based index: with 3 pages, 3 gives index 2,
// while 0 and 4 throw. A document without pages rejects every number.
PdfPage& RequestedPage(PdfMemDocument& document, int pageNumber) {
    const int pageCount = document.GetPageCount();
    if (pageNumber < 1 || pageNumber > pageCount) {
        throw std::out_of_range("Page " + std::to_string(pageNumber) +
                                " does not exist; the document has " + std::to_string(pageCount) +
                                " pages.");
    }
    return *document.GetPage(pageNumber - 1);
}

SignaturePlacement Place(PdfPage& page, const Models::SignParams& request) {
    const PdfRect box = page.GetCropBox();  // the media box when there is no crop box
    return PlaceSignature({static_cast<float>(box.GetLeft()), static_cast<float>(box.GetBottom()),
                           static_cast<float>(box.GetWidth()), static_cast<float>(box.GetHeight()),
                           page.GetRotation()},
                          request);
}

// An empty file counts as ending with a newline, which also keeps Size() - 1 from wrapping around.
bool EndsWithNewline(const InputFile& input) {
    if (input.Size() == 0) {
        return true;
    }
    char last = '\n';
    input.ReadExactly(input.Size() - 1, &last, 1);
    return last == '\n' || last == '\r';
}

}  // namespace

SignatureUpdate BuildSignatureUpdate(
    PdfMemDocument& document, const PreviousRevision& previous, const InputFile& input,
    const Models::SignParams& request, const std::string& text,
    const std::function<void(PdfDictionary&)>& fillSignatureDictionary) {
    PdfPage& page = RequestedPage(document, request.PageNumber);
    const SignaturePlacement placement = Place(page, request);
    const RectF& rect = placement.Rect;

    // Set up before anything below alters the document; Collect() is called only when all
    // alterations are done.
    const RevisionChanges changes(document, page);
    PdfAcroForm* form = document.GetAcroForm(true, ePdfAcroFormDefaultAppearance_None);
    const std::string fieldName = ChooseFieldName(request.FieldName, *form);
    // 3 sets both flags of the PDF standard: 1, the document contains signatures, and 2, it may
    // only be changed by appending.
    form->GetObject()->GetDictionary().AddKey("SigFlags", PdfObject(static_cast<pdf_int64>(3)));
    StopRebuildingAppearances(*form);

    PdfSignatureField field(&page, PdfRect(rect.Left, rect.Bottom, rect.Width, rect.Height),
                            &document);
    field.SetFieldName(PdfString(reinterpret_cast<const pdf_utf8*>(fieldName.c_str())));
    field.GetWidgetAnnotation()->SetFlags(ePdfAnnotationFlags_Print);
    if (placement.Rotation != 0) {
        // Tells form editors how the widget is turned; the drawing below is turned too.
        PdfDictionary characteristics;
        characteristics.AddKey("R", PdfObject(static_cast<pdf_int64>(placement.Rotation)));
        field.GetWidgetAnnotation()->GetObject()->GetDictionary().AddKey("MK", characteristics);
    }
    // Runs before the date and contents are set, so those two entries come from here whatever the
    // callback put there.
    fillSignatureDictionary(field.GetSignatureObject()->GetDictionary());
    field.SetSignatureDate(PdfDate());

    std::unique_ptr<PdfXObject> appearance =
        BuildSignatureAppearance(document, placement.Width, placement.Height, text,
                                 TryLoadImage(request.ImagePath), placement.Rotation);
    field.SetAppearanceStream(appearance.get());

    // The same text goes into the field and to ReserveContents, which needs it to find the
    // contents among the written bytes.
    const std::string placeholder = ContentsPlaceholder();
    field.SetSignature(PdfData(placeholder.c_str(), placeholder.size()));

    // With a 1000-byte input the first byte written is at offset 1000; if a newline has to be
    // added, the first object starts at 1001.
    AppendOutputDevice device(input.Size());
    if (!EndsWithNewline(input)) {
        device.Write("\n", 1);  // the update must start on a line of its own
    }
    // Must follow the drawing of the appearance, which decides the characters a subset needs, and
    // precede the write, so that the font data is part of the update.
    document.EmbedSubsetFonts();
    IncrementalUpdateWriter(previous).Write(device, changes.Collect(), document.GetWriteMode());
    return ReserveContents(std::move(device.Data()), device.BaseOffset(), placeholder);
}

}  // namespace Velloran::Sign::Pdf
