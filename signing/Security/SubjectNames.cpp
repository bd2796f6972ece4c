/*
 * Finds a readable name for a certificate by walking its subject through NSS's decoded structures.
 * Attribute types are compared as dotted text, so each encoded identifier is converted before it
 * is matched, and only a matching attribute has its value decoded. The display name tries a fixed
 * list of types and falls back to the alternative name extension. An empty string means "nothing
 * found" throughout, which is what moves the search on to the next candidate.
 */
#include "signing/Security/SubjectNames.h"

#include <secitem.h>
#include <secoid.h>

#include <memory>

namespace Velloran::Sign::Security {
namespace {

constexpr std::string_view OidCommonName = "2.5.4.3";
constexpr std::string_view OidOrganizationalUnit = "2.5.4.11";
constexpr std::string_view OidOrganization = "2.5.4.10";
constexpr std::string_view OidEmailAddress = "1.2.840.113549.1.9.1";

struct SecItemDeleter {
    void operator()(SECItem* item) const { SECITEM_FreeItem(item, PR_TRUE); }
};

}  // namespace

// Each arc is stored in base 128, high bits first, with the top bit set on all but its last byte:
// 86 48 gives 6 * 128 + 72 = 840.
std::string SubjectNames::DottedOid(const SECItem& oid) {
    std::string text;
    unsigned long long value = 0;
    bool first = true;
    for (unsigned int i = 0; i < oid.len; ++i) {
        const unsigned char byte = oid.data[i];
        // Below this limit the shift by 7 cannot overflow 64 bits.
        if (value > (~0ULL >> 8)) {
            return {};  // an arc this long is not a real attribute type
        }
        value = (value << 7) | (byte & 0x7F);
        if (byte & 0x80) {
            continue;
        }
        if (first) {
            // The first encoded number packs two arcs as 40 * top + second. Byte 55 is 85, so top
            // is 2 and the text starts "2.5"; only top 2 can have a second arc above 39.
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

std::string SubjectNames::AttributeValue(const CERTAVA& ava) {
    // The decoded item is a separate heap allocation, so the deleter frees the structure along
    // with its data.
    std::unique_ptr<SECItem, SecItemDeleter> decoded(CERT_DecodeAVAValue(&ava.value));
    if (!decoded || !decoded->data) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(decoded->data), decoded->len);
}

std::string SubjectNames::FirstAttribute(const CERTName& name, std::string_view oid) {
    std::string found;
    for (CERTRDN** rdnIt = name.rdns; rdnIt && *rdnIt; ++rdnIt) {
        const CERTRDN& rdn = **rdnIt;
        // Testing found here stops the search at the first non-empty value; a matching attribute
        // that decodes to nothing is passed over.
        for (CERTAVA** ava = rdn.avas; found.empty() && ava && *ava; ++ava) {
            if (DottedOid((*ava)->type) == oid) {
                found = AttributeValue(**ava);
            }
        }
    }
    return found;
}

std::string SubjectNames::FirstAltNameEmail(CERTCertificate* cert) {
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
            // NSS links the names in a ring, so coming back to the first one marks the end.
            if (current == first) {
                break;
            }
        }
        // The address has already been copied into email, because the names live in this arena.
        PORT_FreeArena(arena, PR_FALSE);
    }
    // The item itself is on the stack, so PR_FALSE releases only its data.
    SECITEM_FreeItem(&extension, PR_FALSE);
    return email;
}

std::string SubjectNames::SimpleDisplayName(CERTCertificate* cert) {
    // The order of types outranks the order in the subject: with O encoded before CN, the CN is
    // still returned.
    for (std::string_view oid :
         {OidCommonName, OidOrganizationalUnit, OidOrganization, OidEmailAddress}) {
        std::string value = FirstAttribute(cert->subject, oid);
        if (!value.empty()) {
            return value;
        }
    }
    return FirstAltNameEmail(cert);
}

}  // namespace Velloran::Sign::Security
