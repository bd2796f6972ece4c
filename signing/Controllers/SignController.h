#pragma once
#include <future>
#include <optional>

#include "common/Cancellation.h"
#include "signing/Models/SignParams.h"
#include "signing/Models/SignResult.h"
#include "signing/Services/Interfaces/IPdfSignerService.h"
#include "signing/Services/Interfaces/IUsbTokenService.h"

namespace Velloran::Sign::Controllers {

// Checks a request in a fixed order, picks the certificate and runs the signer; every
// outcome, cancellation included, comes back as a SignResult (nothing is thrown).
class SignController {
public:
    // Both services must outlive the controller.
    SignController(Services::Interfaces::IUsbTokenService& usbTokenService,
                   Services::Interfaces::IPdfSignerService& pdfSignerService);

    std::optional<Security::X509Certificate2> ResolveCertificate(const Models::SignParams& request);

    // The checks and certificate lookup run on the calling thread; the signing runs on a
    // worker. A null request is the "absent request" case.
    std::future<Models::SignResult> ExecuteSignAsync(const Models::SignParams* request,
                                                     CancellationToken token = {});
    std::future<Models::SignResult> ExecuteSignAsync(const Models::SignParams& request,
                                                     CancellationToken token = {}) {
        return ExecuteSignAsync(&request, std::move(token));
    }

private:
    Services::Interfaces::IUsbTokenService& _usbTokenService;
    Services::Interfaces::IPdfSignerService& _pdfSignerService;
};

}  // namespace Velloran::Sign::Controllers
