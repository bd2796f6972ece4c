/*
 * Builds throwaway self-signed certificates for tests and hands them over as the signing code's
 * own certificate type. OpenSSL makes the key and signs the certificate, the DER bytes go to NSS
 * as a temporary certificate, and that is paired with a token slot. The private key is dropped
 * once the bytes exist, so these certificates can be listed and shown but not signed with.
 */
#include "Velloran.GUI/tests/windows/TestCertificates.h"

#include <cert.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <pk11pub.h>

#include <memory>
#include <stdexcept>

#include "signing/tests/fixtures/SigningFixture.h"

namespace Velloran::Gui::Testing {
namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

std::string Der(const TestCertificateFields& fields) {
    // Counts up across calls, so two certificates with the same subject still differ; NSS tells
    // certificates apart by issuer and serial number.
    static int serial = 1;
    KeyPtr key(EVP_EC_gen("P-256"));
    CertPtr cert(X509_new());
    if (!key || !cert) {
        throw std::runtime_error("OpenSSL cannot make a test certificate");
    }
    // The encoded version counts from zero, so 2 means X.509 v3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    X509_NAME* name = X509_get_subject_name(cert.get());
    for (const auto& [field, value] : fields.Subject) {
        X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                   0);
    }
    X509_set_issuer_name(cert.get(), name);
    const std::time_t now = std::time(nullptr);
    // Zero selects the default, so the epoch itself cannot be requested as a date.
    ASN1_TIME_set(X509_getm_notBefore(cert.get()),
                  fields.NotBefore ? fields.NotBefore : now - 86400);
    ASN1_TIME_set(X509_getm_notAfter(cert.get()),
                  fields.NotAfter ? fields.NotAfter : now + 365 * 86400);
    X509_set_pubkey(cert.get(), key.get());
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
        throw std::runtime_error("OpenSSL cannot sign a test certificate");
    }
    // With a null pointer i2d_X509 allocates the buffer itself, which is why it is copied and then
    // freed with OPENSSL_free.
    unsigned char* out = nullptr;
    const int length = i2d_X509(cert.get(), &out);
    std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(length));
    OPENSSL_free(out);
    return der;
}

}  // namespace

Sign::Security::X509Certificate2 MakeTestCertificate(const TestCertificateFields& fields,
                                                     bool hardware) {
    std::string der = Der(fields);
    SECItem item{siDERCertBuffer, reinterpret_cast<unsigned char*>(der.data()),
                 static_cast<unsigned int>(der.size())};
    // PR_FALSE keeps the certificate out of the permanent database; PR_TRUE makes NSS copy the
    // DER, as the local string ends with this function.
    CERTCertificate* cert =
        CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &item, nullptr, PR_FALSE, PR_TRUE);
    if (!cert) {
        throw std::runtime_error("NSS does not take the test certificate");
    }
    PK11SlotInfo* slot =
        hardware ? PK11_FindSlotByName(Sign::Testing::SigningFixture::Shared().TokenLabel().c_str())
                 : PK11_GetInternalKeySlot();
    if (!slot) {
        CERT_DestroyCertificate(cert);
        throw std::runtime_error("no slot for the test certificate");
    }
    Sign::Security::X509Certificate2 result(cert, slot, true);
    PK11_FreeSlot(slot);
    CERT_DestroyCertificate(cert);
    return result;
}

std::time_t UtcNoon(int year, int month, int day) {
    std::tm tm{};
    // struct tm counts years from 1900 and months from 0: 15 March 2024 becomes 124, 2, 15.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    return timegm(&tm);
}

}  // namespace Velloran::Gui::Testing
