#include "signing/Services/CertificateWalker.h"

#include <cert.h>
#include <pk11pub.h>
#include <prerror.h>
#include <secerr.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "signing/Services/NssError.h"
#include "signing/Services/TokenCertificates.h"

namespace Velloran::Sign::Services {
namespace {

struct SlotListDeleter {
    void operator()(PK11SlotList* list) const { PK11_FreeSlotList(list); }
};
struct CertListDeleter {
    void operator()(CERTCertList* list) const { CERT_DestroyCertList(list); }
};
struct CertDeleter {
    void operator()(CERTCertificate* cert) const { CERT_DestroyCertificate(cert); }
};

using Visitor = std::function<bool(const Security::X509Certificate2&)>;

std::string DerOf(const CERTCertificate* cert) {
    return {reinterpret_cast<const char*>(cert->derCert.data), cert->derCert.len};
}

// NSS's own database: its certificates and keys are always readable through NSS.
bool VisitInternalToken(PK11SlotInfo* slot, std::set<std::string>& seen, const Visitor& visit) {
    std::unique_ptr<CERTCertList, CertListDeleter> certs(PK11_ListCertsInSlot(slot));
    if (!certs) {
        return true;  // a token that cannot be read counts as empty
    }
    for (CERTCertListNode* node = CERT_LIST_HEAD(certs); !CERT_LIST_END(node, certs.get());
         node = CERT_LIST_NEXT(node)) {
        if (!seen.insert(DerOf(node->cert)).second) {
            continue;
        }
        if (!visit(Security::X509Certificate2(node->cert, slot,
                                              CERT_IsUserCert(node->cert) == PR_TRUE))) {
            return false;
        }
    }
    return true;
}

// A token module: read from the token itself, since NSS shows nothing of a hardware slot
// (a USB token, a card reader) before login.
bool VisitModuleToken(PK11SlotInfo* slot, std::set<std::string>& seen, const Visitor& visit) {
    for (TokenCertificate& found : ReadTokenCertificates(slot)) {
        if (seen.count(found.Der) > 0) {
            continue;
        }
        SECItem der{siBuffer, reinterpret_cast<unsigned char*>(found.Der.data()),
                    static_cast<unsigned int>(found.Der.size())};
        // The certificate NSS already knows, or a temporary one; it is tied to its token
        // when it signs.
        std::unique_ptr<CERTCertificate, CertDeleter> cert(
            CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &der, nullptr, PR_FALSE, PR_TRUE));
        if (!cert) {
            continue;  // not a certificate NSS can decode
        }
        seen.insert(std::move(found.Der));
        if (!visit(Security::X509Certificate2(cert.get(), slot, found.HasKey,
                                              std::move(found.Label)))) {
            return false;
        }
    }
    return true;
}

}  // namespace

void ForEachCertificate(const Visitor& visit) {
    std::unique_ptr<PK11SlotList, SlotListDeleter> slots(
        PK11_GetAllTokens(CKM_INVALID_MECHANISM, PR_FALSE, PR_FALSE, nullptr));
    if (!slots) {
        int error = PR_GetError();
        if (error == SEC_ERROR_NO_TOKEN) {
            return;
        }
        throw std::runtime_error("Cannot enumerate the certificate store: " + NssErrorText(error));
    }
    std::vector<PK11SlotInfo*> ordered;
    for (PK11SlotListElement* e = slots->head; e; e = e->next) {
        if (!PK11_IsInternal(e->slot)) {
            ordered.push_back(e->slot);
        }
    }
    for (PK11SlotListElement* e = slots->head; e; e = e->next) {
        if (PK11_IsInternal(e->slot)) {
            ordered.push_back(e->slot);
        }
    }
    std::set<std::string> seen;  // DER of every certificate visited
    for (PK11SlotInfo* slot : ordered) {
        if (!PK11_IsPresent(slot)) {
            continue;
        }
        const bool goOn = PK11_IsInternal(slot) ? VisitInternalToken(slot, seen, visit)
                                                : VisitModuleToken(slot, seen, visit);
        if (!goOn) {
            return;
        }
    }
}

}  // namespace Velloran::Sign::Services
