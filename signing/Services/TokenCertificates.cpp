/*
 * Lists a token's certificate objects from their raw PKCS#11 attributes and marks those whose
 * CKA_ID also belongs to a key object. The key identifiers are gathered into one set first, so the
 * key objects are not walked again for each certificate.
 */
#include "signing/Services/TokenCertificates.h"

#include <pk11pub.h>
#include <secitem.h>

#include <memory>
#include <set>

namespace Velloran::Sign::Services {
namespace {

struct GenericObjectsDeleter {
    void operator()(PK11GenericObject* objects) const { PK11_DestroyGenericObjects(objects); }
};
using GenericObjects = std::unique_ptr<PK11GenericObject, GenericObjectsDeleter>;

// A failed read and a zero-length attribute both give an empty string, which callers treat as
// absent. The item is on the stack, so PR_FALSE frees just its buffer.
std::string ReadAttribute(PK11GenericObject* object, CK_ATTRIBUTE_TYPE type) {
    SECItem item{siBuffer, nullptr, 0};
    if (PK11_ReadRawAttribute(PK11_TypeGeneric, object, type, &item) != SECSuccess) {
        return {};
    }
    std::string value(reinterpret_cast<const char*>(item.data), item.len);
    SECITEM_FreeItem(&item, PR_FALSE);
    return value;
}

// Every object of the class the token shows now; none is not an error.
GenericObjects FindObjects(PK11SlotInfo* slot, CK_OBJECT_CLASS objectClass) {
    return GenericObjects(PK11_FindGenericObjects(slot, objectClass));
}

void CollectKeyIds(PK11SlotInfo* slot, CK_OBJECT_CLASS keyClass, std::set<std::string>& ids) {
    GenericObjects keys = FindObjects(slot, keyClass);
    // The deleter frees the whole list through its head, so the loop steps with plain pointers
    // that own nothing.
    for (PK11GenericObject* key = keys.get(); key; key = PK11_GetNextGenericObject(key)) {
        std::string id = ReadAttribute(key, CKA_ID);
        if (!id.empty()) {
            ids.insert(std::move(id));
        }
    }
}

}  // namespace

std::vector<TokenCertificate> ReadTokenCertificates(PK11SlotInfo* slot) {
    std::vector<TokenCertificate> result;
    GenericObjects certs = FindObjects(slot, CKO_CERTIFICATE);
    if (!certs) {
        return result;
    }
    std::set<std::string> keyIds;
    CollectKeyIds(slot, CKO_PRIVATE_KEY, keyIds);
    if (PK11_NeedLogin(slot) && !PK11_IsLoggedIn(slot, nullptr)) {
        CollectKeyIds(slot, CKO_PUBLIC_KEY, keyIds);
    }
    for (PK11GenericObject* cert = certs.get(); cert; cert = PK11_GetNextGenericObject(cert)) {
        TokenCertificate found;
        found.Der = ReadAttribute(cert, CKA_VALUE);
        if (found.Der.empty()) {
            continue;  // not an X.509 certificate with its value readable
        }
        found.Label = ReadAttribute(cert, CKA_LABEL);
        const std::string id = ReadAttribute(cert, CKA_ID);
        // Empty identifiers must not match: otherwise a certificate without CKA_ID would pair with
        // some key without one.
        found.HasKey = !id.empty() && keyIds.count(id) > 0;
        result.push_back(std::move(found));
    }
    return result;
}

}  // namespace Velloran::Sign::Services
