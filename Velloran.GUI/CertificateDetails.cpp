/*
 * Turns a certificate into the text fields of the details dialog and supplies the labels that go
 * with them. From gathers all values in one pass, sending names through DisplayText and hashing
 * the DER bytes for both fingerprints. The label table ties each caption to a field by member
 * pointer, so code that walks the table can read a CertificateDetails without naming its fields.
 */
#include "Velloran.GUI/CertificateDetails.h"
#include "Velloran.GUI/DisplayText.h"

#include <cert.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QStringList>
#include <chrono>

#include "signing/Security/X509Certificate2.h"

namespace Velloran::Gui {
namespace {

QString Fingerprint(const QByteArray& der, QCryptographicHash::Algorithm algorithm) {
    // The colon goes between bytes, so 0x0a 0xff becomes "0A:FF".
    return QString::fromLatin1(QCryptographicHash::hash(der, algorithm).toHex(':').toUpper());
}

QString LocalTime(std::chrono::system_clock::time_point time) {
    const qint64 ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // Uses the machine's time zone, so the same certificate can show another hour, or even another
    // day, elsewhere.
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(
        QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

QString KeyUsageText(CERTCertificate* cert) {
    if (!cert || !cert->keyUsagePresent) {
        // No key usage extension means no restriction, shown as an empty text.
        return {};
    }
    static const std::pair<unsigned int, const char*> usages[] = {
        {KU_DIGITAL_SIGNATURE, "Chữ ký số"},   {KU_NON_REPUDIATION, "Chống chối bỏ"},
        {KU_KEY_ENCIPHERMENT, "Mã hoá khoá"},  {KU_DATA_ENCIPHERMENT, "Mã hoá dữ liệu"},
        {KU_KEY_AGREEMENT, "Thoả thuận khoá"}, {KU_KEY_CERT_SIGN, "Ký chứng thư số"},
        {KU_CRL_SIGN, "Ký danh sách thu hồi"}, {KU_ENCIPHER_ONLY, "Chỉ mã hoá"},
    };
    QStringList names;
    // Names follow the table's order: a certificate with KU_DIGITAL_SIGNATURE and
    // KU_NON_REPUDIATION gives "Chữ ký số, Chống chối bỏ".
    for (const auto& [bit, name] : usages) {
        if (cert->rawKeyUsage & bit) {
            names << QString::fromUtf8(name);
        }
    }
    return names.join(QStringLiteral(", "));
}

}  // namespace

CertificateDetails CertificateDetails::From(const Sign::Security::X509Certificate2& certificate) {
    CertificateDetails details;
    // An empty certificate leaves every field an empty string.
    if (!certificate) {
        return details;
    }
    // Both fingerprints cover the complete encoding, signature included, so they identify this
    // exact certificate.
    const std::vector<uint8_t> derBytes = certificate.Der();
    const QByteArray der(reinterpret_cast<const char*>(derBytes.data()),
                         static_cast<qsizetype>(derBytes.size()));
    details.Subject = DisplayText(certificate.Subject());
    details.Issuer = DisplayText(certificate.Issuer());
    details.SerialNumber = QString::fromStdString(certificate.SerialNumber());
    details.ValidFrom = LocalTime(certificate.NotBefore());
    details.ValidTo = LocalTime(certificate.NotAfter());
    details.Sha1Fingerprint = Fingerprint(der, QCryptographicHash::Sha1);
    details.Sha256Fingerprint = Fingerprint(der, QCryptographicHash::Sha256);
    details.KeyUsage = KeyUsageText(certificate.Handle());
    details.TokenName = DisplayText(certificate.TokenName());
    return details;
}

const std::vector<CertificateDetailLabel>& CertificateDetailLabels() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const std::vector<CertificateDetailLabel> labels = {
        {"Chủ thể", &CertificateDetails::Subject},
        {"Tổ chức cấp", &CertificateDetails::Issuer},
        {"Số sê-ri", &CertificateDetails::SerialNumber},
        {"Có hiệu lực từ", &CertificateDetails::ValidFrom},
        {"Có hiệu lực đến", &CertificateDetails::ValidTo},
        {"Vân tay SHA-1", &CertificateDetails::Sha1Fingerprint},
        {"Vân tay SHA-256", &CertificateDetails::Sha256Fingerprint},
        {"Mục đích sử dụng khoá", &CertificateDetails::KeyUsage},
        {"Thiết bị lưu khoá", &CertificateDetails::TokenName},
    };
    return labels;
}

}  // namespace Velloran::Gui
