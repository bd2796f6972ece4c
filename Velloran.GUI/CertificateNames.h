#pragma once
#include <string>
#include <string_view>

struct CERTCertificateStr;
struct SECItemStr;

namespace Velloran::Gui {

// Display names of certificates, from their NSS form.
class CertificateNames {
public:
    // "2.5.4.3" for the DER content of an OBJECT IDENTIFIER; empty when malformed.
    static std::string DottedOid(const SECItemStr& oid);
    // The Windows short name of an attribute type ("CN", "OU", "E", ...), else the OID.
    static std::string AttributeName(std::string_view dottedOid);
    // First CN, else OU, else O, else an e-mail address (subject, then subjectAltName).
    static std::string SimpleDisplayName(CERTCertificateStr* cert);
    static std::string MeaningfulName(CERTCertificateStr* cert, const std::string& friendlyName);
};

}  // namespace Velloran::Gui
