#pragma once
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "Velloran.GUI/Windows/CertificateSelectionWindow.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace Ui {
class MainWindow;
}

namespace Velloran {
class ZoomImageView;
}

namespace Velloran::Gui {

// The first window: one page of the input PDF at a time, page turning, zoom, and the
// signature rectangle dragged with the right mouse button. Next records page and
// rectangle and opens the certificate selection; Cancel or closing ends the process (1).
class MainWindow : public QWidget {
    Q_OBJECT
public:
    // The window for App::InputPath, page 1 rendered, not yet shown. Ends the process (5)
    // after telling the user when the PDF cannot be read, has no pages or is encrypted
    // (returns null then, when the exit is a test's). A failure to render page 1 is thrown.
    static MainWindow* Create();

    MainWindow();
    ~MainWindow() override;

    int TotalPages() const { return _totalPages; }
    bool IsBusy() const { return _isBusy; }
    // The page whose image the view shows now.
    int ShownPage() const { return _shownPage; }
    // The selection window of the last Next, while it exists.
    SelectWindow* CurrentSelectWindow() const { return _selectWindow; }

    // Named controls, for the windows that follow and for tests.
    QPushButton* btnFirstPage() const;
    QPushButton* btnPreviousPage() const;
    QSpinBox* nudCurrentPage() const;
    QLabel* lblTotalPages() const;
    QPushButton* btnZoomOut() const;
    QPushButton* btnZoomIn() const;
    QComboBox* cbZoomLevels() const;
    QPushButton* btnNextPage() const;
    QPushButton* btnLastPage() const;
    ZoomImageView* imageViewPDFPage() const;
    QPushButton* btnCancel() const;
    QPushButton* btnNext() const;

Q_SIGNALS:
    // A page change has been shown (or has failed and been reported); tests wait for it.
    void PageRenderFinished(int page, bool succeeded);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void btnFirstPage_Click();
    void btnPreviousPage_Click();
    void btnNextPage_Click();
    void btnLastPage_Click();
    void nudCurrentPage_ValueChanged(int value);
    void btnZoomOut_Click();
    void btnZoomIn_Click();
    void cbZoomLevels_SelectionChanged(int index);
    void imageViewPDFPage_PropertyChanged(const QString& propertyName);
    void Window_Loaded();
    void btnNext_Click();
    void btnCancel_Click();
    void SelectWindow_Next(SelectWindow* selectWindow, std::optional<QImage> signature);

    void SetPage(int page);
    void ShowRenderedPage(int page, const QImage& bitmap);
    void ShowRenderFailure(int page, const QString& reason);

    std::unique_ptr<Ui::MainWindow> _ui;
    int _totalPages = 0;
    int _shownPage = 1;
    bool _isBusy = false;
    bool _loaded = false;
    // Set for a moment after loading while the fit zoom still follows the window's size.
    std::optional<int> _fitZoomOnLoad;
    static constexpr int SettleMilliseconds = 1000;
    QPointer<SelectWindow> _selectWindow;
};

}  // namespace Velloran::Gui
