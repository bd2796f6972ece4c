#pragma once
#include <QMessageBox>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "signing/Services/Interfaces/IUsbTokenService.h"
#include "signing/tests/ScriptedPinPrompt.h"

namespace Velloran::Gui::Testing {

using namespace std::chrono_literals;

// Runs the event loop until pred holds; false on timeout.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 20s);

// Visible message boxes among the application's top-level widgets.
std::vector<QMessageBox*> VisibleMessageBoxes();
// The first visible box, waiting up to timeout for one to appear.
QMessageBox* WaitForMessageBox(std::chrono::milliseconds timeout = 20s);
// Clicks the box's OK and lets it go.
void Acknowledge(QMessageBox* box);

// Records the codes the windows end the process with, instead of ending it.
class ExitRecorder {
public:
    ExitRecorder();
    ~ExitRecorder();
    const std::vector<int>& Codes() const { return *_codes; }

private:
    std::shared_ptr<std::vector<int>> _codes;
};

// A store that lists exactly the given certificates, in that order.
class ListedCertificates : public Sign::Services::Interfaces::IUsbTokenService {
public:
    explicit ListedCertificates(std::vector<Sign::Security::X509Certificate2> certificates)
        : _certificates(std::move(certificates)) {}
    std::vector<Sign::Security::X509Certificate2> GetAvailableCertificates() override {
        return _certificates;
    }
    std::optional<Sign::Security::X509Certificate2> GetCertificateByThumbprint(
        std::string_view thumbprint) override;

private:
    std::vector<Sign::Security::X509Certificate2> _certificates;
};

// NSS over the signing fixture's database (SoftHSM token + software certificates).
void InitializeFixtureNss();
// The fixture's real store and a real signer whose PIN prompt follows the returned script;
// extra may wrap the signer (for example to hold it at a gate).
std::shared_ptr<Sign::Testing::ScriptedPinPrompt> UseFixtureServices();

// Closes and deletes every top-level widget (message boxes included).
void CloseAllWindows();

}  // namespace Velloran::Gui::Testing
