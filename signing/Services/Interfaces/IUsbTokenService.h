#pragma once
#include <optional>
#include <string_view>
#include <vector>

#include "signing/Security/X509Certificate2.h"

namespace Velloran::Sign::Services::Interfaces {

// Certificate lookup in the user's NSS database and its tokens. Never asks for a PIN.
class IUsbTokenService {
public:
    virtual ~IUsbTokenService() = default;
    // Certificates with a private key whose validity has not ended, in store order.
    virtual std::vector<Security::X509Certificate2> GetAvailableCertificates() = 0;
    // Any certificate (no key or validity test) with this SHA-1 thumbprint, either case.
    virtual std::optional<Security::X509Certificate2> GetCertificateByThumbprint(
        std::string_view thumbprint) = 0;
};

}  // namespace Velloran::Sign::Services::Interfaces
