// The preview and sign window: what it shows, its zoom, Back, and the sign flow with the
// real signer, the fixture's SoftHSM token and the waiting window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <mutex>

#include "Velloran.GUI/App.h"
#include "Velloran.GUI/SignManager.h"
#include "Velloran.GUI/WaitingWindow.h"
#include "Velloran.GUI/Windows/PreviewWindow.h"
#include "Velloran.GUI/tests/StdoutCapture.h"
#include "Velloran.GUI/tests/windows/WindowTestSupport.h"
#include "common/Utils.h"
#include "imageview/ZoomImageView.h"
#include "signing/Services/PdfSignerService.h"
#include "signing/Services/UsbTokenService.h"
#include "signing/tests/fixtures/SigningFixture.h"
#include "signing/tests/fixtures/TestPdf.h"
#include "tests/support/TestSupport.h"

using namespace Velloran::Gui;
using namespace Velloran::Gui::Testing;
using Velloran::ZoomImageView;
namespace Interfaces = Velloran::Sign::Services::Interfaces;

namespace {

// Holds every signing at its start until released, then lets the real signer do it.
class GatedSigner : public Interfaces::IPdfSignerService {
public:
    // Shares ownership of the real signer, so it lives as long as the gate does.
    explicit GatedSigner(std::shared_ptr<Interfaces::IPdfSignerService> inner)
        : _inner(std::move(inner)) {}
    std::future<void> SignPdfAsync(const Velloran::Sign::Models::SignParams& request,
                                   const Velloran::Sign::Security::X509Certificate2& certificate,
                                   Velloran::CancellationToken token) override {
        // Runs on a thread of its own so the caller, the GUI thread, is not held up by the gate.
        // The arguments are captured by copy because the references may be gone by the time the
        // gate opens, while the gate object itself must outlive the task.
        return std::async(std::launch::async, [this, request, certificate, token] {
            std::unique_lock lock(_mutex);
            _waiting = true;
            _changed.notify_all();
            // The predicate covers a gate opened before this point as well as spurious wake-ups.
            _changed.wait(lock, [&] { return _open; });
            // Released before the real signing, which can take long, so that IsWaiting and Open do
            // not block the GUI thread meanwhile.
            lock.unlock();
            // get waits for the inner signer and rethrows its exception, so a failure or a
            // cancellation reaches the caller through the outer future.
            _inner->SignPdfAsync(request, certificate, token).get();
        });
    }
    // Tells that a signing has reached the gate. The flag is not taken back once the gate opens.
    bool IsWaiting() {
        std::lock_guard lock(_mutex);
        return _waiting;
    }
    // Opens for good: signings that arrive later pass straight through.
    void Open() {
        std::lock_guard lock(_mutex);
        _open = true;
        _changed.notify_all();
    }

private:
    std::shared_ptr<Interfaces::IPdfSignerService> _inner;
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _waiting = false;
    bool _open = false;
};

// Runs body from within QApplication::exec, then leaves the loop.
void RunInsideEventLoop(const std::function<void()>& body) {
    // The zero timer fires once the loop below is running. A failed ASSERT_ inside body returns
    // from body alone, so exit is still reached and the loop ends. Capturing by reference works
    // because exec does not return before that.
    QTimer::singleShot(0, qApp, [&] {
        body();
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
}

QImage WhitePage() {
    QImage page(1240, 1754, QImage::Format_RGB32);  // A4 at 150 dpi: small, quick
    page.fill(Qt::white);
    return page;
}

// Builds the preview directly from a page view, without the windows that normally come before it.
// _source plays the page window's view and supplies image, rectangle and zoom; _owner plays the
// selection window that is shown again on Back.
class PreviewWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        _source->resize(600, 500);
        _source->SetImage(WhitePage());
        _source->SetSelectionRegion(QRectF(300, 400, 400, 150));
    }
    void TearDown() override {
        if (_preview) {
            // Closing while a signing runs would pull the window away from under it. The pointer
            // is tested again inside the loop because the preview may be deleted during the wait.
            WaitUntil([&] { return !_preview || !_preview->IsSigning(); });
        }
        CloseAllWindows();
        // Services, certificate and input path are static, so clear them for the next test.
        SignManager::SetServices(nullptr, nullptr);
        SignManager::Certificate.reset();
        App::InputPath.clear();
    }

    PreviewWindow& Open(std::optional<QImage> signature = std::nullopt) {
        _owner = new QWidget();
        _preview = new PreviewWindow(_owner, _source, std::move(signature));
        _preview->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(_preview));
        return *_preview;
    }

