#include "signing/Pdf/SignatureFieldName.h"

#include <set>
#include <stdexcept>

namespace Velloran::Sign::Pdf {
namespace {

using namespace PoDoFo;

constexpr const char* DefaultFieldName = "Signature1";

std::set<std::string> ExistingFieldNames(PdfAcroForm& form) {
    std::set<std::string> names;
    PdfObject* fields = form.GetObject()->GetIndirectKey("Fields");
    if (fields == nullptr || !fields->IsArray()) {
        return names;
    }
    for (PdfObject& entry : fields->GetArray()) {
        PdfObject* field = entry.IsReference()
                               ? form.GetObject()->GetOwner()->GetObject(entry.GetReference())
                               : &entry;
        if (field == nullptr || !field->IsDictionary()) {
            continue;
        }
        PdfObject* title = field->GetDictionary().GetKey("T");
        if (title != nullptr && title->IsString()) {
            names.insert(title->GetString().GetStringUtf8());
        }
    }
    return names;
}

}  // namespace

std::string ChooseFieldName(const std::string& requested, PdfAcroForm& form) {
    const std::set<std::string> existing = ExistingFieldNames(form);
    if (!requested.empty()) {
        if (existing.count(requested) != 0) {
            throw std::runtime_error("The document already has a field named \"" + requested +
                                     "\".");
        }
        return requested;
    }
    std::string name = DefaultFieldName;
    for (int n = 2; existing.count(name) != 0; ++n) {
        name = "Signature" + std::to_string(n);
    }
    return name;
}

}  // namespace Velloran::Sign::Pdf
