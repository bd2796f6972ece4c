/*
 * Works out which objects a signing must write, by comparing text snapshots. The constructor
 * records every object's reference and the text of the candidates; Collect later renders those
 * again and follows references from the changed ones to objects that did not exist before. The
 * constructor must therefore run before the document is modified.
 */
#include "signing/Pdf/RevisionChanges.h"

#include <deque>

#include "signing/Pdf/FormFields.h"

namespace Velloran::Sign::Pdf {
namespace {

using namespace PoDoFo;

std::string ToText(const PdfObject& object) {
    std::string text;
    object.ToString(text, ePdfWriteMode_Compact);
    return text;
}

void AddIfIndirect(const PdfObject* owner, const char* key, std::vector<PdfReference>& out) {
    if (owner == nullptr || !owner->IsDictionary()) {
        return;
    }
    const PdfObject* value = owner->GetDictionary().GetKey(key);
    if (value != nullptr && value->IsReference()) {
        out.push_back(value->GetReference());
    }
}

// Descends through direct arrays and dictionaries but does not follow the references it finds, so
// objects that point at each other cause no endless recursion here.
void CollectReferences(const PdfVariant& value, std::vector<PdfReference>& out) {
    if (value.IsReference()) {
        out.push_back(value.GetReference());
    } else if (value.IsArray()) {
        for (const PdfObject& item : value.GetArray()) {
            CollectReferences(item, out);
        }
    } else if (value.IsDictionary()) {
        for (const auto& [key, item] : value.GetDictionary().GetKeys()) {
            CollectReferences(*item, out);
        }
    }
}

}  // namespace

RevisionChanges::RevisionChanges(PdfMemDocument& document, PdfPage& page)
    : _document(document), _page(page) {
    for (const PdfObject* object : document.GetObjects()) {
        _existing.insert(object->Reference());
    }
    for (const PdfReference& ref : Candidates()) {
        // A reference that leads to no object gets no snapshot, and Collect will not look at it.
        if (const PdfObject* object = document.GetObjects().GetObject(ref)) {
            _before.emplace(ref, ToText(*object));
        }
    }
}

std::vector<PdfReference> RevisionChanges::Candidates() const {
    // The list may name an object twice; the map in the constructor keeps one snapshot for each
    // reference.
    std::vector<PdfReference> refs;
    PdfObject* catalog = _document.GetCatalog();
    refs.push_back(catalog->Reference());
    refs.push_back(_page.GetObject()->Reference());
    AddIfIndirect(_page.GetObject(), "Annots", refs);
    AddIfIndirect(catalog, "AcroForm", refs);
    // Resolves the form whether it is referenced or written inside the catalog. In the latter case
    // a change to it shows in the catalog's own text.
    const PdfObject* form = catalog->GetIndirectKey("AcroForm");
    if (form != nullptr && form->IsDictionary()) {
        AddIfIndirect(form, "Fields", refs);
        for (const FormNode& node : FormFieldTree(*form)) {
            // A direct node has no reference of its own to remember.
            if (node.Object->Reference().IsIndirect()) {
                refs.push_back(node.Object->Reference());
            }
        }
    }
    return refs;
}

std::vector<const PdfObject*> RevisionChanges::Collect() const {
    PdfVecObjects& objects = _document.GetObjects();
    std::vector<const PdfObject*> result;
    std::set<PdfReference> taken;
    std::deque<const PdfObject*> pending;
    for (const auto& [ref, text] : _before) {
        const PdfObject* object = objects.GetObject(ref);
        if (object != nullptr && ToText(*object) != text && taken.insert(ref).second) {
            pending.push_back(object);
        }
    }
    // New objects are reached from what changed; anything else the library made on its
    // own (an /Info it adds on load) is not part of the signing.
    while (!pending.empty()) {
        const PdfObject* object = pending.front();
        pending.pop_front();
        result.push_back(object);
        std::vector<PdfReference> refs;
        CollectReferences(*object, refs);
        for (const PdfReference& ref : refs) {
            // Objects that were there at the start are left to the comparison above, which stops
            // the walk from spreading through the whole document. If a changed form leads to new
            // field 30 and that to new object 31, both are taken, but an old page that 30 points
            // to is not. taken also ends cycles among new objects.
            if (_existing.count(ref) != 0 || !taken.insert(ref).second) {
                continue;
            }
            if (const PdfObject* target = objects.GetObject(ref)) {
                pending.push_back(target);
            }
        }
    }
    return result;
}

}  // namespace Velloran::Sign::Pdf