    // The fixture's token certificate chosen and a real two-page PDF to sign.
    void PrepareSigning() {
        // The signing flow needs its temporary directory, the input file and the SignManager
        // fields in place before Sign is clicked. The rectangle repeats the one selected in SetUp.
        Velloran::Utils::PrepareTempDir();
        Velloran::Sign::Testing::WriteTestPdf(_dir / "input.pdf", 2);
        App::InputPath = (_dir / "input.pdf").string();
        SignManager::PageNumber = 1;
        SignManager::SignatureRect = {300, 400, 400, 150};
        auto& fixture = Velloran::Sign::Testing::SigningFixture::Shared();
        Velloran::Sign::Services::UsbTokenService store(fixture.NssDb());
        SignManager::Certificate =
            store.GetCertificateByThumbprint(fixture.Thumbprint("TOKENUSER"));
        ASSERT_TRUE(SignManager::Certificate.has_value());
    }

    // Looks through the top-level widgets until a visible waiting window turns up and returns
    // nullptr when the time runs out. A zero timeout serves to check that there is none.
    WaitingWindow* WaitForWaitingWindow(std::chrono::milliseconds timeout = 20s) {
        WaitingWindow* found = nullptr;
        WaitUntil(
            [&] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    if (auto* w = qobject_cast<WaitingWindow*>(widget); w && w->isVisible()) {
                        found = w;
                    }
                }
                return found != nullptr;
            },
            timeout);
        return found;
    }

    Velloran::Testing::TempDir _dir{"preview"};
    ZoomImageView* _source = new ZoomImageView();  // deleted with the other top-levels
    QWidget* _owner = nullptr;
    // Becomes null when the window is deleted, which lets TearDown and the Back test notice that
    // it is gone.
    QPointer<PreviewWindow> _preview;
    ExitRecorder _exits;
};

}  // namespace

TEST_F(PreviewWindowTest, ShowsTheSourcePageRectangleAndZoom) {
    _source->SetZoom(150);
    QImage signature(200, 80, QImage::Format_ARGB32);
    signature.fill(Qt::red);
    PreviewWindow& window = Open(signature);
    ZoomImageView& view = *window.imageViewSignaturePreview();

    EXPECT_EQ(window.windowTitle(), QStringLiteral("Xem lại trang chứa chữ ký"));
    EXPECT_EQ(window.minimumSize(), QSize(500, 300));
    EXPECT_TRUE(window.windowState().testFlag(Qt::WindowMaximized));
    // Equal cache keys mean that both QImage objects share the same pixel data, so the page was
    // neither rendered again nor copied.
    EXPECT_EQ(view.Image().cacheKey(), _source->Image().cacheKey()) << "the same bitmap";
    EXPECT_EQ(view.SelectionRegion(), _source->SelectionRegion());
    EXPECT_EQ(view.OverlayImage().size(), signature.size());
    EXPECT_EQ(view.Zoom(), 150);
    EXPECT_EQ(window.cbZoomLevels()->currentText(), QStringLiteral("150%"));
    // Dragging with the left button moves the page here and does not draw a new rectangle.
    EXPECT_EQ(view.SelectionMode(), ZoomImageView::SelectionModes::Pan);
    EXPECT_EQ(view.PanWithMouseButtons(),
              ZoomImageView::MouseButtons(ZoomImageView::MouseButton::LeftButton));
    EXPECT_EQ(view.ZoomWithMouseWheelBehaviour(),
              ZoomImageView::MouseWheelZoomBehaviours::ZoomLevelsAltNative);
    EXPECT_EQ(window.btnBack()->text(), QStringLiteral("Quay lại"));
    EXPECT_EQ(window.btnSign()->text(), QStringLiteral("Ký"));
}

TEST_F(PreviewWindowTest, TheZoomListKeepsItsNaturalWidth) {
    PreviewWindow& window = Open();
    window.showNormal();
    window.resize(1400, 700);
    QApplication::processEvents();
    ASSERT_GE(window.width(), 1200);
    EXPECT_EQ(window.cbZoomLevels()->width(), window.cbZoomLevels()->sizeHint().width());
    EXPECT_LT(window.cbZoomLevels()->width(), 250);
}

