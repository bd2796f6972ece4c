#pragma once
#include <QImage>
#include <string>

class QWidget;

namespace Velloran::Sign::Security {
class X509Certificate2;
}

namespace Velloran::Gui {

// Helpers of the signing application's windows: page rendering and certificate naming.
class Utilities {
public:
    // Page `page` (1-based) of the PDF at 300 dpi as a viewer shows it (its crop box, turned
    // by /Rotate), transparent areas white, as an opaque RGB32 image. Safe on any thread. Throws
    // ImageMagick's failures unchanged (Ghostscript missing, unreadable or encrypted PDF, page
    // outside the document) and std::out_of_range for a page below 1.
    static QImage RenderPdfPageToBitmap(const std::string& pdfPath, int page);

    // Read-only details dialog, modal to the owner; true when it was shown.
    static bool ShowCertDetails(const Sign::Security::X509Certificate2& certificate,
                                QWidget* owner);
    // Name of the token holding the certificate's key; empty when unknown.
    static std::string GetKeyProviderName(const Sign::Security::X509Certificate2& certificate);
    // The key is on a token other than NSS's internal software token.
    static bool IsHardware(const Sign::Security::X509Certificate2& certificate);
    // Name for the selection list: the friendly name when there is one, else the simple
    // display name, refined to "CN - OU (O)" or "CN - O". Throws InvalidOperationException
    // for a subject with a multi-valued relative distinguished name.
    static std::string GetMeaningfulName(const Sign::Security::X509Certificate2& certificate);
};

}  // namespace Velloran::Gui
