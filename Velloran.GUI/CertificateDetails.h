#pragma once
#include <QString>
#include <vector>

namespace Velloran::Sign::Security {
class X509Certificate2;
}

namespace Velloran::Gui {

// What the certificate details dialog shows, read from the certificate.
struct CertificateDetails {
    QString Subject;
    QString Issuer;
    QString SerialNumber;
    QString ValidFrom;  // local time, dd/MM/yyyy HH:mm:ss
    QString ValidTo;
    QString Sha1Fingerprint;  // colon-separated upper-case hex
    QString Sha256Fingerprint;
    QString KeyUsage;  // Vietnamese names, comma-separated; empty when unrestricted
    QString TokenName;

    static CertificateDetails From(const Sign::Security::X509Certificate2& certificate);
};

// Fixed Vietnamese labels of the details, in display order.
struct CertificateDetailLabel {
    const char* Label;
    QString CertificateDetails::*Field;
};
const std::vector<CertificateDetailLabel>& CertificateDetailLabels();

}  // namespace Velloran::Gui
