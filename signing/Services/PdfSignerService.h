#pragma once
#include <functional>
#include <memory>
#include <string>

#include "signing/Services/Interfaces/IPdfSignerService.h"
#include "signing/Services/Interfaces/IPinPrompt.h"

namespace Velloran::Sign::Services {

// Signs a PDF with a visible signature field and a detached CMS (SHA-256) made by the
// certificate's key, appended as an incremental update so earlier signatures stay valid.
class PdfSignerService : public Interfaces::IPdfSignerService {
public:
    // pinPrompt answers the token's PIN requests; null means no PIN can be given (tokens
    // that need one then fail).
    explicit PdfSignerService(std::shared_ptr<Interfaces::IPinPrompt> pinPrompt = nullptr);

    // The service must outlive the returned future.
    std::future<void> SignPdfAsync(const Models::SignParams& request,
                                   const Security::X509Certificate2& certificate,
                                   CancellationToken token) override;

    // The same work on the calling thread (SignPdfAsync runs this on a worker).
    void SignPdf(const Models::SignParams& request, const Security::X509Certificate2& certificate,
                 const CancellationToken& token);

    // The text shown in the box: text unless blank, else the certificate's simple name.
    static std::string BuildTextContent(const Security::X509Certificate2& certificate,
                                        const std::string& text);

    // Runs right after the output file has been created (tests use it to cancel there).
    void SetOutputCreatedHook(std::function<void()> hook) { _outputCreatedHook = std::move(hook); }

private:
    std::shared_ptr<Interfaces::IPinPrompt> _pinPrompt;
    std::function<void()> _outputCreatedHook;
};

}  // namespace Velloran::Sign::Services
