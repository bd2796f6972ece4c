#pragma once
#include <future>

#include "common/Cancellation.h"
#include "signing/Models/SignParams.h"
#include "signing/Security/X509Certificate2.h"

namespace Velloran::Sign::Services::Interfaces {

class IPdfSignerService {
public:
    virtual ~IPdfSignerService() = default;
    // Writes the signed PDF to request.OutputPath on a worker thread. The future fails
    // with Velloran::OperationCanceledException when the token stopped the work, and
    // with the underlying std::exception otherwise. The request and certificate are
    // copied; the caller may drop them once this returns.
    virtual std::future<void> SignPdfAsync(const Models::SignParams& request,
                                           const Security::X509Certificate2& certificate,
                                           CancellationToken token) = 0;
};

}  // namespace Velloran::Sign::Services::Interfaces
