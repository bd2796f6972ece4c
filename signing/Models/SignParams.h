#pragma once
#include <cstdint>
#include <string>

namespace Velloran::Sign::Models {

// One sign request. Empty text fields mean "not given" everywhere in the library.
// Geometry is in pixels of the page rendered at 300 dpi, origin at the top-left corner.
struct SignParams {
    std::string InputPath;
    std::string OutputPath;  // created or truncated
    std::string Thumbprint;  // SHA-1 of the DER as hex; empty: choose automatically
    std::string FieldName;   // empty: "Signature1"
    std::string ImagePath;   // optional image shown in the box
    std::string Text;        // blank: the certificate's simple name
    int32_t PageNumber = 1;  // 1-based
    float X = 0;
    float Y = 0;
    float Width = 150;
    float Height = 50;
};

}  // namespace Velloran::Sign::Models
