#include "Velloran.GUI/Windows/MainWindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPushButton>
#include <QSpinBox>
#include <QThreadPool>
#include <QTimer>

#include "Velloran.GUI/App.h"
#include "Velloran.GUI/ExitCodes.h"
#include "Velloran.GUI/InvalidOperationException.h"
#include "Velloran.GUI/SignManager.h"
#include "Velloran.GUI/SignatureBitmap.h"
#include "Velloran.GUI/StandardOutput.h"
#include "Velloran.GUI/Utilities.h"
#include "Velloran.GUI/Windows/CertificateSelectionWindow.h"
#include "Velloran.GUI/Windows/MessageBoxes.h"
#include "Velloran.GUI/Windows/PageZoom.h"
#include "Velloran.GUI/Windows/PdfPageCount.h"
#include "Velloran.GUI/Windows/PreviewWindow.h"
#include "Velloran.GUI/Windows/ProcessExit.h"
#include "Velloran.GUI/Windows/WindowPlacement.h"
#include "imageview/ZoomImageView.h"
#include "ui_MainWindow.h"

namespace Velloran::Gui {
namespace {
Q_LOGGING_CATEGORY(lcMain, "velloran.gui.main")

// Why an encrypted document cannot be signed, shown before any window opens.
QString CannotSignEncryptedText(bool needsPassword) {
    return needsPassword ? QStringLiteral(
                               "Không thể ký tệp PDF này: tệp được bảo vệ bằng mật khẩu mở. "
                               "Vui lòng dùng bản PDF không đặt mật khẩu.")
                         : QStringLiteral(
                               "Không thể ký tệp PDF này: tệp đã được mã hoá (có mật khẩu "
                               "hạn chế quyền). Vui lòng dùng bản PDF không mã hoá.");
}

// The PDF library cannot read the document; detail is its own account of why.
QString CannotReadText(const QString& detail) {
    return QStringLiteral(
               "Không thể đọc tệp PDF này: tệp bị hỏng, chưa được tải về đầy đủ hoặc không "
               "phải là tệp PDF. Vui lòng lấy lại bản gốc của tệp.\n\nChi tiết: ") +
           detail;
}

// A document the signer cannot use ends the run as an unreadable file does: the user reads
// why, the starter gets the line and the code of an invalid file.
void RefuseDocument(const QString& text) {
    MessageBoxes::ShowAndWait(QMessageBox::Critical, QStringLiteral("Lỗi"), text);
    StandardOutput::WriteLine(InvalidFileMessage);
    ProcessExit::Exit(ExitCodeInvalidFile);
}

}  // namespace

MainWindow* MainWindow::Create() {
    auto window = std::make_unique<MainWindow>();
    PdfDocumentFacts facts;
    try {
        facts = ReadPdfDocumentFacts(App::InputPath);
    } catch (const PdfReadException& failure) {
        RefuseDocument(CannotReadText(QString::fromStdString(failure.what())));
        return nullptr;
    }
    if (facts.Encrypted) {
        // The signer cannot write into an encrypted file: say so now, not after the PIN.
        RefuseDocument(CannotSignEncryptedText(facts.NeedsPassword));
        return nullptr;
    }
    const int totalPages = facts.PageCount;
    if (totalPages < 1) {
        // Nothing is shown yet, so the box has no owner; the run ends once it is closed.
        MessageBoxes::ShowAndWait(QMessageBox::Critical, QStringLiteral("Lỗi"),
                                  QStringLiteral("Tệp PDF không chứa bất kỳ trang nào."));
        ProcessExit::Exit(ExitCodeInvalidFile);
        return nullptr;
    }
    window->_totalPages = totalPages;
    // Page 1 is rendered here, before the window shows: its failure ends the run.
    window->_ui->imageViewPDFPage->SetImage(Utilities::RenderPdfPageToBitmap(App::InputPath, 1));
    window->_shownPage = 1;
    window->_ui->lblTotalPages->setText(QStringLiteral("/ ") + QString::number(totalPages));
    window->_ui->nudCurrentPage->setMaximum(totalPages);
    return window.release();
}

MainWindow::MainWindow() : QWidget(nullptr, Qt::Window), _ui(std::make_unique<Ui::MainWindow>()) {
    _ui->setupUi(this);
    // This and the next call run before the connections below, so changes they make to the zoom
    // box or the view do not reach this window's handlers.
    PageZoom::Install(*_ui->imageViewPDFPage, *_ui->cbZoomLevels);
    PrepareMaximized(*this);

    connect(_ui->btnFirstPage, &QPushButton::clicked, this, &MainWindow::btnFirstPage_Click);
    connect(_ui->btnPreviousPage, &QPushButton::clicked, this, &MainWindow::btnPreviousPage_Click);
    connect(_ui->btnNextPage, &QPushButton::clicked, this, &MainWindow::btnNextPage_Click);
    connect(_ui->btnLastPage, &QPushButton::clicked, this, &MainWindow::btnLastPage_Click);
    connect(_ui->nudCurrentPage, &QSpinBox::valueChanged, this,
            &MainWindow::nudCurrentPage_ValueChanged);
    connect(_ui->btnZoomOut, &QPushButton::clicked, this, &MainWindow::btnZoomOut_Click);
    connect(_ui->btnZoomIn, &QPushButton::clicked, this, &MainWindow::btnZoomIn_Click);
    connect(_ui->cbZoomLevels, &QComboBox::currentIndexChanged, this,
            &MainWindow::cbZoomLevels_SelectionChanged);
    connect(_ui->imageViewPDFPage, &ZoomImageView::PropertyChanged, this,
            &MainWindow::imageViewPDFPage_PropertyChanged);
    connect(_ui->btnNext, &QPushButton::clicked, this, &MainWindow::btnNext_Click);
    connect(_ui->btnCancel, &QPushButton::clicked, this, &MainWindow::btnCancel_Click);
}

MainWindow::~MainWindow() = default;

QPushButton* MainWindow::btnFirstPage() const {
    return _ui->btnFirstPage;
}
QPushButton* MainWindow::btnPreviousPage() const {
    return _ui->btnPreviousPage;
}
QSpinBox* MainWindow::nudCurrentPage() const {
    return _ui->nudCurrentPage;
}
QLabel* MainWindow::lblTotalPages() const {
    return _ui->lblTotalPages;
}
QPushButton* MainWindow::btnZoomOut() const {
    return _ui->btnZoomOut;
}
QPushButton* MainWindow::btnZoomIn() const {
    return _ui->btnZoomIn;
}
QComboBox* MainWindow::cbZoomLevels() const {
    return _ui->cbZoomLevels;
}
QPushButton* MainWindow::btnNextPage() const {
    return _ui->btnNextPage;
}
QPushButton* MainWindow::btnLastPage() const {
    return _ui->btnLastPage;
}
ZoomImageView* MainWindow::imageViewPDFPage() const {
    return _ui->imageViewPDFPage;
}
QPushButton* MainWindow::btnCancel() const {
    return _ui->btnCancel;
}
QPushButton* MainWindow::btnNext() const {
    return _ui->btnNext;
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window is shown again whenever the user comes back from certificate selection; the flag
    // keeps the zoom from being reset then.
    if (!_loaded) {
        _loaded = true;
        // Once laid out at its shown size.
        QTimer::singleShot(0, this, &MainWindow::Window_Loaded);
    }
}

void MainWindow::Window_Loaded() {
    _ui->cbZoomLevels->setCurrentIndex(PageZoom::FitItemIndex);
    // Set directly as well, because the combo box reports no change when it already stands on the
    // fit item.
    _ui->imageViewPDFPage->SetZoom(_ui->imageViewPDFPage->ZoomLevelToFit());
    PageZoom::ShowZoom(*_ui->imageViewPDFPage, *_ui->cbZoomLevels);
    BringToFrontOnce(*this);
    // The window manager maximises the window once it is mapped, so its final size may
    // come a moment later; until then the fit follows it, unless the user zoomed already.
    _fitZoomOnLoad = _ui->imageViewPDFPage->Zoom();
    // Ends the settling phase: from then on resizing the window leaves the zoom alone.
    QTimer::singleShot(SettleMilliseconds, this, [this] { _fitZoomOnLoad.reset(); });
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (_fitZoomOnLoad) {
        // Deferred so that the fit is measured after the layout has taken the new size.
        QTimer::singleShot(0, this, [this] {
            ZoomImageView& view = *_ui->imageViewPDFPage;
            // Tested again because the settling timer may have cleared the value since the event.
            // An unchanged zoom means that nobody zoomed. Example: 0.4 is recorded and still set,
            // so the view is refitted to, say, 0.7 and that is recorded; if the user then picks
            // 1.0, the next resize finds 1.0 against 0.7 and changes nothing.
            if (_fitZoomOnLoad && view.Zoom() == *_fitZoomOnLoad) {
                view.SetZoom(view.ZoomLevelToFit());
                _fitZoomOnLoad = view.Zoom();
                PageZoom::ShowZoom(view, *_ui->cbZoomLevels);
            }
        });
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing from the title bar ends the run with the same exit code as Cancel.
    ProcessExit::Exit(ExitCodeCancelled);
    event->ignore();  // only reached when a test keeps the process
}

void MainWindow::btnCancel_Click() {
    ProcessExit::Exit(ExitCodeCancelled);
}

// --- pages ------------------------------------------------------------------------------

void MainWindow::SetPage(int page) {
    _ui->nudCurrentPage->setValue(page);  // runs the change handler when it differs
}

void MainWindow::btnFirstPage_Click() {
    if (!_isBusy) {
        // On page 1 already, the spin box emits no change and nothing is rendered again.
        SetPage(1);
    }
}

void MainWindow::btnPreviousPage_Click() {
    const int value = _ui->nudCurrentPage->value();
    // The limits are checked here, so a click on the first page, or on the last in
    // btnNextPage_Click, does nothing.
    if (!_isBusy && value > 1) {
        SetPage(value - 1);
    }
}

void MainWindow::btnNextPage_Click() {
    const int value = _ui->nudCurrentPage->value();
    if (!_isBusy && value < _totalPages) {
        SetPage(value + 1);
    }
}

void MainWindow::btnLastPage_Click() {
    if (!_isBusy) {
        SetPage(_totalPages);
    }
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
    // Presses no control took: the mouse's back and forward buttons turn pages.
    if (event->buttons().testFlag(Qt::BackButton)) {
        btnPreviousPage_Click();
        event->accept();
    } else if (event->buttons().testFlag(Qt::ForwardButton)) {
        btnNextPage_Click();
        event->accept();
    } else {
        QWidget::mousePressEvent(event);
    }
}

// Starts the render of a page and returns at once; ShowRenderedPage or ShowRenderFailure finishes
// the change. Both must clear _isBusy and enable the spin box again, or page turning stays locked.
void MainWindow::nudCurrentPage_ValueChanged(int value) {
    if (_isBusy) {
        return;
    }
    _isBusy = true;
    _ui->nudCurrentPage->setEnabled(false);
    const int page = value;
    // Copied here so that the pool thread reads neither the shared setting nor a widget.
    const std::string path = App::InputPath;
    // The window may be gone before the render ends. The worker just carries this pointer along;
    // it is tested and used on the UI thread alone.
    QPointer<MainWindow> self(this);
    // Rendering at 300 dpi takes long enough to freeze the window: a pool thread does it and
    // hands the bitmap to the UI thread.
    QThreadPool::globalInstance()->start([self, page, path] {
        QImage bitmap;
        QString failure;
        try {
            bitmap = Utilities::RenderPdfPageToBitmap(path, page);
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QStringLiteral("Lỗi không xác định.");
        }
        // The failure text doubles as the success flag. This also catches an exception with an
        // empty what(): the bitmap is then still null, so the failure gets a text and is not taken
        // for a success.
        if (failure.isEmpty() && bitmap.isNull()) {
            failure = QStringLiteral("Trang không có nội dung hiển thị được.");
        }
        // The application object is the context, not the window, which could be destroyed while
        // this thread is making the call.
        QMetaObject::invokeMethod(
            qApp,
            [self, page, bitmap = std::move(bitmap), failure] {
                if (!self) {
                    return;
                }
                if (failure.isEmpty()) {
                    self->ShowRenderedPage(page, bitmap);
                } else {
                    self->ShowRenderFailure(page, failure);
                }
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::ShowRenderedPage(int page, const QImage& bitmap) {
    // The selection stays where it was, in image pixels; the previous page's bitmap goes
    // with this assignment.
    _ui->imageViewPDFPage->SetImage(bitmap);
    _shownPage = page;
    // Unlocked before the signal, so a listener can ask for the next page straight away.
    _isBusy = false;
    _ui->nudCurrentPage->setEnabled(true);
    Q_EMIT PageRenderFinished(page, true);
}

void MainWindow::ShowRenderFailure(int page, const QString& reason) {
    // The previous page stays on screen, and the box goes back to it, so what Next records
    // is what the user sees.
    {
        // Example: page 3 is shown and page 4 fails. The box goes back to 3 without telling its
        // listeners, and page 3, still in the view, is not rendered a second time.
        const QSignalBlocker quiet(_ui->nudCurrentPage);
        _ui->nudCurrentPage->setValue(_shownPage);
    }
    // Released before the message, so the user can try another page even if the box is still open.
    _isBusy = false;
    _ui->nudCurrentPage->setEnabled(true);
    MessageBoxes::ShowOwned(
        this, QMessageBox::Critical, QStringLiteral("Lỗi"),
        QStringLiteral("Không thể hiển thị trang %1:").arg(page) + QStringLiteral("\r\n") + reason);
    Q_EMIT PageRenderFinished(page, false);
}

// --- zoom -------------------------------------------------------------------------------

void MainWindow::btnZoomIn_Click() {
    PageZoom::Step(*_ui->imageViewPDFPage, true);
}

void MainWindow::btnZoomOut_Click() {
    PageZoom::Step(*_ui->imageViewPDFPage, false);
}

void MainWindow::cbZoomLevels_SelectionChanged(int) {
    PageZoom::ApplySelection(*_ui->imageViewPDFPage, *_ui->cbZoomLevels);
}

void MainWindow::imageViewPDFPage_PropertyChanged(const QString& propertyName) {
    // The other half of the link between view and box: cbZoomLevels_SelectionChanged carries a
    // choice to the view, and this carries the view's zoom to the box. Other properties are
    // ignored.
    if (propertyName == QLatin1String("ZoomFactor")) {
        PageZoom::ShowZoom(*_ui->imageViewPDFPage, *_ui->cbZoomLevels);
    }
}

// --- next -------------------------------------------------------------------------------

void MainWindow::btnNext_Click() {
    // Nothing is hidden until every step that can fail has passed. Page and rectangle are written
    // on each press, so a second attempt replaces what the first one left.
    ZoomImageView& view = *_ui->imageViewPDFPage;
    if (!view.HaveSelection()) {
        MessageBoxes::ShowOwned(this, QMessageBox::Warning, QStringLiteral("Thiếu dữ liệu"),
                                QStringLiteral("Vui lòng chọn vị trí ký trên trang PDF."));
        return;
    }
    // The page whose image carries the rectangle; while a page change renders, that is still
    // the previous page.
    SignManager::PageNumber = _shownPage;
    const QRectF region = view.SelectionRegion();
    // In pixels of the page image, not of the screen, so zooming does not change it. At 300 dpi a
    // width of 600 is two inches on the page.
    SignManager::SignatureRect = {region.x(), region.y(), region.width(), region.height()};

    std::optional<QImage> signature;
    if (!App::SignatureImagePath.empty()) {
        // Through the signer's own decoder: the preview shows exactly what will be signed.
        signature = SignatureBitmap::Load(App::SignatureImagePath);
        // Not fatal: the empty optional travels on to the preview just as if no image had been
        // given.
        if (!signature) {
            qCWarning(lcMain) << "The signature image is not one the signer accepts; signing"
                                 " without it:"
                              << QString::fromStdString(App::SignatureImagePath);
        }
    }

    SelectWindow* selectWindow = nullptr;
    try {
        // Built while this window is still visible, because the constructor throws when there is
        // no certificate. The user then stays here with the marked rectangle, can plug in the
        // token and press Next again.
        selectWindow = new SelectWindow(this, QStringLiteral("Chọn chứng thư số"),
                                        QStringLiteral("Vui lòng chọn chứng thư số để ký PDF."));
    } catch (const InvalidOperationException&) {
        MessageBoxes::ShowOwned(this, QMessageBox::Critical, QStringLiteral("Lỗi"),
                                QStringLiteral("Không tìm thấy chứng thư số nào trên hệ thống. "
                                               "Vui lòng cắm thiết bị USB Token và thử lại."));
        return;
    }
    _selectWindow = selectWindow;
    hide();
    // The image is captured by value and copied for each Next, so the user can go back and confirm
    // another certificate without losing it. The connection ends with either window.
    connect(selectWindow, &SelectWindow::Next, this,
            [this, selectWindow, signature] { SelectWindow_Next(selectWindow, signature); });
    selectWindow->show();
}

// Runs inside SelectWindow's Next signal, while that window is still visible. The certificate is
// stored before the preview is built, so the preview's constructor can already rely on it.
void MainWindow::SelectWindow_Next(SelectWindow* selectWindow, std::optional<QImage> signature) {
    if (const auto certificate = selectWindow->SelectedCertificate()) {
        SignManager::Certificate = *certificate;
    }
    // The preview is given this window's image view itself, so this window must outlive it; it is
    // hidden, not closed.
    auto* preview = new PreviewWindow(selectWindow, _ui->imageViewPDFPage, std::move(signature));
    preview->show();
}

}  // namespace Velloran::Gui
