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

namespace Velloran::Sign::Services {
namespace {

struct SlotListDeleter {
    void operator()(PK11SlotList* list) const { PK11_FreeSlotList(list); }
};
struct CertListDeleter {
    void operator()(CERTCertList* list) const { CERT_DestroyCertList(list); }
};

}  // namespace

void ForEachCertificate(const std::function<bool(const Security::X509Certificate2&)>& visit) {
    // PK11_ListCerts would log in to every token that is not "friendly"; listing slot by
    // slot reads only what each token shows without login.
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
    // Every slot's list stays alive until the walk ends: a certificate released earlier is
    // freed, and a later one may get its address, which would then pass for already seen.
    std::vector<std::unique_ptr<CERTCertList, CertListDeleter>> lists;
    std::set<CERTCertificate*> seen;
    for (PK11SlotInfo* slot : ordered) {
        if (!PK11_IsPresent(slot)) {
            continue;
        }
        CERTCertList* certs = PK11_ListCertsInSlot(slot);
        if (!certs) {
            continue;  // a token that cannot be read counts as empty
        }
        lists.emplace_back(certs);
        for (CERTCertListNode* node = CERT_LIST_HEAD(certs); !CERT_LIST_END(node, certs);
             node = CERT_LIST_NEXT(node)) {
            // NSS shares one CERTCertificate per certificate across tokens.
            if (!seen.insert(node->cert).second) {
                continue;
            }
            Security::X509Certificate2 certificate(node->cert, slot,
                                                   CERT_IsUserCert(node->cert) == PR_TRUE);
            if (!visit(certificate)) {
                return;
            }
        }
    }
}

}  // namespace Velloran::Sign::Services
