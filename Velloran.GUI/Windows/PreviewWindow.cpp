/*
 * Shows the page with its signature overlay and drives one signing run at a time between the UI
 * thread and a pool thread. The view and the zoom combo keep each other current through PageZoom,
 * which both change handlers call. A click on btnSign starts RunSignFlow on the pool; it puts up
 * the waiting window, blocks in SignAsync, then reports success, failure or cancellation. Widgets
 * are touched only in steps handed to UiThread, and the steps share a SignFlow. A final posted
 * step makes the window ready for another run.
 */
#include "Velloran.GUI/Windows/PreviewWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QPushButton>
#include <QThreadPool>

#include "Velloran.GUI/ExitCodes.h"
#include "Velloran.GUI/SignManager.h"
#include "Velloran.GUI/UiThread.h"
#include "Velloran.GUI/UnhandledFailure.h"
#include "Velloran.GUI/WaitingWindow.h"
#include "Velloran.GUI/Windows/MessageBoxes.h"
#include "Velloran.GUI/Windows/PageZoom.h"
#include "Velloran.GUI/Windows/ProcessExit.h"
#include "Velloran.GUI/Windows/WindowPlacement.h"
#include "imageview/ZoomImageView.h"
#include "ui_PreviewWindow.h"

namespace Velloran::Gui {

// State of one click on Ký, shared by that flow's steps only. The waiting window is touched
// on the UI thread only.
struct PreviewWindow::SignFlow {
    CancellationSource Cancellation;
    // Tracks the window without owning it: the window deletes itself on closing, and this pointer
    // then reads null.
    QPointer<WaitingWindow> Waiting;
};

// Qt::Window keeps this a separate top-level window even with a parent, which still destroys it
// along with itself. Since closing deletes the object, it has to be created with new.
PreviewWindow::PreviewWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), _ui(std::make_unique<Ui::PreviewWindow>()) {
    _ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    PageZoom::Install(*_ui->imageViewSignaturePreview, *_ui->cbZoomLevels);
    PrepareMaximized(*this);

    connect(_ui->btnZoomOut, &QPushButton::clicked, this, &PreviewWindow::btnZoomOut_Click);
    connect(_ui->btnZoomIn, &QPushButton::clicked, this, &PreviewWindow::btnZoomIn_Click);
    connect(_ui->cbZoomLevels, &QComboBox::currentIndexChanged, this,
            &PreviewWindow::cbZoomLevels_SelectionChanged);
    connect(_ui->imageViewSignaturePreview, &ZoomImageView::PropertyChanged, this,
            &PreviewWindow::imageViewSignaturePreview_PropertyChanged);
    connect(_ui->btnBack, &QPushButton::clicked, this, &QWidget::close);
    connect(_ui->btnSign, &QPushButton::clicked, this, &PreviewWindow::btnSign_Click);
}

// Delegating first means the zoom signals are already connected when the body below changes the
// combo and the view.
PreviewWindow::PreviewWindow(QWidget* owner, const ZoomImageView* source,
                             std::optional<QImage> signature)
    : PreviewWindow(owner) {
    _owner = owner;
    ZoomImageView& view = *_ui->imageViewSignaturePreview;
    if (source) {
        view.SetImage(source->Image());  // the same bitmap, already at 300 dpi
        view.SetSelectionRegion(source->SelectionRegion());
    }
    view.SetOverlayImage(signature ? *signature : QImage());
    // Selecting item 8 runs the selection handler, so the view goes to 100% and keeps that when
    // there is no source.
    _ui->cbZoomLevels->setCurrentIndex(PageZoom::ActualSizeItemIndex);
    if (source) {
        view.SetZoom(source->Zoom());
    }
    // Brings the combo to the final zoom: at 137%, which is no item, the index becomes -1 and
    // "137%" appears as the placeholder.
    PageZoom::ShowZoom(view, *_ui->cbZoomLevels);
}

PreviewWindow::~PreviewWindow() = default;

QPushButton* PreviewWindow::btnZoomOut() const {
    return _ui->btnZoomOut;
}
QPushButton* PreviewWindow::btnZoomIn() const {
    return _ui->btnZoomIn;
}
QComboBox* PreviewWindow::cbZoomLevels() const {
    return _ui->cbZoomLevels;
}
ZoomImageView* PreviewWindow::imageViewSignaturePreview() const {
    return _ui->imageViewSignaturePreview;
}
QPushButton* PreviewWindow::btnBack() const {
    return _ui->btnBack;
}
QPushButton* PreviewWindow::btnSign() const {
    return _ui->btnSign;
}

// The owner reappears before the close is accepted, so the user is not left without a window; an
// owner already destroyed is skipped.
void PreviewWindow::closeEvent(QCloseEvent* event) {
    if (_owner) {
        _owner->show();
    }
    event->accept();
}

void PreviewWindow::btnZoomOut_Click() {
    PageZoom::Step(*_ui->imageViewSignaturePreview, false);
}

void PreviewWindow::btnZoomIn_Click() {
    PageZoom::Step(*_ui->imageViewSignaturePreview, true);
}

// Also runs when ShowZoom moves the index. That does not loop: -1 is ignored by ApplySelection,
// and an item such as "150%" only sets the zoom the view already has.
void PreviewWindow::cbZoomLevels_SelectionChanged(int) {
    PageZoom::ApplySelection(*_ui->imageViewSignaturePreview, *_ui->cbZoomLevels);
}

