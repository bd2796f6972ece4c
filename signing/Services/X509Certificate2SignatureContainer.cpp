/*
 * Makes a detached CMS signature with NSS and rewrites it as DER with OpenSSL. SignDigest ties the
 * certificate to its token, builds the issuer chain, assembles the message around the given digest
 * and lets NSS's encoder sign it; ToDer then converts the result, including the form of EC
 * signatures. The borrowed PIN session goes to NSS as the callback argument at the steps that may
 * need a login. When such a step fails, ThrowNss asks the same session whether the user cancelled.
 */
#include "signing/Services/X509Certificate2SignatureContainer.h"

#include <cert.h>
#include <cms.h>
#include <cryptohi.h>
#include <keyhi.h>
#include <pk11pub.h>
#include <prerror.h>
#include <secerr.h>

#include <openssl/cms.h>
#include <podofo/podofo.h>

#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/Sha256.h"
#include "signing/Services/NssError.h"
#include "signing/Services/PinPromptSession.h"

namespace Velloran::Sign::Services {
namespace {

using Security::X509Certificate2;

// Bounds the walk up the issuers, so certificates that name each other in a circle end in an
// exception. The signer counts as the first: a root in sixteenth place is still accepted.
constexpr int MaxChainLength = 16;

struct MessageDeleter {
    void operator()(NSSCMSMessage* m) const { NSS_CMSMessage_Destroy(m); }
};
struct ArenaDeleter {
    void operator()(PLArenaPool* a) const { PORT_FreeArena(a, PR_FALSE); }
};

[[noreturn]] void ThrowNss(const std::string& what, PinPromptSession* session,
                           const std::string& tokenName) {
    // The error code is read first, since a later NSPR or NSS call could overwrite it. The cancel
    // is tested before the code, which cannot tell it from a wrong PIN. A bad-password error with
    // no ask on record means nobody could be asked; after an ask, NSS's own text is used.
    int error = PR_GetError();
    if (session != nullptr && session->WasCancelled()) {
        // The user reads this inside the Vietnamese failure message.
        throw std::runtime_error("Đã hủy nhập mã PIN của thiết bị \"" + tokenName +
                                 "\"; khóa chưa được dùng.");
    }
    if (error == SEC_ERROR_BAD_PASSWORD && (session == nullptr || !session->WasAsked())) {
        throw std::runtime_error("Thiết bị \"" + tokenName +
                                 "\" cần mã PIN nhưng không thể hỏi mã PIN.");
    }
    throw std::runtime_error(what + ": " + NssErrorText(error));
}

struct PublicKeyDeleter {
    void operator()(SECKEYPublicKey* k) const { SECKEY_DestroyPublicKey(k); }
};

// Without signed attributes NSS signs through SGN_Digest, which hands back an EC signature
// as PKCS #11's raw r||s; CMS carries the DER ECDSA-Sig-Value (RFC 5753) instead.
void EncodeEcSignatureValue(CMS_ContentInfo& cms, const X509Certificate2& certificate) {
    std::unique_ptr<SECKEYPublicKey, PublicKeyDeleter> key(
        CERT_ExtractPublicKey(certificate.Handle()));
    if (!key || SECKEY_GetPublicKeyType(key.get()) != ecKey) {
        return;
    }
    // Raw r||s has a fixed length for each curve: 64 bytes for P-256, 32 for each number. The DER
    // form of such a signature is normally 70 to 72 bytes, so the length tells which form the
    // signer info holds.
    const unsigned rawLength = SECKEY_SignatureLen(key.get());
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(&cms);
    for (int i = 0; i < sk_CMS_SignerInfo_num(signers); ++i) {
        ASN1_OCTET_STRING* value =
            CMS_SignerInfo_get0_signature(sk_CMS_SignerInfo_value(signers, i));
        if (value == nullptr || static_cast<unsigned>(ASN1_STRING_length(value)) != rawLength) {
            continue;  // not the raw form (an NSS that encodes it itself)
        }
        SECItem raw{siBuffer, const_cast<unsigned char*>(ASN1_STRING_get0_data(value)), rawLength};
        SECItem der{siBuffer, nullptr, 0};
        if (DSAU_EncodeDerSigWithLen(&der, &raw, rawLength) != SECSuccess) {
            throw std::runtime_error("The EC signature cannot be DER-encoded: " +
                                     NssErrorText(PR_GetError()));
        }
        // ASN1_STRING_set copies the bytes into the signer info, so NSS's buffer can be freed
        // before the result is tested and the throw below leaves nothing behind.
        const int set = ASN1_STRING_set(value, der.data, static_cast<int>(der.len));
        SECITEM_FreeItem(&der, PR_FALSE);
        if (set != 1) {
            throw std::runtime_error("The EC signature cannot be DER-encoded.");
        }
    }
}

// NSS's encoder writes BER with indefinite lengths; signers and verifiers expect DER.
std::vector<uint8_t> ToDer(const SECItem& ber, const X509Certificate2& certificate) {
    // d2i moves the pointer it is given past the parsed bytes, so it gets a copy and not ber.data
    // itself.
    const unsigned char* p = ber.data;
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(ber.len)), &CMS_ContentInfo_free);
    if (!cms) {
        throw std::runtime_error("The CMS signature produced cannot be re-read.");
    }
    // Must come before the encoding below: a changed signature length also changes the lengths of
    // the structures around it.
    EncodeEcSignatureValue(*cms, certificate);
    unsigned char* der = nullptr;
    int length = i2d_CMS_ContentInfo(cms.get(), &der);
    if (length <= 0 || der == nullptr) {
        throw std::runtime_error("The CMS signature cannot be DER-encoded.");
    }
    std::vector<uint8_t> result(der, der + length);
    OPENSSL_free(der);
    return result;
}

