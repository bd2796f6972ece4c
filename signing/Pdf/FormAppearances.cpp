#include "signing/Pdf/FormAppearances.h"

namespace Velloran::Sign::Pdf {

void StopRebuildingAppearances(PoDoFo::PdfAcroForm& form) {
    PoDoFo::PdfObject* flag = form.GetObject()->GetIndirectKey("NeedAppearances");
    if (flag != nullptr && flag->IsBool() && flag->GetBool()) {
        form.GetObject()->GetDictionary().RemoveKey("NeedAppearances");
    }
}

}  // namespace Velloran::Sign::Pdf
