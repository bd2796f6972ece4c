#pragma once
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "Velloran.GUI/WaitingWindow.h"
#include "common/Cancellation.h"

class QComboBox;
class QPushButton;

namespace Ui {
class PreviewWindow;
}

namespace Velloran {
class ZoomImageView;
}

namespace Velloran::Gui {

// The third window: the chosen page with the signature image inside the rectangle, zoom
// and pan, Back to the certificate choice, and Ký, which runs one sign flow on a worker
// thread: waiting window, sign driver, then success (exit 0) or the reason and the preview
// again.
class PreviewWindow : public QWidget {
    Q_OBJECT
public:
    explicit PreviewWindow(QWidget* parent = nullptr);
    // Shows what source shows (same bitmap, selection), with signature inside the selection,
    // at source's zoom. owner is shown again when this window closes.
    PreviewWindow(QWidget* owner, const ZoomImageView* source, std::optional<QImage> signature);
    ~PreviewWindow() override;

    // A sign flow is running (Ký is disabled meanwhile).
    bool IsSigning() const { return _signing; }
    // The waiting window of the running flow, if any.
    WaitingWindow* CurrentWaitingWindow() const { return _waitingWindow; }

    QPushButton* btnZoomOut() const;
    QPushButton* btnZoomIn() const;
    QComboBox* cbZoomLevels() const;
    ZoomImageView* imageViewSignaturePreview() const;
    QPushButton* btnBack() const;
    QPushButton* btnSign() const;

Q_SIGNALS:
    // A sign flow has ended without ending the process (tests wait for it).
    void SignFlowFinished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct SignFlow;

    void btnZoomOut_Click();
    void btnZoomIn_Click();
    void cbZoomLevels_SelectionChanged(int index);
    void imageViewSignaturePreview_PropertyChanged(const QString& propertyName);
    void btnSign_Click();

    // The flow's steps; RunSignFlow and SignAsync run on a worker thread.
    static void RunSignFlow(QPointer<PreviewWindow> self, std::shared_ptr<SignFlow> flow);
    static bool SignAsync(QPointer<PreviewWindow> self, const std::shared_ptr<SignFlow>& flow);
    static void CloseWaitingWindow(const std::shared_ptr<SignFlow>& flow);
    static void ShowPreviewAgain(const QPointer<PreviewWindow>& self);

    std::unique_ptr<Ui::PreviewWindow> _ui;
    QPointer<QWidget> _owner;
    bool _signing = false;
    QPointer<WaitingWindow> _waitingWindow;
};

}  // namespace Velloran::Gui
