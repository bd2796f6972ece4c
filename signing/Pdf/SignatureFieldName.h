#pragma once
#include <podofo/podofo.h>

#include <string>

namespace Velloran::Sign::Pdf {

// The new field's name: the requested one, refused when the form has a field of that name
// already; else "Signature1", or the first free "SignatureN" when a document signed before
// has it (two fields of one name would be one field to a viewer).
std::string ChooseFieldName(const std::string& requested, PoDoFo::PdfAcroForm& form);

}  // namespace Velloran::Sign::Pdf
