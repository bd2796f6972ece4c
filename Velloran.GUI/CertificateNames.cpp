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
#include "Velloran.GUI/InvalidOperationException.h"
#include "Velloran.GUI/Utilities.h"
#include "signing/Security/X509Certificate2.h"

namespace Velloran::Gui {
namespace {

using Sign::Security::X509Certificate2;

constexpr std::string_view OidCommonName = "2.5.4.3";
constexpr std::string_view OidOrganizationalUnit = "2.5.4.11";
constexpr std::string_view OidOrganization = "2.5.4.10";
constexpr std::string_view OidEmailAddress = "1.2.840.113549.1.9.1";

// Attribute names as the Windows certificate functions print them.
const std::map<std::string_view, std::string_view>& WindowsAttributeNames() {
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

struct SecItemDeleter {
    void operator()(SECItem* item) const { SECITEM_FreeItem(item, PR_TRUE); }
};

std::string AttributeValue(const CERTAVA& ava) {
    std::unique_ptr<SECItem, SecItemDeleter> decoded(CERT_DecodeAVAValue(&ava.value));
    if (!decoded || !decoded->data) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(decoded->data), decoded->len);
}

template <typename Visitor>
void ForEachRdn(const CERTName& name, Visitor&& visit) {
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

// First value of the attribute in encoded order, any RDN shape.
std::string FirstAttribute(const CERTName& name, std::string_view oid) {
    std::string found;
    ForEachRdn(name, [&](const CERTRDN& rdn) {
        for (CERTAVA** ava = rdn.avas; found.empty() && ava && *ava; ++ava) {
            if (CertificateNames::DottedOid((*ava)->type) == oid) {
                found = AttributeValue(**ava);
            }
        }
    });
    return found;
}

std::string FirstAltNameEmail(CERTCertificate* cert) {
    SECItem extension{siBuffer, nullptr, 0};
    if (CERT_FindCertExtension(cert, SEC_OID_X509_SUBJECT_ALT_NAME, &extension) != SECSuccess) {
        return {};
    }
    std::string email;
    PLArenaPool* arena = PORT_NewArena(DER_DEFAULT_CHUNKSIZE);
    if (arena) {
        CERTGeneralName* first = CERT_DecodeAltNameExtension(arena, &extension);
        CERTGeneralName* current = first;
        while (current) {
            if (current->type == certRFC822Name && current->name.other.data) {
                email.assign(reinterpret_cast<const char*>(current->name.other.data),
                             current->name.other.len);
                break;
            }
            current = CERT_GetNextGeneralName(current);
            if (current == first) {
                break;
            }
        }
        PORT_FreeArena(arena, PR_FALSE);
    }
    SECITEM_FreeItem(&extension, PR_FALSE);
    return email;
}

}  // namespace

std::string CertificateNames::DottedOid(const SECItem& oid) {
    std::string text;
    unsigned long long value = 0;
    bool first = true;
    for (unsigned int i = 0; i < oid.len; ++i) {
        const unsigned char byte = oid.data[i];
        if (value > (~0ULL >> 8)) {
            return {};  // an arc this long is not a real attribute type
        }
        value = (value << 7) | (byte & 0x7F);
        if (byte & 0x80) {
            continue;
        }
        if (first) {
            const unsigned long long top = value < 40 ? 0 : (value < 80 ? 1 : 2);
            text = std::to_string(top) + "." + std::to_string(value - top * 40);
            first = false;
        } else {
            text += "." + std::to_string(value);
        }
        value = 0;
    }
    return text;
}

std::string CertificateNames::AttributeName(std::string_view dottedOid) {
    const auto& names = WindowsAttributeNames();
    const auto it = names.find(dottedOid);
    return it != names.end() ? std::string(it->second) : std::string(dottedOid);
}

std::string CertificateNames::SimpleDisplayName(CERTCertificate* cert) {
    for (std::string_view oid :
         {OidCommonName, OidOrganizationalUnit, OidOrganization, OidEmailAddress}) {
        std::string value = FirstAttribute(cert->subject, oid);
        if (!value.empty()) {
            return value;
        }
    }
    return FirstAltNameEmail(cert);
}

std::string CertificateNames::MeaningfulName(CERTCertificate* cert,
                                             const std::string& friendlyName) {
    if (!friendlyName.empty()) {
        return friendlyName;
    }
    std::string name = SimpleDisplayName(cert);

    std::vector<const CERTRDN*> rdns;
    ForEachRdn(cert->subject, [&](const CERTRDN& rdn) { rdns.push_back(&rdn); });
    std::map<std::string, std::string> attributes;
    // Reverse order, each replacing the last: the attribute nearest the start wins.
    for (auto it = rdns.rbegin(); it != rdns.rend(); ++it) {
        if (AvaCount(**it) != 1) {
            throw InvalidOperationException(
                "The subject has a relative distinguished name with several attributes");
        }
        const CERTAVA& ava = *(*it)->avas[0];
        std::string key = AttributeName(DottedOid(ava.type));
        std::string value = AttributeValue(ava);
        if (!key.empty() && !value.empty()) {
            attributes[std::move(key)] = std::move(value);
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
    return CertificateNames::MeaningfulName(certificate.Handle(), certificate.FriendlyName());
}

std::string Utilities::GetKeyProviderName(const X509Certificate2& certificate) {
    return certificate ? certificate.TokenName() : std::string();
}

bool Utilities::IsHardware(const X509Certificate2& certificate) {
    return !GetKeyProviderName(certificate).empty() && certificate.IsHardware();
}

}  // namespace Velloran::Gui
