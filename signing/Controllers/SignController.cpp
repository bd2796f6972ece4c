/*
 * Turns a signing request into a SignResult: it checks the request, obtains a certificate from the
 * token service and hands both to the PDF signer. Failures before signing starts come back in a
 * future that is already complete; after that, a separate task waits for the signer and reports
 * the outcome. Exceptions from either stage are turned into result messages.
 */
#include "signing/Controllers/SignController.h"

#include <algorithm>
#include <filesystem>

#include "signing/Controllers/SignMessages.h"

namespace Velloran::Sign::Controllers {
namespace {

using Models::SignResult;
using Security::X509Certificate2;

SignResult Failure(std::string message) {
    SignResult result;
    result.ResultMessage = std::move(message);
    return result;
}

// Call only from inside a catch block: the bare throw rethrows the current exception, and without
// one it ends the program.
SignResult FromCurrentException() {
    try {
        throw;
    } catch (const OperationCanceledException&) {
        return Failure(SignMessages::Cancelled);
    } catch (const std::exception& e) {
        return Failure(std::string(SignMessages::SystemErrorPrefix) + e.what());
    } catch (...) {
        return Failure(std::string(SignMessages::SystemErrorPrefix) + "unknown error");
    }
}

// The future already holds its value, so get() returns at once and no thread is started.
std::future<SignResult> Ready(SignResult result) {
    std::promise<SignResult> promise;
    promise.set_value(std::move(result));
    return promise.get_future();
}

// Normalizes by text, so "a.pdf" and "./a.pdf" compare equal and the output file need not exist
// yet.
std::string FullPath(const std::string& path) {
    return std::filesystem::absolute(path).lexically_normal().string();
}

// Steps 1-4; an empty optional means the request passed.
std::optional<std::string> CheckRequest(const Models::SignParams* request) {
    if (request == nullptr) {
        return SignMessages::RequestMissing;
    }
    // With an error code the check returns false instead of throwing, so a path that cannot be
    // examined counts as missing input.
    std::error_code ec;
    if (request->InputPath.empty() || !std::filesystem::is_regular_file(request->InputPath, ec)) {
        return SignMessages::InputMissing;
    }
    if (request->OutputPath.empty()) {
        return SignMessages::OutputInvalid;
    }
    if (FullPath(request->InputPath) == FullPath(request->OutputPath)) {
        return SignMessages::SameInputOutput;
    }
    return std::nullopt;
}

}  // namespace

SignController::SignController(Services::Interfaces::IUsbTokenService& usbTokenService,
                               Services::Interfaces::IPdfSignerService& pdfSignerService)
    : _usbTokenService(usbTokenService), _pdfSignerService(pdfSignerService) {}

// A given thumbprint decides alone: if the lookup finds nothing, there is no fallback to another
// certificate.
std::optional<X509Certificate2> SignController::ResolveCertificate(
    const Models::SignParams& request) {
    if (!request.Thumbprint.empty()) {
        return _usbTokenService.GetCertificateByThumbprint(request.Thumbprint);
    }
    std::vector<X509Certificate2> available = _usbTokenService.GetAvailableCertificates();
    if (available.empty()) {
        return std::nullopt;
    }
    // Latest expiry wins; stable, so the first listed wins a tie.
    std::stable_sort(available.begin(), available.end(),
                     [](const X509Certificate2& a, const X509Certificate2& b) {
                         return a.NotAfter() > b.NotAfter();
                     });
    return std::move(available.front());
}

std::future<SignResult> SignController::ExecuteSignAsync(const Models::SignParams* request,
                                                         CancellationToken token) {
    // Declared outside the try block so that the handler can release the certificate and the task
    // below can take over both.
    std::optional<X509Certificate2> certificate;
    std::future<void> signing;
    try {
        if (auto failure = CheckRequest(request)) {
            return Ready(Failure(*failure));
        }
        certificate = ResolveCertificate(*request);
        if (!certificate) {
            return Ready(Failure(SignMessages::CertificateInvalid));
        }
        signing = _pdfSignerService.SignPdfAsync(*request, *certificate, std::move(token));
    } catch (...) {
        certificate.reset();
        return Ready(FromCurrentException());
    }
    // Runs on its own thread, so the caller is not held up here. The future of std::async waits in
    // its destructor, so dropping it blocks until signing has ended.
    return std::async(std::launch::async, [signing = std::move(signing),
                                           certificate = std::move(*certificate)]() mutable {
        try {
            // Waits for the signer and rethrows its exception, which the handler below turns into
            // a result.
            signing.get();
            SignResult result;
            // The subject has to be read before the certificate is reset.
            result.SignerSubject = certificate.Subject();
            result.IsSuccess = true;
            certificate.Reset();
            return result;
        } catch (...) {
            certificate.Reset();
            return FromCurrentException();
        }
    });
}

}  // namespace Velloran::Sign::Controllers
