/*
 * Decides whether an installer carries a detached CMS signature from the expected publisher. The
 * checks run in order and the first failure ends them with a reason: the structure and its single
 * signer, the digest's strength, the signature over the file's bytes, the certificate chain up to
 * the system trust store, the usages of the signer and its authorities, and last the publisher's
 * name. OpenSSL reports details through a per-thread error queue, which is emptied at the start
 * and after each refusal.
 */
#include "Update/InstallerSignature.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

namespace Velloran::Updater {
namespace {

// Makes the OpenSSL free function part of the type, so the pointers below need no stored deleter
// and release their object on every early return.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

// For stacks from CMS_get1_certs, which adds a reference to each certificate: both the
// certificates and the stack must be released.
struct CertStackFree {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
using CertStackPtr = std::unique_ptr<STACK_OF(X509), CertStackFree>;
// For the stack from CMS_get0_signers, whose certificates still belong to the CMS structure. Only
// the stack is freed; popping the certificates as well would release them once too often.
struct SignerStackFree {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};
using SignerStackPtr = std::unique_ptr<STACK_OF(X509), SignerStackFree>;

// Appends the newest OpenSSL error to the reason, if there is one, then empties the queue so that
// a later call cannot report it as its own.
SignatureVerdict Refuse(std::string reason) {
    const unsigned long error = ERR_peek_last_error();
    if (error != 0) {
        char text[256];
        ERR_error_string_n(error, text, sizeof text);
        reason += " (";
        reason += text;
        reason += ")";
    }
    ERR_clear_error();
    return {false, std::move(reason)};
}

// The signer must be named for code signing, and its key, if limited, must be allowed to sign.
bool HasCodeSigningUsage(X509* certificate) {
    // The two extensions are treated differently when absent: a missing extended key usage refuses
    // the certificate, while a missing key usage sets no limit. An extended usage of "any" alone
    // is not enough here.
    const uint32_t flags = X509_get_extension_flags(certificate);
    if ((flags & EXFLAG_XKUSAGE) == 0 ||
        (X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN) == 0) {
        return false;
    }
    return (flags & EXFLAG_KUSAGE) == 0 ||
           (X509_get_key_usage(certificate) & KU_DIGITAL_SIGNATURE) != 0;
}

// A CA whose extended key usage leaves out code signing cannot vouch for a code signer (the
// chain is checked for any purpose, which on its own ignores the CAs' usages).
bool MayIssueForCodeSigning(X509* authority) {
    return (X509_get_extension_flags(authority) & EXFLAG_XKUSAGE) == 0 ||
           (X509_get_extended_key_usage(authority) & (XKU_CODE_SIGN | XKU_ANYEKU)) != 0;
}

// SHA-256 or stronger; SHA-1 and SHA-224 leave room for a forged installer.
bool IsStrongDigest(int nid) {
    switch (nid) {
        case NID_sha256:
        case NID_sha384:
        case NID_sha512:
        case NID_sha3_256:
        case NID_sha3_384:
        case NID_sha3_512:
            return true;
        default:
            return false;
    }
}

// The subject's common names; a certificate naming several is not taken as the publisher.
std::vector<std::string> CommonNames(X509* certificate) {
    std::vector<std::string> names;
    X509_NAME* subject = X509_get_subject_name(certificate);
    // The search resumes after the index it is given, so -1 starts at the first entry, and a
    // negative result ends the loop.
    for (int index = -1;
         (index = X509_NAME_get_index_by_NID(subject, NID_commonName, index)) >= 0;) {
        ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, data);
        if (length >= 0) {
            names.emplace_back(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
            OPENSSL_free(utf8);
        }
    }
    return names;
}

}  // namespace

SignatureVerdict VerifyInstallerSignature(const std::filesystem::path& file,
                                          const std::filesystem::path& signature,
                                          const std::string& expectedPublisher) {
    // Errors left on this thread by earlier OpenSSL calls would otherwise turn up in the reason of
    // a refusal here.
    ERR_clear_error();
    if (expectedPublisher.empty()) {
        return Refuse("No expected publisher is configured");
    }
    BioPtr signatureBio(BIO_new_file(signature.c_str(), "rb"));
    if (!signatureBio) {
        return Refuse("The signature file cannot be opened");
    }
    CmsPtr cms(d2i_CMS_bio(signatureBio.get(), nullptr));
    if (!cms) {
        return Refuse("The signature is not a DER-encoded CMS structure");
    }
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        return Refuse("The signature is not CMS signed data");
    }
    // The digest and name checks below look at one signer only, so a structure with none or
    // several is refused before they run.
    if (sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1) {
        return Refuse("The signature must have exactly one signer");
    }

