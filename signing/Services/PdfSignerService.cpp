/*
 * Signs one PDF in a single pass: the input is opened and parsed, the output is created, and the
 * signature update is built. CopyAndHash then gives the digest, and the signature over it is
 * embedded before the update is appended. The asynchronous entry point runs the synchronous one on
 * another thread. Each call has its own PIN session, so a cancel in one signing does not carry
 * over to the next. PoDoFo errors leave as std::runtime_error; other exceptions pass through
 * unchanged.
 */
#include "signing/Services/PdfSignerService.h"

#include <podofo/podofo.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "common/Text.h"
#include "signing/Pdf/BuildSignatureUpdate.h"
#include "signing/Pdf/CopyAndHash.h"
#include "signing/Pdf/InputFile.h"
#include "signing/Pdf/LoadForSigning.h"
#include "signing/Pdf/OutputFile.h"
#include "signing/Pdf/PdfErrorText.h"
#include "signing/Pdf/SignatureUpdate.h"
#include "signing/Services/PinPromptSession.h"
#include "signing/Services/TokenLoginGuard.h"
#include "signing/Services/X509Certificate2SignatureContainer.h"

namespace Velloran::Sign::Services {
namespace {

using Models::SignParams;
using Security::X509Certificate2;

// Signings may start on several threads at once; call_once lets one of them change PoDoFo's
// process-wide settings while the others wait.
void InitPoDoFoOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        PoDoFo::PdfError::EnableDebug(false);
        PoDoFo::PdfError::EnableLogging(false);
    });
}

std::vector<uint8_t> SignWithKey(const X509Certificate2SignatureContainer& container,
                                 const X509Certificate2& certificate,
                                 const std::array<uint8_t, 32>& digest) {
    // The guard's scope is this one signature, so a token logged in for it is logged out even when
    // SignDigest throws.
    TokenLoginGuard login(certificate.Slot());
    return container.SignDigest(digest);
}

}  // namespace

std::string PdfSignerService::BuildTextContent(const X509Certificate2& certificate,
                                               const std::string& text) {
    if (!Text::IsBlank(text)) {
        return text;
    }
    return certificate.SimpleName();
}

PdfSignerService::PdfSignerService(std::shared_ptr<Interfaces::IPinPrompt> pinPrompt)
    : _pinPrompt(std::move(pinPrompt)) {}

std::future<void> PdfSignerService::SignPdfAsync(const SignParams& request,
                                                 const X509Certificate2& certificate,
                                                 CancellationToken token) {
    // The request and certificate are captured by value because the caller's objects may be gone
    // before the worker runs. Exceptions are kept in the future and rethrown by get().
    return std::async(std::launch::async, [this, request, certificate, token = std::move(token)] {
        SignPdf(request, certificate, token);
    });
}

void PdfSignerService::SignPdf(const SignParams& request, const X509Certificate2& certificate,
                               const CancellationToken& token) {
    token.ThrowIfCancellationRequested();
    InitPoDoFoOnce();
    try {
        // Declared in this order so the output is closed before the reader.
        const Pdf::InputFile input = Pdf::InputFile::Open(request.InputPath);
        PoDoFo::PdfMemDocument document;
        const Pdf::PreviousRevision previous = Pdf::LoadForSigning(input, document);
        Pdf::OutputFile output = Pdf::OutputFile::Create(request.OutputPath, input);
        if (_outputCreatedHook) {
            _outputCreatedHook();
        }
        // Last point where a cancel is honoured; it comes after the hook so that a cancel made
        // there is seen.
        token.ThrowIfCancellationRequested();  // leaving here deletes the output
        output.Commit();                       // from here on it stays, whatever happens

        PinPromptSession session(_pinPrompt.get());
        X509Certificate2SignatureContainer container(certificate, &session);
        Pdf::SignatureUpdate update = Pdf::BuildSignatureUpdate(
            document, previous, input, request, BuildTextContent(certificate, request.Text),
            [&](PoDoFo::PdfDictionary& dictionary) {
                container.ModifySigningDictionary(dictionary);
            });
        // The order is fixed: the key signs the digest, and the signature must be in the update's
        // bytes before they are appended.
        const std::array<uint8_t, 32> digest = Pdf::CopyAndHash(input, output, update);
        Pdf::EmbedSignature(update, SignWithKey(container, certificate, digest));
        output.Append(update.Bytes.data(), update.Bytes.size());
        output.Close();
    } catch (const PoDoFo::PdfError& error) {
        throw std::runtime_error(Pdf::DescribePdfError(error));
    }
}

}  // namespace Velloran::Sign::Services
