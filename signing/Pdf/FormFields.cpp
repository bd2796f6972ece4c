/*
 * Walks the form's field tree in both directions: down the /Kids to list the nodes, and up the
 * /Parent links to find inherited entries. It also picks the stream that a widget displays. Both
 * walks are bounded, so a malformed tree that loops cannot hang them. Returned pointers refer to
 * the document's own objects, so edits through them change the document.
 */
#include "signing/Pdf/FormFields.h"

#include <set>

namespace Velloran::Sign::Pdf {
namespace {

using namespace PoDoFo;

// Deeper trees are malformed; the walk stops there rather than recursing without end.
constexpr int MaxDepth = 32;

// Array elements may be references or direct objects. The result can be null, which Walk checks.
PdfObject* Resolve(PdfObject& item, PdfVecObjects* owner) {
    if (item.IsReference()) {
        return owner != nullptr ? owner->GetObject(item.GetReference()) : nullptr;
    }
    return &item;
}

void Walk(PdfObject* array, PdfVecObjects* owner, const std::string& inheritedType, int depth,
          std::set<const PdfObject*>& seen, std::vector<FormNode>& out) {
    if (array == nullptr || !array->IsArray() || depth > MaxDepth) {
        return;
    }
    for (PdfObject& item : array->GetArray()) {
        PdfObject* node = Resolve(item, owner);
        // Marking the node before going down stops a kid that points back to an ancestor. A node
        // reachable by two paths keeps the type inherited on the first.
        if (node == nullptr || !node->IsDictionary() || !seen.insert(node).second) {
            continue;
        }
        FormNode entry;
        entry.Object = node;
        const PdfObject* type = node->GetIndirectKey("FT");
        entry.FieldType =
            type != nullptr && type->IsName() ? type->GetName().GetName() : inheritedType;
        const PdfObject* subtype = node->GetIndirectKey("Subtype");
        PdfObject* kids = node->GetIndirectKey("Kids");
        // A field merged with its only widget may lack /Subtype; having a /Rect and no /Kids marks
        // it as a widget too.
        entry.IsWidget =
            (subtype != nullptr && subtype->IsName() && subtype->GetName() == PdfName("Widget")) ||
            (kids == nullptr && node->GetDictionary().HasKey("Rect"));
        out.push_back(entry);
        Walk(kids, owner, entry.FieldType, depth + 1, seen, out);
    }
}

}  // namespace

std::vector<FormNode> FormFieldTree(const PdfObject& acroForm) {
    std::vector<FormNode> nodes;
    if (!acroForm.IsDictionary()) {
        return nodes;
    }
    std::set<const PdfObject*> seen;
    Walk(acroForm.GetIndirectKey("Fields"), acroForm.GetOwner(), "", 0, seen, nodes);
    return nodes;
}

const PdfObject* InheritedKey(const PdfObject& node, const char* key) {
    const PdfObject* at = &node;
    // The depth limit ends a /Parent loop after 33 nodes, the start included.
    for (int depth = 0; at != nullptr && at->IsDictionary() && depth <= MaxDepth; ++depth) {
        if (const PdfObject* value = at->GetIndirectKey(key)) {
            return value;
        }
        at = at->GetIndirectKey("Parent");
    }
    return nullptr;
}

PdfObject* NormalAppearance(const PdfObject& widget) {
    PdfObject* appearance = widget.GetIndirectKey("AP");
    PdfObject* normal = appearance != nullptr && appearance->IsDictionary()
                            ? appearance->GetIndirectKey("N")
                            : nullptr;
    // The stream test comes first because a stream object also has a dictionary, which would
    // otherwise be searched for state names.
    if (normal == nullptr || normal->HasStream()) {
        return normal;
    }
    const PdfObject* state = widget.GetIndirectKey("AS");
    if (!normal->IsDictionary() || state == nullptr || !state->IsName()) {
        return nullptr;
    }
    PdfObject* shown = normal->GetIndirectKey(state->GetName());
    // With /AS /Yes, the /Yes entry of /N is returned, but only if it is a stream. A plain
    // dictionary there gives null, which makes StopRebuildingAppearances drop the /AP.
    return shown != nullptr && shown->HasStream() ? shown : nullptr;
}

}  // namespace Velloran::Sign::Pdf
