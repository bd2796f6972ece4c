#pragma once
#include <podofo/podofo.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace Velloran::Sign::Pdf {

// What a signing adds to or changes in a loaded document, so that only that goes into the
// incremental update. Made before the signing touches the document: it remembers which
// objects the loaded revision has and the current form of those signing may change (the
// catalog, the page, the AcroForm, the indirect arrays of their fields and annotations, and
// the form's fields and widgets).
class RevisionChanges {
public:
    RevisionChanges(PoDoFo::PdfMemDocument& document, PoDoFo::PdfPage& page);

    // The remembered objects that differ now, and the new objects they lead to.
    std::vector<const PoDoFo::PdfObject*> Collect() const;

private:
    std::vector<PoDoFo::PdfReference> Candidates() const;

    PoDoFo::PdfMemDocument& _document;
    PoDoFo::PdfPage& _page;
    std::set<PoDoFo::PdfReference> _existing;
    std::map<PoDoFo::PdfReference, std::string> _before;
};

}  // namespace Velloran::Sign::Pdf
