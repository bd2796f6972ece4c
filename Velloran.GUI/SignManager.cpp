/*
 * Turns the user's choices, kept in static members, into a signing request and runs it on a worker
 * thread. SignAsync fetches the two services, then the worker picks an output path, builds the
 * request and passes it to a SignController. The services sit in one mutex-guarded holder and are
 * created on demand unless SetServices supplied them.
 */
#include "Velloran.GUI/SignManager.h"

#include <mutex>

#include "Velloran.GUI/App.h"
#include "Velloran.GUI/PinDialog.h"
#include "Velloran.GUI/StandardOutput.h"
#include "common/Utils.h"
#include "signing/Controllers/SignController.h"
#include "signing/Services/PdfSignerService.h"
#include "signing/Services/UsbTokenService.h"

namespace Velloran::Gui {

using Sign::Models::SignParams;
using Sign::Models::SignResult;
namespace Interfaces = Sign::Services::Interfaces;

int32_t SignManager::PageNumber = 0;
SignatureRectangle SignManager::SignatureRect;
std::optional<Sign::Security::X509Certificate2> SignManager::Certificate;

namespace {

struct Services {
    std::mutex Mutex;
    std::shared_ptr<Interfaces::IUsbTokenService> Tokens;
    std::shared_ptr<Interfaces::IPdfSignerService> Signer;
};

Services& TheServices() {
    // A function-local static is built on the first call, and the language lets just one thread
    // build it.
    static Services services;
    return services;
}

}  // namespace

Interfaces::IUsbTokenService& SignManager::UsbTokenService() {
    Services& services = TheServices();
    std::lock_guard lock(services.Mutex);
    if (!services.Tokens) {
        services.Tokens = std::make_shared<Sign::Services::UsbTokenService>();
    }
    // The lock ends here while the reference lives on, so the holder must keep its shared_ptr for
    // as long as a caller uses the service.
    return *services.Tokens;
}

Interfaces::IPdfSignerService& SignManager::PdfSignerService() {
    Services& services = TheServices();
    std::lock_guard lock(services.Mutex);
    if (!services.Signer) {
        services.Signer =
            std::make_shared<Sign::Services::PdfSignerService>(std::make_shared<QtPinPrompt>());
    }
    return *services.Signer;
}

void SignManager::SetServices(std::shared_ptr<Interfaces::IUsbTokenService> tokens,
                              std::shared_ptr<Interfaces::IPdfSignerService> signer) {
    Services& services = TheServices();
    std::lock_guard lock(services.Mutex);
    // A null pointer here makes the next accessor call build the default service again.
    services.Tokens = std::move(tokens);
    services.Signer = std::move(signer);
}

std::filesystem::path SignManager::NewOutputPath() {
    const std::filesystem::path folder = Utils::GetTempDir();
    // Joining an empty folder would give a bare file name, relative to the working directory.
    if (folder.empty()) {
        throw std::runtime_error("The exchange folder cannot be determined");
    }
    return folder / (Utils::RandomString(10) + ".pdf");
}

SignParams SignManager::BuildRequest(const std::filesystem::path& outputPath) {
    SignParams request;
    request.InputPath = App::InputPath;
    request.OutputPath = outputPath.string();
    request.PageNumber = PageNumber;
    request.X = static_cast<float>(SignatureRect.X);  // nearest 32-bit value
    request.Y = static_cast<float>(SignatureRect.Y);
    request.Width = static_cast<float>(SignatureRect.Width);
    request.Height = static_cast<float>(SignatureRect.Height);
    // Two tests: the optional must hold a certificate object, and that object must itself convert
    // to true; otherwise the thumbprint stays empty.
    request.Thumbprint = Certificate && *Certificate ? Certificate->Thumbprint() : std::string();
    request.ImagePath = App::SignatureImagePath;
    return request;
}

std::future<SignResult> SignManager::SignAsync(CancellationToken token) {
    Interfaces::IUsbTokenService& tokens = UsbTokenService();
    Interfaces::IPdfSignerService& signer = PdfSignerService();
    // The static state is read on the worker, so it must not change right after the call. The
    // future of std::async waits in its destructor, so dropping it blocks until the signing ends.
    return std::async(std::launch::async, [&tokens, &signer, token]() {
        const SignParams request = BuildRequest(NewOutputPath());
        Sign::Controllers::SignController controller(tokens, signer);
        SignResult result = controller.ExecuteSignAsync(request, token).get();
        if (result.IsSuccess) {
            // Before any message is shown, so the starter has it however the user leaves.
            StandardOutput::WriteLine(request.OutputPath);
        }
        return result;
    });
}

}  // namespace Velloran::Gui
