/*
 * Helpers for tests that drive the real windows inside the test process. Waiting is done by
 * pumping the Qt event loop, so windows keep working while a test polls for a condition or a
 * message box. Other helpers replace the process-wide exit handler and signing services, and clear
 * away leftover windows between tests.
 */
#include "Velloran.GUI/tests/windows/WindowTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include "Velloran.GUI/SignManager.h"
#include "Velloran.GUI/WaitingWindow.h"
#include "Velloran.GUI/Windows/ProcessExit.h"
#include "signing/Services/NssInitializer.h"
#include "signing/Services/PdfSignerService.h"
#include "signing/Services/UsbTokenService.h"
#include "signing/tests/fixtures/SigningFixture.h"

namespace Velloran::Gui::Testing {

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // zero timeout.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

std::vector<QMessageBox*> VisibleMessageBoxes() {
    std::vector<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            boxes.push_back(box);
        }
    }
    return boxes;
}

QMessageBox* WaitForMessageBox(std::chrono::milliseconds timeout) {
    QMessageBox* found = nullptr;
    WaitUntil(
        [&] {
            const auto boxes = VisibleMessageBoxes();
            found = boxes.empty() ? nullptr : boxes.front();
            return found != nullptr;
        },
        timeout);
    return found;
}

void Acknowledge(QMessageBox* box) {
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
        ok->click();
    } else {
        box->close();
    }
    QApplication::processEvents();
}

ExitRecorder::ExitRecorder() : _codes(std::make_shared<std::vector<int>>()) {
    // The handler holds its own share of the vector, so it never points into the recorder object.
    ProcessExit::SetHandler([codes = _codes](int code) { codes->push_back(code); });
}

ExitRecorder::~ExitRecorder() {
    ProcessExit::SetHandler({});
}

std::optional<Sign::Security::X509Certificate2> ListedCertificates::GetCertificateByThumbprint(
    std::string_view thumbprint) {
    for (const auto& certificate : _certificates) {
        // The match is exact, including letter case; with duplicates the first listed wins.
        if (certificate.Thumbprint() == thumbprint) {
            return certificate;
        }
    }
    return std::nullopt;
}

void InitializeFixtureNss() {
    auto& fixture = Sign::Testing::SigningFixture::Shared();
    Sign::Services::NssInitializer::Initialize(fixture.NssDb());
}

std::shared_ptr<Sign::Testing::ScriptedPinPrompt> UseFixtureServices() {
    InitializeFixtureNss();
    auto& fixture = Sign::Testing::SigningFixture::Shared();
    // The signer and the caller share this prompt, so a test can still script it after the
    // services are installed.
    auto prompt = std::make_shared<Sign::Testing::ScriptedPinPrompt>();
    SignManager::SetServices(std::make_shared<Sign::Services::UsbTokenService>(fixture.NssDb()),
                             std::make_shared<Sign::Services::PdfSignerService>(prompt));
    return prompt;
}

void CloseAllWindows() {
    // Waiting windows are told first that they may close, before any widget is hidden or deleted
    // below.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* waiting = qobject_cast<WaitingWindow*>(widget)) {
            waiting->SetCloseAllowed(true);
        }
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Widgets with a parent are skipped because the parent deletes them.
        if (!widget->parentWidget()) {
            widget->hide();
            widget->deleteLater();
        }
    }
    QApplication::processEvents();
    // processEvents leaves deferred deletions pending, so they are delivered explicitly; otherwise
    // the widgets would outlive this call.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace Velloran::Gui::Testing
