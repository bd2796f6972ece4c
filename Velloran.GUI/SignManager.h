#pragma once
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>

#include "common/Cancellation.h"
#include "signing/Models/SignParams.h"
#include "signing/Models/SignResult.h"
#include "signing/Security/X509Certificate2.h"
#include "signing/Services/Interfaces/IPdfSignerService.h"
#include "signing/Services/Interfaces/IUsbTokenService.h"

namespace Velloran::Gui {

// The selection drawn on the rendered page, in pixels of the page at 300 dpi, origin at
// the top-left corner.
struct SignatureRectangle {
    double X = 0;
    double Y = 0;
    double Width = 0;
    double Height = 0;
};

// Joins the windows to the signing library. The windows write the user's choices here on
// the UI thread before SignAsync reads them, so nothing is locked.
class SignManager {
public:
    static int32_t PageNumber;
    static SignatureRectangle SignatureRect;
    static std::optional<Sign::Security::X509Certificate2> Certificate;

    // The process-wide services, made on first use: the user's NSS database and the Qt
    // PIN dialog. The selection window lists certificates through the same token service.
    static Sign::Services::Interfaces::IUsbTokenService& UsbTokenService();
    static Sign::Services::Interfaces::IPdfSignerService& PdfSignerService();
    // Replaces the services (tests; another database). Not while a signing runs.
    static void SetServices(std::shared_ptr<Sign::Services::Interfaces::IUsbTokenService> tokens,
                            std::shared_ptr<Sign::Services::Interfaces::IPdfSignerService> signer);

    // A fresh "<exchange folder>/<10 random characters>.pdf" on every call.
    static std::filesystem::path NewOutputPath();
    // The request for the current state, writing to outputPath.
    static Sign::Models::SignParams BuildRequest(const std::filesystem::path& outputPath);

    // Signs on a worker thread. On success the output path is written to standard output
    // as one line before the result is handed back. The future fails only when building the
    // request fails; every signing failure is a SignResult.
    static std::future<Sign::Models::SignResult> SignAsync(CancellationToken token = {});
};

}  // namespace Velloran::Gui
