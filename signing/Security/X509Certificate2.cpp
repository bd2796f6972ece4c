#include "signing/Security/X509Certificate2.h"

#include <cert.h>
#include <pk11pub.h>
#include <sechash.h>

#include <array>
#include <stdexcept>

#include "signing/Security/SubjectNames.h"

namespace Velloran::Sign::Security {
namespace {

// Takes ownership of text: the buffer was allocated by NSS and has to go back through PORT_Free,
// so it must not be used after this call.
std::string TakeNssString(char* text) {
    if (text == nullptr) {
        return {};
    }
    std::string result(text);
    PORT_Free(text);
    return result;
}

// PRTime counts microseconds from the Unix epoch, the same origin as system_clock, so no offset is
// needed.
X509Certificate2::TimePoint FromPrTime(PRTime time) {
    return X509Certificate2::TimePoint(std::chrono::microseconds(time));
}

// Every byte gives two digits, so leading zeros are kept: 0A 9F becomes "0A9F".
std::string UpperHex(const unsigned char* data, std::size_t size) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        hex.push_back(Digits[data[i] >> 4]);
        hex.push_back(Digits[data[i] & 0x0F]);
    }
    return hex;
}

}  // namespace

X509Certificate2::X509Certificate2(CERTCertificate* cert, PK11SlotInfo* slot, bool hasPrivateKey)
    : _cert(cert ? CERT_DupCertificate(cert) : nullptr),
      _slot(slot ? PK11_ReferenceSlot(slot) : nullptr),
      _hasPrivateKey(hasPrivateKey) {}

X509Certificate2::X509Certificate2(CERTCertificate* cert, PK11SlotInfo* slot, bool hasPrivateKey,
                                   std::string tokenLabel)
    : X509Certificate2(cert, slot, hasPrivateKey) {
    _tokenLabel = std::move(tokenLabel);
}

X509Certificate2::X509Certificate2(const X509Certificate2& other)
    : X509Certificate2(other._cert, other._slot, other._hasPrivateKey) {
    _tokenLabel = other._tokenLabel;
}

X509Certificate2::X509Certificate2(X509Certificate2&& other) noexcept
    : _cert(other._cert),
      _slot(other._slot),
      _hasPrivateKey(other._hasPrivateKey),
      _tokenLabel(std::move(other._tokenLabel)) {
    other._cert = nullptr;
    other._slot = nullptr;
    other._hasPrivateKey = false;
    other._tokenLabel.reset();
}

X509Certificate2& X509Certificate2::operator=(X509Certificate2 other) noexcept {
    std::swap(_cert, other._cert);
    std::swap(_slot, other._slot);
    std::swap(_hasPrivateKey, other._hasPrivateKey);
    std::swap(_tokenLabel, other._tokenLabel);
    return *this;
}

X509Certificate2::~X509Certificate2() {
    Reset();
}

void X509Certificate2::Reset() noexcept {
    if (_cert != nullptr) {
        CERT_DestroyCertificate(_cert);
        _cert = nullptr;
    }
    if (_slot != nullptr) {
        PK11_FreeSlot(_slot);
        _slot = nullptr;
    }
    _hasPrivateKey = false;
    _tokenLabel.reset();
}

std::string X509Certificate2::Thumbprint() const {
    if (_cert == nullptr) {
        return {};
    }
    std::array<unsigned char, SHA1_LENGTH> digest{};
    // The hash covers the complete encoded certificate, signature included; its 20 bytes become 40
    // digits.
    if (PK11_HashBuf(SEC_OID_SHA1, digest.data(), _cert->derCert.data,
                     static_cast<PRInt32>(_cert->derCert.len)) != SECSuccess) {
        throw std::runtime_error("Cannot compute the certificate thumbprint.");
    }
    return UpperHex(digest.data(), digest.size());
}

std::string X509Certificate2::Subject() const {
    return _cert ? TakeNssString(CERT_NameToAscii(&_cert->subject)) : std::string();
}

std::string X509Certificate2::Issuer() const {
    return _cert ? TakeNssString(CERT_NameToAscii(&_cert->issuer)) : std::string();
}

std::string X509Certificate2::SerialNumber() const {
    return _cert ? UpperHex(_cert->serialNumber.data, _cert->serialNumber.len) : std::string();
}

// There is no date that could stand for "none", so an empty object and an unreadable validity both
// throw. NSS returns the two dates together, and NotAfter works the same way with the other one.
X509Certificate2::TimePoint X509Certificate2::NotBefore() const {
    PRTime notBefore = 0, notAfter = 0;
    if (_cert == nullptr || CERT_GetCertTimes(_cert, &notBefore, &notAfter) != SECSuccess) {
        throw std::runtime_error("Cannot read the certificate's validity.");
    }
    return FromPrTime(notBefore);
}

X509Certificate2::TimePoint X509Certificate2::NotAfter() const {
    PRTime notBefore = 0, notAfter = 0;
    if (_cert == nullptr || CERT_GetCertTimes(_cert, &notBefore, &notAfter) != SECSuccess) {
        throw std::runtime_error("Cannot read the certificate's validity.");
    }
    return FromPrTime(notAfter);
}

std::vector<uint8_t> X509Certificate2::Der() const {
    if (_cert == nullptr) {
        return {};
    }
    return {_cert->derCert.data, _cert->derCert.data + _cert->derCert.len};
}

std::vector<uint8_t> X509Certificate2::SubjectDer() const {
    if (_cert == nullptr) {
        return {};
    }
    return {_cert->derSubject.data, _cert->derSubject.data + _cert->derSubject.len};
}

std::string X509Certificate2::SimpleName() const {
    return _cert == nullptr ? std::string() : SubjectNames::SimpleDisplayName(_cert);
}

std::string X509Certificate2::Nickname() const {
    return _cert && _cert->nickname ? std::string(_cert->nickname) : std::string();
}

std::string X509Certificate2::FriendlyName() const {
    if (_tokenLabel) {
        return *_tokenLabel;
    }
    std::string nickname = Nickname();
    std::string token = TokenName();
    if (!token.empty() && nickname.size() > token.size() + 1 &&
        nickname.compare(0, token.size(), token) == 0 && nickname[token.size()] == ':') {
        return nickname.substr(token.size() + 1);
    }
    return nickname;
}

std::string X509Certificate2::TokenName() const {
    // The slot given at construction wins; the certificate's own slot pointer is only a fallback,
    // and it is borrowed, so it is not released here.
    PK11SlotInfo* slot = _slot ? _slot : (_cert ? _cert->slot : nullptr);
    if (slot == nullptr) {
        return {};
    }
    const char* name = PK11_GetTokenName(slot);
    return name ? std::string(name) : std::string();
}

bool X509Certificate2::IsHardware() const {
    // Uses the same choice of slot as TokenName, so both describe the same token. With no slot
    // known the answer is false.
    PK11SlotInfo* slot = _slot ? _slot : (_cert ? _cert->slot : nullptr);
    return slot != nullptr && !PK11_IsInternal(slot);
}

}  // namespace Velloran::Sign::Security