void PreviewWindow::imageViewSignaturePreview_PropertyChanged(const QString& propertyName) {
    if (propertyName == QLatin1String("ZoomFactor")) {
        PageZoom::ShowZoom(*_ui->imageViewSignaturePreview, *_ui->cbZoomLevels);
    }
}

// --- the sign flow ----------------------------------------------------------------------

void PreviewWindow::btnSign_Click() {
    if (_signing) {
        return;  // one flow at a time
    }
    // Set here on the UI thread and cleared in a step posted to that thread, so the flag needs no
    // lock.
    _signing = true;
    _ui->btnSign->setEnabled(false);
    auto flow = std::make_shared<SignFlow>();
    // The window may be deleted while the worker runs, so the worker carries a QPointer and tests
    // it inside UI-thread steps, where the window cannot vanish between test and use.
    QPointer<PreviewWindow> self(this);
    QThreadPool::globalInstance()->start([self, flow] { RunSignFlow(self, flow); });
}

// Each outcome has its own branch: an unexpected exception, success, or false for a failure
// already reported and for a cancellation. The outer catch covers the window steps themselves,
// since an exception leaving a pool task has no caller to handle it.
void PreviewWindow::RunSignFlow(QPointer<PreviewWindow> self, std::shared_ptr<SignFlow> flow) {
    try {
        UiThread::Invoke([&] {
            auto* waiting = new WaitingWindow();
            waiting->setAttribute(Qt::WA_DeleteOnClose);
            // The only visible window while signing; its closing is no end of the run.
            waiting->setAttribute(Qt::WA_QuitOnClose, false);
            flow->Waiting = waiting;
            // Only a request on the flow's source: safe from any thread.
            connect(waiting, &WaitingWindow::CancelRequested, waiting,
                    [flow] { flow->Cancellation.Cancel(); });
            if (self) {
                self->_waitingWindow = waiting;
                self->hide();
            }
            waiting->show();
        });

        bool ok = false;
        // Held until after the inner try, so that the waiting window can be closed before the
        // message box blocks this thread.
        std::exception_ptr unexpected;
        try {
            ok = SignAsync(self, flow);
        } catch (const OperationCanceledException&) {
            // Cancelling is the user's own choice: it goes to the last branch, which returns to
            // the preview without a message.
            ok = false;
        } catch (...) {
            unexpected = std::current_exception();
        }

        if (unexpected) {
            UiThread::Invoke([&] { CloseWaitingWindow(flow); });
            MessageBoxes::ShowFromWorkerAndWait(
                QMessageBox::Critical, QStringLiteral("Lỗi"),
                QStringLiteral("Đã xảy ra lỗi trong quá trình ký:\r\n") +
                    QString::fromStdString(
                        UnhandledFailure::Describe(unexpected, UnhandledFailure::CurrentStack())));
            UiThread::Invoke([&] { ShowPreviewAgain(self); });
        } else if (ok) {
            // The output line is already on standard output.
            MessageBoxes::ShowFromWorkerAndWait(QMessageBox::Information,
                                                QStringLiteral("Thành công"),
                                                QStringLiteral("Tệp PDF đã được ký thành công."));
            UiThread::Invoke([] { ProcessExit::Exit(ExitCodeSigned); });
        } else {
            // Needed for cancellation, where nothing has closed the waiting window yet. After a
            // reported failure SignAsync has already done both steps.
            UiThread::Invoke([&] {
                CloseWaitingWindow(flow);
                ShowPreviewAgain(self);
            });
        }
    } catch (...) {
        // A window step itself failed: nothing else would ever report it.
        UnhandledFailure::Report(std::current_exception());
    }
    // Posted rather than invoked, so self is captured by value: this function may have returned by
    // the time the step runs.
    UiThread::Post([self] {
        if (self) {
            self->_signing = false;
            self->_waitingWindow = nullptr;
            self->_ui->btnSign->setEnabled(true);
            Q_EMIT self->SignFlowFinished();
        }
    });
}

bool PreviewWindow::SignAsync(QPointer<PreviewWindow> self, const std::shared_ptr<SignFlow>& flow) {
    // get() holds the pool thread until the result is there; exceptions from it pass to
    // RunSignFlow, which tells cancellation from real errors.
    const Sign::Models::SignResult result =
        SignManager::SignAsync(flow->Cancellation.Token()).get();
    if (!result.IsSuccess) {
        UiThread::Invoke([&] { CloseWaitingWindow(flow); });
        MessageBoxes::ShowFromWorkerAndWait(
            QMessageBox::Critical, QStringLiteral("Lỗi"),
            QStringLiteral("Ký số thất bại:\r\n") +
                QString::fromStdString(result.ResultMessage.value_or(std::string())));
        UiThread::Invoke([&] { ShowPreviewAgain(self); });
    }
    return result.IsSuccess;
}

// UI thread only. A second call in the same flow finds a null pointer once the window has been
// deleted.
void PreviewWindow::CloseWaitingWindow(const std::shared_ptr<SignFlow>& flow) {
    if (WaitingWindow* waiting = flow->Waiting) {
        waiting->SetCloseAllowed(true);
        waiting->close();
    }
}

void PreviewWindow::ShowPreviewAgain(const QPointer<PreviewWindow>& self) {
    if (self) {
        self->show();
    }
}

}  // namespace Velloran::Gui
