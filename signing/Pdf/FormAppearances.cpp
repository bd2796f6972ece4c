#include "signing/Pdf/FormAppearances.h"

#include "signing/Pdf/FieldAppearance.h"
#include "signing/Pdf/FormFields.h"

namespace Velloran::Sign::Pdf {
namespace {

using namespace PoDoFo;

// The normal appearance the widget shows in its current state (/AS) is a stream.
bool ShowsAStream(const PdfObject& widget, const PdfObject& appearance) {
    if (!appearance.IsDictionary()) {
        return false;
    }
    PdfObject* normal = appearance.GetIndirectKey("N");
    if (normal == nullptr) {
        return false;
    }
    if (normal->HasStream()) {
        return true;
    }
    const PdfObject* state = widget.GetIndirectKey("AS");
    if (!normal->IsDictionary() || state == nullptr || !state->IsName()) {
        return false;
    }
    PdfObject* shown = normal->GetIndirectKey(state->GetName());
    return shown != nullptr && shown->HasStream();
}

}  // namespace

void StopRebuildingAppearances(PdfAcroForm& form) {
    PdfObject* flag = form.GetObject()->GetIndirectKey("NeedAppearances");
    if (flag == nullptr || !flag->IsBool() || !flag->GetBool()) {
        return;
    }
    for (const FormNode& node : FormFieldTree(*form.GetObject())) {
        if (!node.IsWidget || node.FieldType == "Sig") {
            continue;
        }
        PdfObject* appearance = node.Object->GetIndirectKey("AP");
        if (appearance != nullptr && !ShowsAStream(*node.Object, *appearance)) {
            node.Object->GetDictionary().RemoveKey("AP");
        }
    }
    DrawMissingFieldAppearances(*form.GetDocument(), *form.GetObject());
    form.GetObject()->GetDictionary().RemoveKey("NeedAppearances");
}

}  // namespace Velloran::Sign::Pdf
