#pragma once
#include <cert.h>

#include <string>
#include <string_view>

namespace Velloran::Sign::Security {

// Reading names out of a certificate's subject, in the subject's encoded order.
class SubjectNames {
public:
    // "2.5.4.3" for the DER content of an OBJECT IDENTIFIER; empty when malformed.
    static std::string DottedOid(const SECItem& oid);
    // The decoded text of one attribute value; empty when it does not decode.
    static std::string AttributeValue(const CERTAVA& ava);
    // First value of the attribute type (dotted OID), any RDN shape; empty when absent.
    static std::string FirstAttribute(const CERTName& name, std::string_view dottedOid);
    // First rfc822Name of the subjectAltName extension; empty when there is none.
    static std::string FirstAltNameEmail(CERTCertificate* cert);
    // First CN, else OU, else O, else an e-mail address (subject, then subjectAltName),
    // else empty.
    static std::string SimpleDisplayName(CERTCertificate* cert);
};

}  // namespace Velloran::Sign::Security