TEST_F(PreviewWindowTest, AZoomThatIsNoLevelLeavesTheComboWithoutSelection) {
    // An unlisted zoom is taken over as it is and not moved to the nearest level. Zooming in then
    // goes from 37 to the next level, 50.
    _source->SetZoom(37);
    PreviewWindow& window = Open();
    EXPECT_EQ(window.imageViewSignaturePreview()->Zoom(), 37);
    EXPECT_EQ(window.cbZoomLevels()->currentIndex(), -1);
    window.btnZoomIn()->click();
    EXPECT_EQ(window.imageViewSignaturePreview()->Zoom(), 50);
    EXPECT_EQ(window.cbZoomLevels()->currentText(), QStringLiteral("50%"));
    window.cbZoomLevels()->setCurrentIndex(0);
    EXPECT_EQ(window.imageViewSignaturePreview()->Zoom(),
              window.imageViewSignaturePreview()->ZoomLevelToFit());
}

TEST_F(PreviewWindowTest, WithoutSignatureImageOnlyThePageIsVisible) {
    // At 50 % the 1240 x 1754 page measures 620 x 877, still larger than the view's part of it
    // that is compared here. Offset 0 puts the page's corner at the view's corner, so the
    // rectangle lies where the numbers below say.
    _source->SetZoom(50);
    PreviewWindow& window = Open();
    ZoomImageView& view = *window.imageViewSignaturePreview();
    view.SetOffset(QPointF(0, 0));
    const QImage shot = view.viewport()->grab().toImage();
    // The rectangle, 300..700 x 400..550 image pixels, lies at 150..350 x 200..275 at 50 %
    // (plus the centring offset, none here since the page is larger than the view).
    const QRectF onScreen =
        view.GetOffsetRectangle(view.SelectionRegion(), view.GetImageViewPort().topLeft());
    const QPoint inside = onScreen.center().toPoint();
    // Reading a pixel outside the grab would give an invalid colour and a misleading failure.
    ASSERT_TRUE(shot.rect().contains(inside)) << inside.x() << "," << inside.y();
    EXPECT_EQ(shot.pixelColor(inside).rgb(), QColor(Qt::white).rgb())
        << "no fill and no frame over the page";
    // One pixel inside the top left corner is where a frame around the rectangle would show, while
    // the centre tested above would show a fill.
    const QPoint edge = onScreen.topLeft().toPoint() + QPoint(1, 1);
    EXPECT_EQ(shot.pixelColor(edge).rgb(), QColor(Qt::white).rgb());
}

TEST_F(PreviewWindowTest, BackClosesTheWindowAndShowsTheSelectionAgain) {
    PreviewWindow& window = Open();
    // In the real chain the selection window is hidden while the preview is open, so bring about
    // that state first.
    _owner->hide();
    window.btnBack()->click();
    QApplication::processEvents();
    // processEvents does not carry out deferred deletions at this level, so they are sent
    // explicitly. Without this the pointer below would still be set.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(_owner->isVisible());
    EXPECT_TRUE(_preview.isNull());
}

TEST_F(PreviewWindowTest, ASuccessfulSigningPrintsThePathThenTellsTheUserAndEndsWithZero) {
    auto prompt = UseFixtureServices();
    PrepareSigning();
    prompt->Answer(Velloran::Sign::Testing::SigningFixture::Shared().TokenPin());
    PreviewWindow& window = Open();
    StdoutCapture capture(_dir / "stdout");

    window.btnSign()->click();
    EXPECT_FALSE(window.btnSign()->isEnabled()) << "a second click is ignored";
    // Clicking a disabled button does nothing. The single PIN request checked below confirms that
    // no second flow started.
    window.btnSign()->click();

    QMessageBox* box = WaitForMessageBox(60s);
    ASSERT_NE(box, nullptr);
    // Taken while the box is still open, so whatever is in it was printed before the user was
    // told.
    const std::string out = capture.Take();
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Thành công"));
    EXPECT_EQ(box->text(), QStringLiteral("Tệp PDF đã được ký thành công."));
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_EQ(box->parentWidget(), nullptr);
    EXPECT_EQ(box->windowModality(), Qt::NonModal);
    EXPECT_FALSE(window.isVisible());
    EXPECT_NE(WaitForWaitingWindow(), nullptr) << "stays behind the message";
    EXPECT_EQ(prompt->Requests().size(), 1u) << "one flow only";
    // Guards the subtraction below: size is unsigned, and a shorter output would wrap around. The
    // six characters are ".pdf" plus CR and LF.
    ASSERT_GE(out.size(), 6u);
    EXPECT_EQ(out.substr(out.size() - 6), ".pdf\r\n") << "the path is out before the box";
    // With the two line-end characters removed the whole output must name an existing file, so any
    // extra text printed before the path would fail here too.
    EXPECT_TRUE(std::filesystem::is_regular_file(out.substr(0, out.size() - 2)));
    EXPECT_TRUE(_exits.Codes().empty()) << "not before the user closed the box";

    Acknowledge(box);
    ASSERT_TRUE(WaitUntil([&] { return !_exits.Codes().empty(); }));
    EXPECT_EQ(_exits.Codes(), (std::vector<int>{0}));
}