    X509_ALGOR* digest = nullptr;
    CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0), nullptr,
                             nullptr, &digest, nullptr);
    const ASN1_OBJECT* digestObject = nullptr;
    if (digest != nullptr) {
        X509_ALGOR_get0(&digestObject, nullptr, nullptr, digest);
    }
    // A missing or unknown algorithm becomes NID_undef, which is not on the list of strong digests
    // and is therefore refused like SHA-1.
    const int digestNid = digestObject != nullptr ? OBJ_obj2nid(digestObject) : NID_undef;
    if (!IsStrongDigest(digestNid)) {
        return Refuse(std::string("The signature's digest is not SHA-256 or stronger: ") +
                      (digestNid == NID_undef ? "unknown" : OBJ_nid2sn(digestNid)));
    }

    StorePtr store(X509_STORE_new());
    if (!store || X509_STORE_set_default_paths(store.get()) != 1) {
        return Refuse("The system trust store cannot be loaded");
    }
    BioPtr content(BIO_new_file(file.c_str(), "rb"));
    if (!content) {
        return Refuse("The installer cannot be opened");
    }
    // The chain is checked below, for code signing rather than e-mail protection.
    if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        return Refuse("The signature does not verify over the installer");
    }
    // The signers are known only after CMS_verify has matched them to certificates, so this has to
    // follow it.
    SignerStackPtr signers(CMS_get0_signers(cms.get()));
    if (!signers || sk_X509_num(signers.get()) != 1) {
        return Refuse("The signer's certificate is not in the signature");
    }
    X509* signer = sk_X509_value(signers.get(), 0);

    // The certificates shipped with the signature only help to build the chain; being in this list
    // gives them no authority. The context borrows the store, signer and list, so it is declared
    // after them and freed first.
    CertStackPtr untrusted(CMS_get1_certs(cms.get()));
    StoreCtxPtr context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), signer, untrusted.get()) != 1) {
        return Refuse("The certificate check cannot be set up");
    }
    X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_ANY);
    if (X509_verify_cert(context.get()) != 1) {
        const int error = X509_STORE_CTX_get_error(context.get());
        return Refuse(std::string("The signer's certificate is not trusted: ") +
                      X509_verify_cert_error_string(error));
    }
    // A certificate that may issue others is no publisher's own. Marked CA:TRUE it is a CA
    // whatever its key usage says (without keyCertSign X509_check_ca answers 0).
    if ((X509_get_extension_flags(signer) & EXFLAG_CA) != 0 || X509_check_ca(signer) != 0) {
        return Refuse("The signer's certificate is a certificate authority");
    }
    if (!HasCodeSigningUsage(signer)) {
        return Refuse("The signer's certificate is not meant for code signing");
    }
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
    // Index 0 is the signer, already held to the stricter check above, so the loop starts with its
    // issuer and runs through the root. The chain belongs to the context and is not freed here.
    for (int index = 1; chain != nullptr && index < sk_X509_num(chain); ++index) {
        if (!MayIssueForCodeSigning(sk_X509_value(chain, index))) {
            return Refuse("A certificate authority of the signer is not meant for code signing");
        }
    }
    const std::vector<std::string> names = CommonNames(signer);
    // The comparison is exact, including case. A certificate naming both A and B is refused even
    // when A is expected, and the message then quotes only the first name.
    if (names.size() != 1 || names.front() != expectedPublisher) {
        return Refuse("The installer is signed by \"" + (names.empty() ? "" : names.front()) +
                      "\", not by \"" + expectedPublisher + "\"");
    }
    return {true, {}};
}

}  // namespace Velloran::Updater
