/*
 * Finds certificates by walking the tokens anew on each call and testing them one at a time. The
 * constructor opens NSS first, so an object that exists has a store to walk. Listing filters by
 * key and end date, while the thumbprint lookup ignores both and stops at the first match.
 */
#include "signing/Services/UsbTokenService.h"

#include <algorithm>
#include <cctype>

#include "signing/Services/CertificateWalker.h"
#include "signing/Services/NssInitializer.h"

namespace Velloran::Sign::Services {
namespace {

std::string ToUpperAscii(std::string_view text) {
    std::string result(text);
    // toupper() is undefined for negative values, hence the unsigned char.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

}  // namespace

UsbTokenService::UsbTokenService(const std::string& databasePath)
    : UsbTokenService(databasePath, [] { return std::chrono::system_clock::now(); }) {}

UsbTokenService::UsbTokenService(const std::string& databasePath, Clock clock)
    : _clock(std::move(clock)) {
    NssInitializer::Initialize(databasePath);
}

bool UsbTokenService::CanSignAt(const Security::X509Certificate2& certificate,
                                std::chrono::system_clock::time_point now) {
    try {
        // A certificate ending exactly at now still counts. The start of validity is not tested.
        return certificate.HasPrivateKey() && certificate.NotAfter() >= now;
    } catch (const std::exception&) {
        return false;  // unreadable properties count as no key
    }
}

std::vector<Security::X509Certificate2> UsbTokenService::GetAvailableCertificates() {
    // Read once, so the whole list is judged against the same moment.
    const auto now = _clock();
    std::vector<Security::X509Certificate2> result;
    ForEachCertificate([&](const Security::X509Certificate2& certificate) {
        if (CanSignAt(certificate, now)) {
            result.push_back(certificate);
        }
        return true;
    });
    return result;
}

std::optional<Security::X509Certificate2> UsbTokenService::GetCertificateByThumbprint(
    std::string_view thumbprint) {
    if (thumbprint.empty()) {
        return std::nullopt;
    }
    // Only letter case is evened out: "ab12" finds "AB12", but "ab:12" does not.
    const std::string wanted = ToUpperAscii(thumbprint);
    std::optional<Security::X509Certificate2> found;
    ForEachCertificate([&](const Security::X509Certificate2& certificate) {
        if (certificate.Thumbprint() == wanted) {
            // Copied out because the result is needed after the walk has ended.
            found = certificate;
            return false;
        }
        return true;
    });
    return found;
}

}  // namespace Velloran::Sign::Services