// A certificate read from its token before login is not yet tied to that token in NSS, which
// would then look for its key on every token in turn and may ask the PIN of another one.
// Looking it up on its own token ties it; on a token that hides its objects until login
// this is where the PIN is asked.
X509Certificate2 TieToItsToken(const X509Certificate2& certificate, PinPromptSession* session,
                               const std::string& tokenName) {
    CERTCertificate* cert = certificate.Handle();
    PK11SlotInfo* slot = certificate.Slot();
    // Nothing to look up when there is no certificate or token, or when NSS already links the two;
    // the caller then goes on with the certificate as it came.
    if (cert == nullptr || slot == nullptr || cert->slot == slot) {
        return certificate;
    }
    CERTCertificate* tied = PK11_FindCertFromDERCertItem(slot, &cert->derCert, session);
    if (tied == nullptr) {
        ThrowNss("The certificate cannot be read from its token", session, tokenName);
    }
    // The new object takes its own reference, so the one returned by the lookup is released right
    // after. The key flag is carried over from the original, as the lookup does not tell it.
    X509Certificate2 result(tied, slot, certificate.HasPrivateKey());
    CERT_DestroyCertificate(tied);
    return result;
}

}  // namespace

X509Certificate2SignatureContainer::X509Certificate2SignatureContainer(
    const X509Certificate2& certificate, PinPromptSession* session)
    : _certificate(certificate), _session(session) {}

void X509Certificate2SignatureContainer::ModifySigningDictionary(
    PoDoFo::PdfDictionary& signatureDictionary) const {
    // These entries tell a PDF reader how to check the signature: a detached CMS over the signed
    // byte ranges. They must stay in step with what SignDigest produces.
    signatureDictionary.AddKey(PoDoFo::PdfName::KeyFilter, PoDoFo::PdfName("Adobe.PPKLite"));
    signatureDictionary.AddKey(PoDoFo::PdfName("SubFilter"),
                               PoDoFo::PdfName("adbe.pkcs7.detached"));
}

std::vector<uint8_t> X509Certificate2SignatureContainer::Sign(std::istream& data) const {
    // The braces keep this from being parsed as a function declaration. The whole stream is held
    // in memory; SignDigest avoids that when the caller already has the digest.
    const std::string bytes{std::istreambuf_iterator<char>(data), std::istreambuf_iterator<char>()};
    Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    return SignDigest(hash.Final());
}

std::vector<X509Certificate2> X509Certificate2SignatureContainer::BuildChain(
    const X509Certificate2& certificate) {
    CERTCertificate* signer = certificate.Handle();
    if (signer == nullptr) {
        throw std::invalid_argument("No certificate to sign with.");
    }
    PRTime notBefore = 0, notAfter = 0;
    // Issuers are looked up as of notBefore, so an issuer that has expired since the signer's
    // certificate was issued can still be found.
    CERT_GetCertTimes(signer, &notBefore, &notAfter);
    std::vector<X509Certificate2> chain{certificate};
    X509Certificate2 current = certificate;
    for (int depth = 0; depth < MaxChainLength; ++depth) {
        CERTCertificate* cert = current.Handle();
        // A certificate that names itself as issuer ends the walk. For signer, intermediate and
        // root, the first two rounds add an issuer each and the third returns all three; a
        // self-signed signer gives a chain of one.
        if (SECITEM_CompareItem(&cert->derIssuer, &cert->derSubject) == SECEqual) {
            return chain;  // reached the self-signed root
        }
        CERTCertificate* issuer = CERT_FindCertIssuer(cert, notBefore, certUsageAnyCA);
        if (issuer == nullptr) {
            throw std::runtime_error("The certificate chain of \"" + certificate.Subject() +
                                     "\" cannot be completed: the issuer \"" + current.Issuer() +
                                     "\" is not in the certificate store.");
        }
        X509Certificate2 next(issuer, nullptr, false);
        CERT_DestroyCertificate(issuer);
        // If the lookup answers with the same certificate, the chain ends here instead of
        // repeating it until the limit is reached.
        if (SECITEM_CompareItem(&next.Handle()->derCert, &cert->derCert) == SECEqual) {
            return chain;
        }
        chain.push_back(next);
        current = std::move(next);
    }
    throw std::runtime_error("The certificate chain of \"" + certificate.Subject() +
                             "\" is too long.");
}

