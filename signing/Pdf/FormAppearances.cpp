/*
 * Ends a form's request for rebuilt appearances in a fixed order: unusable /AP entries go first,
 * missing appearances are drawn next, and the flag is removed last.
 */
#include "signing/Pdf/FormAppearances.h"

#include "signing/Pdf/FieldAppearance.h"
#include "signing/Pdf/FormFields.h"

namespace Velloran::Sign::Pdf {

using namespace PoDoFo;

void StopRebuildingAppearances(PdfAcroForm& form) {
    PdfObject* flag = form.GetObject()->GetIndirectKey("NeedAppearances");
    if (flag == nullptr || !flag->IsBool() || !flag->GetBool()) {
        return;
    }
    for (const FormNode& node : FormFieldTree(*form.GetObject())) {
        if (!node.IsWidget || node.FieldType == "Sig") {
            continue;
        }
        // A placeholder with no stream for the widget's state gives way to the viewer's.
        if (node.Object->GetIndirectKey("AP") != nullptr &&
            NormalAppearance(*node.Object) == nullptr) {
            node.Object->GetDictionary().RemoveKey("AP");
        }
    }
    DrawMissingFieldAppearances(*form.GetDocument(), *form.GetObject());
    // Reached only when drawing has not thrown, so a failure leaves the request in place.
    form.GetObject()->GetDictionary().RemoveKey("NeedAppearances");
}

}  // namespace Velloran::Sign::Pdf
