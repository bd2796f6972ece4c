#pragma once
#include <stdexcept>
#include <string>

namespace Velloran::Gui {

// The PDF library could not open or parse the document.
class PdfReadException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Number of pages of the PDF at path, read with the PDF library; the file is closed again
// before this returns. Throws PdfReadException when the file cannot be opened or parsed.
int PdfPageCount(const std::string& path);

}  // namespace Velloran::Gui
