/*
 * Derives the name under which a certificate is shown, and answers which token holds it. The
 * subject is walked through NSS's own structures, each attribute type going from OID to dotted
 * text to Windows short name, and the chosen values are joined into one line. OID decoding, value
 * decoding and the fallback name come from SubjectNames. The Utilities functions at the end accept
 * an empty certificate, whereas MeaningfulName needs a real one unless a friendly name is given.
 */
#include <cert.h>
#include <certt.h>
#include <secitem.h>
#include <secoid.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Velloran.GUI/CertificateNames.h"
#include "Velloran.GUI/Utilities.h"
#include "signing/Security/SubjectNames.h"
#include "signing/Security/X509Certificate2.h"

namespace Velloran::Gui {
namespace {

using Sign::Security::SubjectNames;
using Sign::Security::X509Certificate2;

// Attribute names as the Windows certificate functions print them.
const std::map<std::string_view, std::string_view>& WindowsAttributeNames() {
    // Keys and values are views of string literals, so they never dangle. MeaningfulName looks for
    // the exact texts "CN", "OU" and "O" from this table.
    static const std::map<std::string_view, std::string_view> names = {
        {"2.5.4.3", "CN"},
        {"2.5.4.4", "SN"},
        {"2.5.4.5", "SERIALNUMBER"},
        {"2.5.4.6", "C"},
        {"2.5.4.7", "L"},
        {"2.5.4.8", "S"},
        {"2.5.4.9", "STREET"},
        {"2.5.4.10", "O"},
        {"2.5.4.11", "OU"},
        {"2.5.4.12", "T"},
        {"2.5.4.13", "Description"},
        {"2.5.4.17", "PostalCode"},
        {"2.5.4.18", "POBox"},
        {"2.5.4.20", "Phone"},
        {"2.5.4.24", "X21Address"},
        {"2.5.4.42", "G"},
        {"2.5.4.43", "I"},
        {"2.5.4.46", "dnQualifier"},
        {"1.2.840.113549.1.9.1", "E"},
        {"1.2.840.113549.1.9.2", "UnstructuredName"},
        {"1.2.840.113549.1.9.8", "UnstructuredAddress"},
        {"0.9.2342.19200300.100.1.25", "DC"},
    };
    return names;
}

template <typename Visitor>
void ForEachRdn(const CERTName& name, Visitor&& visit) {
    // NSS ends these arrays with a null pointer; a null array counts as empty.
    for (CERTRDN** rdn = name.rdns; rdn && *rdn; ++rdn) {
        visit(**rdn);
    }
}

size_t AvaCount(const CERTRDN& rdn) {
    size_t count = 0;
    for (CERTAVA** ava = rdn.avas; ava && *ava; ++ava) {
        ++count;
    }
    return count;
}

}  // namespace

std::string CertificateNames::DottedOid(const SECItem& oid) {
    return SubjectNames::DottedOid(oid);
}

std::string CertificateNames::AttributeName(std::string_view dottedOid) {
    const auto& names = WindowsAttributeNames();
    const auto it = names.find(dottedOid);
    // An OID outside the table is returned unchanged, and an empty one stays empty.
    return it != names.end() ? std::string(it->second) : std::string(dottedOid);
}

std::string CertificateNames::SimpleDisplayName(CERTCertificate* cert) {
    return SubjectNames::SimpleDisplayName(cert);
}

// A friendly name is returned as it is, without touching the certificate. Otherwise CN=A, OU=B,
// O=C gives "A - B (C)"; without the OU it is "A - C", and with the CN alone just "A".
std::string CertificateNames::MeaningfulName(CERTCertificate* cert,
                                             const std::string& friendlyName) {
    if (!friendlyName.empty()) {
        return friendlyName;
    }
    // Stays in use only when the subject yields no CN below.
    std::string name = SimpleDisplayName(cert);

    std::vector<const CERTRDN*> rdns;
    // The pointers lead into the certificate's own subject, so they are valid only while the
    // certificate lives.
    ForEachRdn(cert->subject, [&](const CERTRDN& rdn) { rdns.push_back(&rdn); });
    std::map<std::string, std::string> attributes;
    // Reverse order, each replacing the last: the attribute nearest the start wins. A
    // relative name with several attributes (CN+UID) gives each of them, in the same order.
    for (auto it = rdns.rbegin(); it != rdns.rend(); ++it) {
        const CERTRDN& rdn = **it;
        // Testing before decrementing lets the unsigned index run from the last attribute down to
        // 0, and skips an empty relative name.
        for (size_t i = AvaCount(rdn); i-- > 0;) {
            const CERTAVA& ava = *rdn.avas[i];
            std::string key = AttributeName(DottedOid(ava.type));
            std::string value = SubjectNames::AttributeValue(ava);
            // An empty value must not replace one already found: with OU= stored before OU=B, B is
            // kept.
            if (!key.empty() && !value.empty()) {
                attributes[std::move(key)] = std::move(value);
            }
        }
    }

    if (const auto cn = attributes.find("CN"); cn != attributes.end()) {
        name = cn->second;
    }
    const auto ou = attributes.find("OU");
    const auto o = attributes.find("O");
    if (ou != attributes.end()) {
        name += " - " + ou->second;
        if (o != attributes.end()) {
            name += " (" + o->second + ")";
        }
    } else if (o != attributes.end()) {
        name += " - " + o->second;
    }
    return name;
}

std::string Utilities::GetMeaningfulName(const X509Certificate2& certificate) {
    if (!certificate) {
        return {};
    }
    // NSS gives every certificate a nickname (certutil needs one, pk12util invents one, a
    // token carries a label), so it says nothing a user chose: the subject names it.
    return CertificateNames::MeaningfulName(certificate.Handle(), std::string());
}

std::string Utilities::GetKeyProviderName(const X509Certificate2& certificate) {
    return certificate ? certificate.TokenName() : std::string();
}

bool Utilities::IsHardware(const X509Certificate2& certificate) {
    // The name test comes first, so IsHardware is not called on an empty certificate; one without
    // a token name counts as not hardware.
    return !GetKeyProviderName(certificate).empty() && certificate.IsHardware();
}

}  // namespace Velloran::Gui
