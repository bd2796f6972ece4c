#pragma once
#include <chrono>
#include <functional>
#include <string>

#include "signing/Services/Interfaces/IUsbTokenService.h"

namespace Velloran::Sign::Services {

// Walks every token NSS sees (internal software token and registered PKCS#11 modules)
// slot by slot, so no token asks for its PIN while listing. Nothing is cached.
class UsbTokenService : public Interfaces::IUsbTokenService {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    // Initialises NSS over databasePath if not yet done (empty: the database NSS already
    // uses, else the user's default).
    explicit UsbTokenService(const std::string& databasePath = {});
    // The same with another notion of "now" (tests).
    UsbTokenService(const std::string& databasePath, Clock clock);

    std::vector<Security::X509Certificate2> GetAvailableCertificates() override;
    std::optional<Security::X509Certificate2> GetCertificateByThumbprint(
        std::string_view thumbprint) override;

    // Listed when it has a private key and its validity has not ended before now.
    static bool CanSignAt(const Security::X509Certificate2& certificate,
                          std::chrono::system_clock::time_point now);

private:
    Clock _clock;
};

}  // namespace Velloran::Sign::Services