TEST_F(PreviewWindowTest, AFailedSigningShowsWhyThenThePreviewAgain) {
    auto prompt = UseFixtureServices();  // no PIN scripted: the prompt is cancelled
    PrepareSigning();
    PreviewWindow& window = Open();
    StdoutCapture capture(_dir / "stdout");
    // Inside the application's own loop, where Qt quits once the last window has closed:
    // every window of the chain is hidden meanwhile, but the run is not over.
    QSignalSpy lastWindowClosed(qApp, &QGuiApplication::lastWindowClosed);
    RunInsideEventLoop([&] {
        window.btnSign()->click();
        QMessageBox* box = WaitForMessageBox(60s);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Lỗi"));
        EXPECT_TRUE(box->text().startsWith(QStringLiteral("Ký số thất bại:\r\n")))
            << box->text().toStdString();
        EXPECT_GT(box->text().size(), QStringLiteral("Ký số thất bại:\r\n").size());
        EXPECT_EQ(box->icon(), QMessageBox::Critical);
        EXPECT_EQ(box->parentWidget(), nullptr);
        EXPECT_EQ(WaitForWaitingWindow(std::chrono::milliseconds(0)), nullptr)
            << "the waiting window closed before the box";
        EXPECT_FALSE(window.isVisible()) << "the preview returns only after the box";

        Acknowledge(box);
        // The preview comes back after the box is closed, not at the same instant, so wait until
        // it is visible and the flow has ended before leaving the loop.
        ASSERT_TRUE(WaitUntil([&] { return window.isVisible() && !window.IsSigning(); }));
    });
    EXPECT_EQ(capture.Take(), "") << "no output line";
    EXPECT_EQ(lastWindowClosed.count(), 0) << "the application would have quit with code 0";
    EXPECT_TRUE(window.btnSign()->isEnabled()) << "the user may sign again";
    EXPECT_TRUE(_exits.Codes().empty());
    EXPECT_TRUE(VisibleMessageBoxes().empty());
}

TEST_F(PreviewWindowTest, CancellingBeforeTheSignatureIsMadeReportsTheCancellation) {
    UseFixtureServices();
    auto& fixture = Velloran::Sign::Testing::SigningFixture::Shared();
    auto prompt = std::make_shared<Velloran::Sign::Testing::ScriptedPinPrompt>();
    prompt->Answer(fixture.TokenPin());
    // The gate wraps the real signer, and this prompt belongs to that signer. The services
    // installed by UseFixtureServices are replaced below, so the requests counted at the end are
    // those of this prompt.
    auto gate = std::make_shared<GatedSigner>(
        std::make_shared<Velloran::Sign::Services::PdfSignerService>(prompt));
    SignManager::SetServices(
        std::make_shared<Velloran::Sign::Services::UsbTokenService>(fixture.NssDb()), gate);
    PrepareSigning();
    PreviewWindow& window = Open();

    window.btnSign()->click();
    WaitingWindow* waiting = WaitForWaitingWindow();
    ASSERT_NE(waiting, nullptr);
    // Wait until the signing thread stands at the gate. Cancelling earlier might hit the flow
    // before the signer was called at all and test something else.
    ASSERT_TRUE(WaitUntil([&] { return gate->IsWaiting(); }));
    waiting->btnCancel()->click();
    ASSERT_NE(waiting->ConfirmationBox(), nullptr);
    // Cancel asks for confirmation first; the signing is not cancelled until Yes is clicked.
    waiting->ConfirmationBox()->button(QMessageBox::Yes)->click();
    QApplication::processEvents();
    // Must come after the confirmation has been processed. Opened earlier, the signer could finish
    // before the cancellation reached it.
    gate->Open();

    QMessageBox* box = WaitForMessageBox(60s);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Lỗi"));
    EXPECT_EQ(box->text(), QStringLiteral("Ký số thất bại:\r\nThao tác ký đã bị hủy."));
    Acknowledge(box);
    ASSERT_TRUE(WaitUntil([&] { return window.isVisible() && !window.IsSigning(); }));
    // The prompt had the right PIN ready, so an empty list shows that the signer stopped before
    // asking for it and not that the PIN failed.
    EXPECT_TRUE(prompt->Requests().empty()) << "stopped before the key was used";
    EXPECT_TRUE(_exits.Codes().empty());
}
