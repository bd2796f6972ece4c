#pragma once
#include <podofo/podofo.h>

#include <string>
#include <vector>

namespace Velloran::Sign::Pdf {

struct FormNode {
    PoDoFo::PdfObject* Object = nullptr;  // a field dictionary, a widget, or both in one
    std::string FieldType;                // /FT, inherited from the parents; empty if none
    bool IsWidget = false;
};

// Every field and widget of an interactive form, from /AcroForm /Fields down the /Kids,
// parents before their kids; each object once, however the tree refers back to itself.
std::vector<FormNode> FormFieldTree(const PoDoFo::PdfObject& acroForm);

// An inheritable entry (/V, /DA, /Q, /Ff...): the node's own, else the nearest /Parent's;
// null when none has it.
const PoDoFo::PdfObject* InheritedKey(const PoDoFo::PdfObject& node, const char* key);

// The stream a widget shows normally: /AP /N itself, or its entry for the state /AS names;
// null when there is no such stream.
PoDoFo::PdfObject* NormalAppearance(const PoDoFo::PdfObject& widget);

}  // namespace Velloran::Sign::Pdf
