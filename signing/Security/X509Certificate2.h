#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// NSS types, kept opaque here so callers need not include NSS headers.
struct CERTCertificateStr;
struct PK11SlotInfoStr;

namespace Velloran::Sign::Security {

// An X.509 certificate seen through NSS: owns one reference to its CERTCertificate and,
// when known, to the PKCS#11 slot on which it was found (its key lives there too).
// Copies share the NSS objects by reference count; the last one releases them.
// Requires NSS to be initialised (Services::NssInitializer) for every operation.
class X509Certificate2 {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    X509Certificate2() = default;
    // Takes a new reference to cert (and slot, which may be null); the arguments stay the
    // caller's.
    X509Certificate2(CERTCertificateStr* cert, PK11SlotInfoStr* slot, bool hasPrivateKey);
    // As above, for a certificate read from its token directly: NSS has no nickname for it
    // yet, so its label on the token is carried along.
    X509Certificate2(CERTCertificateStr* cert, PK11SlotInfoStr* slot, bool hasPrivateKey,
                     std::string tokenLabel);
    X509Certificate2(const X509Certificate2& other);
    X509Certificate2(X509Certificate2&& other) noexcept;
    X509Certificate2& operator=(X509Certificate2 other) noexcept;
    ~X509Certificate2();

    explicit operator bool() const { return _cert != nullptr; }
    bool IsValid() const { return _cert != nullptr; }

    // SHA-1 of the DER as 40 upper-case hexadecimal digits.
    std::string Thumbprint() const;
    // Distinguished names as NSS prints them (RFC 4514 order: CN first), e.g.
    // "CN=Nguyen Van A,OU=Phong Ke Toan,O=Cong Ty X,C=VN".
    std::string Subject() const;
    std::string Issuer() const;
    // Serial number as upper-case hex of its DER content bytes.
    std::string SerialNumber() const;
    TimePoint NotBefore() const;
    TimePoint NotAfter() const;
    std::vector<uint8_t> Der() const;
    // DER of the subject Name (SEQUENCE OF RDN), for callers that walk its attributes.
    std::vector<uint8_t> SubjectDer() const;
    // Simple display name: the subject's first CN, else OU, else O, else an e-mail address
    // (subject, then subjectAltName); empty when it has none of them.
    std::string SimpleName() const;

    // NSS nickname ("Token label:label" for certificates on a non-internal token).
    std::string Nickname() const;
    // The certificate's own label on its token (its label as read from the token, else the
    // nickname without the token prefix); empty when it has none.
    std::string FriendlyName() const;
    // Name of the token that holds the certificate and its key; empty if unknown.
    std::string TokenName() const;
    // The key is not on NSS's internal software token.
    bool IsHardware() const;
    // Decided when the certificate was looked up, without login.
    bool HasPrivateKey() const { return _hasPrivateKey; }

    // Borrowed NSS handles (valid while this object lives); may be null.
    CERTCertificateStr* Handle() const { return _cert; }
    PK11SlotInfoStr* Slot() const { return _slot; }

    void Reset() noexcept;

private:
    CERTCertificateStr* _cert = nullptr;
    PK11SlotInfoStr* _slot = nullptr;
    bool _hasPrivateKey = false;
    std::optional<std::string> _tokenLabel;
};

}  // namespace Velloran::Sign::Security