std::vector<uint8_t> X509Certificate2SignatureContainer::SignDigest(
    const std::array<uint8_t, 32>& sha256) const {
    const std::string tokenName = _certificate.TokenName();
    // Done before the message is built, so that the signer info refers to the certificate tied to
    // its own token and the key is looked for there.
    const X509Certificate2 signerCertificate = TieToItsToken(_certificate, _session, tokenName);
    const std::vector<X509Certificate2> chain = BuildChain(signerCertificate);

    std::unique_ptr<NSSCMSMessage, MessageDeleter> message(NSS_CMSMessage_Create(nullptr));
    if (!message) {
        ThrowNss("Cannot create the CMS message", nullptr, tokenName);
    }
    NSSCMSSignedData* signedData = NSS_CMSSignedData_Create(message.get());
    if (signedData == nullptr) {
        ThrowNss("Cannot create the CMS signed data", nullptr, tokenName);
    }
    NSSCMSContentInfo* info = NSS_CMSMessage_GetContentInfo(message.get());
    if (NSS_CMSContentInfo_SetContent_SignedData(message.get(), info, signedData) != SECSuccess) {
        // Until it is attached, the signed data does not belong to the message, so the message's
        // deleter would not release it.
        NSS_CMSSignedData_Destroy(signedData);
        ThrowNss("Cannot create the CMS signed data", nullptr, tokenName);
    }
    // From here info is the inner content, inside the signed data, and no longer the message's
    // outer one.
    info = NSS_CMSSignedData_GetContentInfo(signedData);
    // Null data together with PR_TRUE makes the content detached: the CMS names the data type but
    // carries no document bytes.
    if (NSS_CMSContentInfo_SetContent_Data(message.get(), info, nullptr, PR_TRUE) != SECSuccess) {
        ThrowNss("Cannot create the CMS content", nullptr, tokenName);
    }
    NSSCMSSignerInfo* signer =
        NSS_CMSSignerInfo_Create(message.get(), signerCertificate.Handle(), SEC_OID_SHA256);
    if (signer == nullptr) {
        ThrowNss("Cannot create the CMS signer", _session, tokenName);
    }
    // The signer's own certificate travels with the signer info (NSS's encoder expects a
    // certificate list there once any certificate is added); the issuers come from our chain,
    // which unlike NSS's own is built as of the certificate's start of validity.
    if (NSS_CMSSignerInfo_IncludeCerts(signer, NSSCMSCM_CertOnly, certUsageObjectSigner) !=
            SECSuccess ||
        NSS_CMSSignedData_AddSignerInfo(signedData, signer) != SECSuccess) {
        NSS_CMSSignerInfo_Destroy(signer);
        ThrowNss("Cannot add the signer", _session, tokenName);
    }
    // Starts at 1 because chain[0] is the signer's own certificate, which IncludeCerts has added
    // already. With an intermediate and a root, entries 1 and 2 are added here.
    for (std::size_t i = 1; i < chain.size(); ++i) {
        const X509Certificate2& cert = chain[i];
        if (NSS_CMSSignedData_AddCertificate(signedData, cert.Handle()) != SECSuccess) {
            ThrowNss("Cannot add the certificate chain", nullptr, tokenName);
        }
    }
    SECItem digest{siBuffer, const_cast<unsigned char*>(sha256.data()),
                   static_cast<unsigned int>(sha256.size())};
    // The algorithm must be the one the signer info was created with, as that is the digest NSS
    // signs. With the digest set, the encoder needs no document content.
    if (NSS_CMSSignedData_SetDigestValue(signedData, SEC_OID_SHA256, &digest) != SECSuccess) {
        ThrowNss("Cannot set the document digest", nullptr, tokenName);
    }
    // Owns the encoded bytes, so it must live until ToDer has copied them.
    std::unique_ptr<PLArenaPool, ArenaDeleter> arena(PORT_NewArena(8192));
    SECItem encoded{siBuffer, nullptr, 0};
    // No password function is passed, just the session as its argument; the PIN is asked through
    // the process-wide callback, which receives that session.
    NSSCMSEncoderContext* encoder =
        NSS_CMSEncoder_Start(message.get(), nullptr, nullptr, &encoded, arena.get(), nullptr,
                             _session, nullptr, nullptr, nullptr, nullptr);
    if (encoder == nullptr) {
        ThrowNss("Cannot start the CMS encoder", _session, tokenName);
    }
    // The signer's key is found and used here: the token may ask for its PIN.
    if (NSS_CMSEncoder_Finish(encoder) != SECSuccess) {
        ThrowNss("Signing with the private key failed", _session, tokenName);
    }
    // The original certificate is enough here: ToDer reads nothing from it but the public key, to
    // tell EC from other key types.
    return ToDer(encoded, _certificate);
}

}  // namespace Velloran::Sign::Services
