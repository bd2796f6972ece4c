// The page window: start-up, page turning and its lock, zoom, Next and Cancel.
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "Velloran.GUI/App.h"
#include "Velloran.GUI/SignManager.h"
#include "Velloran.GUI/Windows/CertificateSelectionWindow.h"
#include "Velloran.GUI/Windows/MainWindow.h"
#include "Velloran.GUI/Windows/PreviewWindow.h"
#include "Velloran.GUI/tests/SignState.h"
#include "Velloran.GUI/tests/TestPdf.h"
#include "Velloran.GUI/tests/windows/WindowTestSupport.h"
#include "imageview/ZoomImageView.h"
#include "signing/Pdf/SignatureImage.h"
#include "signing/tests/fixtures/DamagedPdf.h"
#include "signing/tests/fixtures/SigningFixture.h"
#include "signing/tests/fixtures/TestImage.h"
#include "signing/tests/fixtures/TestPdf.h"
#include "tests/support/TestSupport.h"

using namespace Velloran::Gui;
using namespace Velloran::Gui::Testing;
using Velloran::ZoomImageView;

namespace {

// Page n of the test documents is (80 + 20 n) points wide, so its width in pixels at
// 300 dpi tells which page the view shows.
int PixelWidthOfPage(int page) {
    // The 0.5 makes the cast round to the nearest pixel. Page 1 is 100 points wide and gives
    // 416.67, so 417; page 2 gives 500 and page 3 gives 583. The three widths differ clearly, so
    // one number identifies the page.
    return static_cast<int>((80 + 20 * page) * 300.0 / 72.0 + 0.5);
}

// Widths must follow the same 80 + 20 n rule as PixelWidthOfPage, or the width checks stop telling
// pages apart. The height stays at 100 and the text "p1", "p2" and so on just labels the page.
// Calling it again with the same path changes the document under an open window, which the
// failed-render test relies on.
void WritePages(const std::filesystem::path& path, int count) {
    std::vector<Velloran::Sign::Testing::TestPage> pages;
    for (int n = 1; n <= count; ++n) {
        Velloran::Sign::Testing::TestPage page;
        page.Width = 80 + 20 * n;
        page.Height = 100;
        page.Text = "p" + std::to_string(n);
        pages.push_back(page);
    }
    Velloran::Sign::Testing::WriteTestPdf(path, pages);
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ResetSignState(); }
    void TearDown() override {
        // A page may still be rendering when a test ends, so wait for it before the windows go.
        // The pointer is null in tests where no window was created.
        if (_window) {
            WaitUntil([&] { return !_window->IsBusy(); });
        }
        CloseAllWindows();
        // The services are static and would otherwise carry over into the next test.
        SignManager::SetServices(nullptr, nullptr);
    }

    // A window over a document of count pages, shown and settled.
    MainWindow& Open(int count) {
        // The order matters: the file must exist and InputPath must name it before Create runs,
        // since Create takes no argument and finds its document there.
        const auto pdf = _dir / "document.pdf";
        WritePages(pdf, count);
        App::InputPath = pdf.string();
        _window = MainWindow::Create();
        EXPECT_NE(_window, nullptr);
        Show(*_window);
        return *_window;
    }

    // Create over a document the signer cannot use: the text of the error box it shows
    // before any window, once the run has ended with code 5.
    QString RefusalOf(const std::filesystem::path& pdf) {
        App::InputPath = pdf.string();
        QString text;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            const auto boxes = VisibleMessageBoxes();
            if (!boxes.empty()) {
                text = boxes.front()->text();
                EXPECT_EQ(boxes.front()->windowTitle(), QStringLiteral("Lỗi"));
                EXPECT_EQ(boxes.front()->icon(), QMessageBox::Critical);
                Acknowledge(boxes.front());
            }
        });
        answer.start(20);
        const size_t before = _exits.Codes().size();
        EXPECT_EQ(MainWindow::Create(), nullptr);
        EXPECT_EQ(_exits.Codes().size(), before + 1);
        EXPECT_EQ(_exits.Codes().empty() ? 0 : _exits.Codes().back(), 5);
        return text;
    }

    // A box drawn, Next, the first certificate's Next: the preview it opens, or nullptr.
    static PreviewWindow* WalkToPreview(MainWindow& window) {
        // The selection comes first because Next without one just warns and opens nothing. Both
        // clicks run their handlers before returning, so the next window can be looked up at once
        // without waiting. The preview is found as a child of the selection window.
        window.imageViewPDFPage()->SetSelectionRegion(QRectF(50, 60, 200, 80));
        window.btnNext()->click();
        if (window.CurrentSelectWindow() == nullptr)
            return nullptr;
        window.CurrentSelectWindow()->btnNext()->click();
        return window.CurrentSelectWindow()->findChild<PreviewWindow*>();
    }

    static void Show(QWidget& window) {
        // Showing is asynchronous, so wait until the window system has exposed the window, then
        // handle the events still queued, such as layout and resize. Sizes and zooms read earlier
        // could belong to a layout that is about to change.
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        QApplication::processEvents();
    }

    // Clicks and, when the click starts a render, waits for it.
    void ClickAndSettle(QPushButton* button) {
        // The click handler has run by the time click returns, so a render it started already
        // shows in IsBusy. When the click changed nothing, the wait ends at once.
        button->click();
        WaitUntil([&] { return !_window->IsBusy(); });
    }

    // Measures the bitmap on screen, not the number in the page box, so it changes when a render
    // has been delivered and not when a page is merely asked for.
    int ShownWidth() const { return _window->imageViewPDFPage()->Image().width(); }

    Velloran::Testing::TempDir _dir{"mainwindow"};
    // Collects the exit codes the windows ask for, so a test can check them while the process
    // keeps running.
    ExitRecorder _exits;
    MainWindow* _window = nullptr;
};

// An image of a size whose fit zoom in this view is exactly fitZoom.
QImage ImageFittingAt(const ZoomImageView& view, int fitZoom) {
    // The half aims at the middle between two whole zooms. For 37 the scale is 100 / 37.5 = 2.667,
    // so a view 600 wide gets an image 1600 wide, which fits at 37.5 % and counts as 37. Cutting
    // the size to whole pixels then cannot push the result over to 36 or 38.
    const double scale = 100.0 / (fitZoom + 0.5);
    QImage image(static_cast<int>(view.width() * scale), static_cast<int>(view.height() * scale),
                 QImage::Format_RGB32);
    // A new QImage has uninitialised pixels, so give it a defined content.
    image.fill(Qt::white);
    return image;
}

}  // namespace

// Checks the state right after start-up, before any input: title, page range, first page and zoom,
// with the combo agreeing with the view.
TEST_F(MainWindowTest, StartsOnPageOneWithThePageCountAndTheFitZoom) {
    MainWindow& window = Open(3);

    EXPECT_EQ(window.windowTitle(), QStringLiteral("Chọn vị trí chữ ký"));
    EXPECT_EQ(window.minimumSize(), QSize(500, 300));
    EXPECT_TRUE(window.windowState().testFlag(Qt::WindowMaximized));
    EXPECT_EQ(window.lblTotalPages()->text(), QStringLiteral("/ 3"));
    EXPECT_EQ(window.nudCurrentPage()->minimum(), 1);
    EXPECT_EQ(window.nudCurrentPage()->maximum(), 3);
    EXPECT_EQ(window.nudCurrentPage()->value(), 1);
    EXPECT_EQ(ShownWidth(), PixelWidthOfPage(1));

    ZoomImageView& view = *window.imageViewPDFPage();
    // The window starts maximized and its final size may arrive late, so the fit zoom is polled
    // rather than read once. The sizes are printed on failure because the fit depends on them.
    ASSERT_TRUE(WaitUntil([&] { return view.Zoom() == view.ZoomLevelToFit(); }))
        << view.Zoom() << " " << view.ZoomLevelToFit() << " " << view.width() << "x"
        << view.height() << " win " << _window->width() << "x" << _window->height() << " "
        << view.parentWidget()->width() << " " << view.geometry().x();
    QComboBox& combo = *window.cbZoomLevels();
    // Entry 0 is the fit entry, followed by 13 fixed levels from 10% to 500%. Other tests count on
    // index 0 being the fit entry.
    ASSERT_EQ(combo.count(), 14);
    EXPECT_EQ(combo.itemText(0), QStringLiteral("Vừa với cửa sổ"));
    EXPECT_EQ(combo.itemText(1), QStringLiteral("10%"));
    EXPECT_EQ(combo.itemText(8), QStringLiteral("100%"));
    EXPECT_EQ(combo.itemText(13), QStringLiteral("500%"));
    const QString fitText = QString::number(view.Zoom()) + QStringLiteral("%");
    // Holds whether or not the fit zoom is a listed level: findText returns -1 for a missing text,
    // and the combo then has no current item either.
    EXPECT_EQ(combo.currentIndex(), combo.findText(fitText));
    // With no current item currentText is empty and the combo shows its placeholder instead, so
    // read whichever of the two the user sees.
    EXPECT_EQ(combo.currentText().isEmpty() ? combo.placeholderText() : combo.currentText(),
              fitText)
        << "the combo shows the zoom in force";
}

TEST_F(MainWindowTest, TheToolBarKeepsTheNaturalWidthsOfThePageBoxAndTheZoomList) {
    MainWindow& window = Open(3);
    // A maximized window does not take a chosen size, so leave that state before resizing.
    window.showNormal();
    window.resize(1400, 700);
    QApplication::processEvents();
    // The window system may not grant the full 1400 pixels. Without a wide window there is no free
    // space to distribute and the checks below would prove nothing.
    ASSERT_GE(window.width(), 1200);
    // The free space lies around the middle group, not inside the two controls.
    EXPECT_EQ(window.nudCurrentPage()->width(), window.nudCurrentPage()->sizeHint().width());
    // A control stretched by the layout would be wider than its size hint. The fixed limit below
    // also catches a hint that has itself grown too large.
    EXPECT_EQ(window.cbZoomLevels()->width(), window.cbZoomLevels()->sizeHint().width());
    EXPECT_LT(window.cbZoomLevels()->width(), 250);
    // Page box, total, zoom buttons and list stay together in the middle.
    const int right = window.nudCurrentPage()->geometry().right();
    // right() is the last pixel inside the box, so touching neighbours differ by 1. A gap below 10
    // means that no stretch lies between them.
    EXPECT_LT(window.lblTotalPages()->geometry().left() - right, 10);
    // The label's position is relative to its parent, so it is mapped to the window first. 700 is
    // half of the 1400 requested; the label may start anywhere between 500 and 900.
    EXPECT_LT(std::abs(window.lblTotalPages()->mapTo(&window, QPoint(0, 0)).x() - 700), 200);
}

TEST_F(MainWindowTest, PageButtonsAndMouseButtonsTurnPagesWithinTheBounds) {
    MainWindow& window = Open(3);
    QSpinBox& box = *window.nudCurrentPage();
    // Created after Open has settled, so the count covers page turns made by this test and not the
    // start-up render.
    QSignalSpy renders(&window, &MainWindow::PageRenderFinished);

    ClickAndSettle(window.btnFirstPage());
    ClickAndSettle(window.btnPreviousPage());
    EXPECT_EQ(box.value(), 1);
    EXPECT_EQ(renders.count(), 0) << "no change on page 1, so nothing is rendered";

    ClickAndSettle(window.btnNextPage());
    EXPECT_EQ(box.value(), 2);
    EXPECT_EQ(ShownWidth(), PixelWidthOfPage(2));

    // From page 2 Last goes to 3, and Next then has nowhere to go. That makes two renders in all:
    // 1 to 2 and 2 to 3.
    ClickAndSettle(window.btnLastPage());
    ClickAndSettle(window.btnNextPage());
    EXPECT_EQ(box.value(), 3);
    EXPECT_EQ(ShownWidth(), PixelWidthOfPage(3));
    EXPECT_EQ(renders.count(), 2) << "the last page is the end";

    // The mouse's back and forward buttons, over the window and over the page view.
    struct Case {
        QWidget* Target;
        Qt::MouseButton Button;
        int ExpectedPage;
    };
    // Mouse events over the page are delivered to the view's viewport and not to the window, so
    // the side buttons have to work from both places.
    QWidget* viewport = window.imageViewPDFPage()->viewport();
    // The steps build on each other, starting from page 3: back to 2, back to 1, stay at 1,
    // forward to 2, forward to 3, stay at 3. Each bound is thus tried once and both targets turn
    // in both directions.
    for (const Case& step :
         {Case{&window, Qt::BackButton, 2}, Case{viewport, Qt::BackButton, 1},
          Case{viewport, Qt::BackButton, 1}, Case{&window, Qt::ForwardButton, 2},
          Case{viewport, Qt::ForwardButton, 3}, Case{&window, Qt::ForwardButton, 3}}) {
        QTest::mousePress(step.Target, step.Button, {}, QPoint(10, 10));
        QTest::mouseRelease(step.Target, step.Button, {}, QPoint(10, 10));
        // Wait before the next step, because a page change during a render would be ignored and
        // shift the rest of the sequence.
        WaitUntil([&] { return !window.IsBusy(); });
        EXPECT_EQ(box.value(), step.ExpectedPage);
        EXPECT_EQ(ShownWidth(), PixelWidthOfPage(step.ExpectedPage));
    }
}

TEST_F(MainWindowTest, WhileAPageRendersNavigationIsLockedAndTheSelectionStays) {
    MainWindow& window = Open(3);
    const QRectF rectangle(40, 50, 120, 60);
    window.imageViewPDFPage()->SetSelectionRegion(rectangle);

    window.btnNextPage()->click();
    // No events are handled between the click and this check, so the finished render cannot have
    // been delivered yet and the lock is reliably seen.
    ASSERT_TRUE(window.IsBusy());
    EXPECT_FALSE(window.nudCurrentPage()->isEnabled());
    window.btnNextPage()->click();
    window.btnLastPage()->click();
    window.btnFirstPage()->click();
    // A disabled spin box refuses user input but setValue still works on it, so this reaches the
    // window's own guard and not just the disabled widget.
    window.nudCurrentPage()->setValue(3);  // even a direct change is ignored meanwhile
    // ShownPage follows the bitmap on screen, so it stays at 1 until the render of page 2 arrives.
    EXPECT_EQ(window.ShownPage(), 1);

    ASSERT_TRUE(WaitUntil([&] { return !window.IsBusy(); }));
    EXPECT_TRUE(window.nudCurrentPage()->isEnabled());
    // The requests made during the lock are dropped, not queued. Had one been kept, page 3 or page
    // 1 would be shown here.
    EXPECT_EQ(ShownWidth(), PixelWidthOfPage(2)) << "one render, the first one";
    EXPECT_EQ(window.ShownPage(), 2);
    // The rectangle belongs to the view and not to a page, so the user can place it first and turn
    // to the right page afterwards.
    EXPECT_EQ(window.imageViewPDFPage()->SelectionRegion(), rectangle);
}

TEST_F(MainWindowTest, AOnePageDocumentCannotBeTurned) {
    MainWindow& window = Open(1);
    EXPECT_EQ(window.lblTotalPages()->text(), QStringLiteral("/ 1"));
    EXPECT_EQ(window.nudCurrentPage()->maximum(), 1);
    for (QPushButton* button : {window.btnPreviousPage(), window.btnNextPage(),
                                window.btnLastPage(), window.btnFirstPage()}) {
        // Each click is checked at once, without waiting, so even a render that starts and ends
        // quickly would be noticed.
        button->click();
        EXPECT_FALSE(window.IsBusy());
        EXPECT_EQ(window.nudCurrentPage()->value(), 1);
    }
}

TEST_F(MainWindowTest, APageThatFailsToRenderIsReportedAndNavigationStaysUsable) {
    MainWindow& window = Open(2);
    // The document loses its second page behind the window's back.
    WritePages(App::InputPath, 1);

    // The window still believes in two pages, since the count was taken at start-up, so the click
    // is accepted and the failure comes from the render itself.
    window.btnNextPage()->click();
    QMessageBox* box = WaitForMessageBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Lỗi"));
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("Không thể hiển thị trang 2:\r\n")))
        << box->text().toStdString();
    // The text must be longer than its fixed first line, whatever the renderer's wording is.
    EXPECT_GT(box->text().size(), QStringLiteral("Không thể hiển thị trang 2:\r\n").size())
        << "the reason follows";
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->parentWidget(), &window);
    Acknowledge(box);

    // A failure has to release the lock as a success does. The page box had already moved to 2 and
    // must go back, or it would disagree with the bitmap on screen.
    EXPECT_FALSE(window.IsBusy());
    EXPECT_TRUE(window.nudCurrentPage()->isEnabled());
    EXPECT_EQ(window.nudCurrentPage()->value(), 1) << "back to the page on screen";
    EXPECT_EQ(ShownWidth(), PixelWidthOfPage(1));

    // With the second page restored the same click succeeds, which shows that the failure left
    // nothing behind that blocks later renders.
    WritePages(App::InputPath, 2);
    window.btnNextPage()->click();
    ASSERT_TRUE(WaitUntil([&] { return !window.IsBusy(); }));
    EXPECT_EQ(ShownWidth(), PixelWidthOfPage(2)) << "a later change works again";
}

TEST_F(MainWindowTest, ZoomButtonsStepFromTheFitZoomAndStopAtTheEnds) {
    // Built directly rather than through Create, as the zoom needs an image but no document.
    // Setting _window lets TearDown wait on it like on the others.
    auto* window = new MainWindow();
    _window = window;
    Show(*window);
    ZoomImageView& view = *window->imageViewPDFPage();
    // 37 lies between the levels 25 and 50, so the two buttons must lead to different listed
    // levels.
    view.SetImage(ImageFittingAt(view, 37));
    ASSERT_EQ(view.ZoomLevelToFit(), 37);
    QComboBox& combo = *window->cbZoomLevels();

    struct Case {
        QPushButton* Button;
        int Expected;
    };
    for (const Case& step : {Case{window->btnZoomIn(), 50}, Case{window->btnZoomOut(), 25}}) {
        // Selecting an item that is already current emits no change. Going through -1 first makes
        // the fit entry take effect in each round, whatever the previous round left selected.
        combo.setCurrentIndex(-1);
        combo.setCurrentIndex(0);  // "Vừa với cửa sổ"
        ASSERT_EQ(view.Zoom(), 37);
        // Although entry 0 was just chosen, the combo does not stay on it: it reflects the
        // resulting zoom, and an unlisted zoom leaves no item selected.
        EXPECT_EQ(combo.currentIndex(), -1) << "37% is not a level";
        EXPECT_EQ(combo.placeholderText(), QStringLiteral("37%"));
        step.Button->click();
        EXPECT_EQ(view.Zoom(), step.Expected);
        EXPECT_EQ(combo.currentText(), QString::number(step.Expected) + QStringLiteral("%"));
    }

    // 500 and 10 are the last levels at either end, so a further step must leave the zoom
    // unchanged.
    view.SetZoom(500);
    window->btnZoomIn()->click();
    EXPECT_EQ(view.Zoom(), 500);
    view.SetZoom(10);
    window->btnZoomOut()->click();
    EXPECT_EQ(view.Zoom(), 10);
}

TEST_F(MainWindowTest, ComboAndZoomSettleAfterOneExchange) {
    auto* window = new MainWindow();
    _window = window;
    Show(*window);
    ZoomImageView& view = *window->imageViewPDFPage();
    view.SetImage(ImageFittingAt(view, 37));
    QComboBox& combo = *window->cbZoomLevels();
    QSignalSpy changes(&view, &ZoomImageView::PropertyChanged);
    // PropertyChanged reports several properties by name, so count just the zoom; each match adds
    // 1 to the sum.
    auto zoomFactorChanges = [&] {
        int count = 0;
        for (const auto& args : changes) {
            count += args.at(0).toString() == QStringLiteral("ZoomFactor");
        }
        return count;
    };

    // The combo sets the zoom and a zoom change updates the combo. Exactly one ZoomFactor signal
    // shows that the update does not travel back and set the zoom again.
    combo.setCurrentIndex(combo.findText(QStringLiteral("150%")));
    EXPECT_EQ(view.Zoom(), 150);
    EXPECT_EQ(combo.currentText(), QStringLiteral("150%"));
    EXPECT_EQ(zoomFactorChanges(), 1);

    changes.clear();
    // The same exchange started from the view's side: 150 steps to 200, the combo follows, and its
    // own change must not cause a second signal.
    window->btnZoomIn()->click();  // to a listed level: its item is selected
    EXPECT_EQ(view.Zoom(), 200);
    EXPECT_EQ(combo.currentText(), QStringLiteral("200%"));
    EXPECT_EQ(zoomFactorChanges(), 1);

    changes.clear();
    view.SetZoom(123);  // a zoom that is no level (Alt+wheel)
    EXPECT_EQ(combo.currentIndex(), -1);
    EXPECT_EQ(combo.placeholderText(), QStringLiteral("123%"));
    EXPECT_EQ(zoomFactorChanges(), 1);
}

TEST_F(MainWindowTest, NextWithoutASelectionWarnsAndRecordsNothing) {
    MainWindow& window = Open(1);
    window.btnNext()->click();

    // The box is already visible when click returns and did not block it, so the handler opens it
    // without waiting for an answer.
    const auto boxes = VisibleMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    QMessageBox* box = boxes.front();
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Thiếu dữ liệu"));
    EXPECT_EQ(box->text(), QStringLiteral("Vui lòng chọn vị trí ký trên trang PDF."));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->parentWidget(), &window);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    // Pages are counted from 1, so 0 means that no page has been recorded.
    EXPECT_EQ(SignManager::PageNumber, 0);
    EXPECT_TRUE(window.isVisible());
    Acknowledge(box);
}

TEST_F(MainWindowTest, NextWithoutAnyCertificateSaysSoAndStaysShown) {
    // An empty certificate list stands for a machine without a token. The signer can be null
    // because the flow stops before anything is signed.
    SignManager::SetServices(std::make_shared<ListedCertificates>(
                                 std::vector<Velloran::Sign::Security::X509Certificate2>{}),
                             nullptr);
    MainWindow& window = Open(1);
    // A selection is needed to get past the earlier check, otherwise the box would be the
    // missing-selection warning.
    window.imageViewPDFPage()->SetSelectionRegion(QRectF(10, 20, 100, 50));
    window.btnNext()->click();

    const auto boxes = VisibleMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes.front()->windowTitle(), QStringLiteral("Lỗi"));
    EXPECT_EQ(boxes.front()->text(),
              QStringLiteral("Không tìm thấy chứng thư số nào trên hệ thống. Vui lòng cắm thiết "
                             "bị USB Token và thử lại."));
    EXPECT_EQ(boxes.front()->icon(), QMessageBox::Critical);
    EXPECT_EQ(boxes.front()->parentWidget(), &window);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.CurrentSelectWindow(), nullptr);
    Acknowledge(boxes.front());
}

TEST_F(MainWindowTest, NextRecordsPageAndRectangleAndHandsOverToTheSelectionWindow) {
    InitializeFixtureNss();
    UseFixtureServices();
    MainWindow& window = Open(2);
    // Turning to page 2 tells a recorded page from a fixed value of 1.
    window.btnNextPage()->click();
    ASSERT_TRUE(WaitUntil([&] { return !window.IsBusy(); }));
    // The fractions show that the coordinates are not rounded to whole pixels on the way. Both are
    // exact in binary, so the comparison is not blurred by conversion.
    window.imageViewPDFPage()->SetSelectionRegion(QRectF(100.5, 200.25, 150, 50));

    window.btnNext()->click();

    EXPECT_EQ(SignManager::PageNumber, 2);
    EXPECT_DOUBLE_EQ(SignManager::SignatureRect.X, 100.5);
    EXPECT_DOUBLE_EQ(SignManager::SignatureRect.Y, 200.25);
    EXPECT_DOUBLE_EQ(SignManager::SignatureRect.Width, 150);
    EXPECT_DOUBLE_EQ(SignManager::SignatureRect.Height, 50);
    SelectWindow* select = window.CurrentSelectWindow();
    ASSERT_NE(select, nullptr);
    EXPECT_TRUE(select->isVisible());
    EXPECT_FALSE(window.isVisible()) << "hidden, not closed";
    // Closing this window ends the run with a code, so an empty list confirms that it was merely
    // hidden.
    EXPECT_EQ(_exits.Codes().size(), 0u);
    EXPECT_EQ(select->windowTitle(), QStringLiteral("Chọn chứng thư số"));
    EXPECT_EQ(select->lbMessage()->text(), QStringLiteral("Vui lòng chọn chứng thư số để ký PDF."));

    select->btnBack()->click();
    QApplication::processEvents();
    EXPECT_TRUE(window.isVisible()) << "Back returns to the page";
    // Page and rectangle survive the round trip, so the user can adjust the box without starting
    // over.
    EXPECT_EQ(window.nudCurrentPage()->value(), 2);
    EXPECT_TRUE(window.imageViewPDFPage()->HaveSelection());
}

TEST_F(MainWindowTest, CancelAndClosingEndTheRunWithCodeOne) {
    MainWindow& window = Open(1);
    // The recorder notes the code without ending the process, so the same window can be cancelled
    // and then closed, giving 1 twice.
    window.btnCancel()->click();
    window.close();
    EXPECT_EQ(_exits.Codes(), (std::vector<int>{1, 1}));
}

TEST_F(MainWindowTest, ADocumentWithoutPagesIsReportedBeforeAnyWindowAndEndsWithCodeFive) {
    const auto pdf = _dir / "empty.pdf";
    WritePdf(pdf, {});
    App::InputPath = pdf.string();
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Starts with the value the test does not want, so the check at the end fails if the timer
    // never saw a box.
    bool hadOwner = true;
    QTimer answer;
    // Create does not return until its message box is answered, so the answer has to come from a
    // timer that fires inside the box's event loop. The values are copied out before the box is
    // acknowledged.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        const auto boxes = VisibleMessageBoxes();
        if (!boxes.empty()) {
            title = boxes.front()->windowTitle();
            text = boxes.front()->text();
            icon = boxes.front()->icon();
            hadOwner = boxes.front()->parentWidget() != nullptr;
            Acknowledge(boxes.front());
        }
    });
    answer.start(20);

    // The message box is raised from here, so the timer must already be running, or the call would
    // wait for a click that never comes.
    MainWindow* window = MainWindow::Create();

    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(title, QStringLiteral("Lỗi"));
    EXPECT_EQ(text, QStringLiteral("Tệp PDF không chứa bất kỳ trang nào."));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_FALSE(hadOwner);
    EXPECT_EQ(_exits.Codes(), (std::vector<int>{5}));
}

// The signer cannot write into an encrypted file: the user hears so when the document is
// opened, not after placing the box and typing the PIN.
TEST_F(MainWindowTest, AnEncryptedDocumentIsReportedWithItsReasonBeforeAnyWindow) {
    const auto plain = _dir / "plain.pdf";
    WritePages(plain, 2);
    struct Case {
        const char* Name;
        std::vector<std::string> QpdfEncrypt;  // user password, owner password, bits, ...
        bool NeedsPassword;                    // and the library can tell
    };
    const QString restricted = QStringLiteral(
        "Không thể ký tệp PDF này: tệp đã được mã hoá (có mật khẩu hạn chế quyền). Vui lòng "
        "dùng bản PDF không mã hoá.");
    const QString openPassword = QStringLiteral(
        "Không thể ký tệp PDF này: tệp được bảo vệ bằng mật khẩu mở. Vui lòng dùng bản PDF "
        "không đặt mật khẩu.");
    const Case cases[] = {
        {"owner password only, AES-256", {"", "owner", "256"}, false},
        {"owner password only, AES-128", {"", "owner", "128", "--use-aes=y"}, false},
        {"owner password only, RC4", {"", "owner", "128", "--use-aes=n"}, false},
        {"password to open, RC4", {"user", "owner", "128", "--use-aes=n"}, false},
        {"password to open, AES-256", {"user", "owner", "256"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto pdf = _dir / "encrypted.pdf";
        Velloran::Sign::Testing::WriteEncryptedCopy(plain, pdf, c.QpdfEncrypt);
        const QString text = RefusalOf(pdf);
        EXPECT_EQ(text.toStdString(), (c.NeedsPassword ? openPassword : restricted).toStdString());
    }
}

// A file the PDF library cannot read ends the run as an invalid file, after the user has
// read why; no window of the chain is created.
TEST_F(MainWindowTest, AnUnreadableDocumentIsReportedWithItsCauseBeforeAnyWindow) {
    const auto good = _dir / "good.pdf";
    WritePages(good, 2);
    struct Case {
        const char* Name;
        std::function<void(const std::filesystem::path&)> Write;
    };
    const Case cases[] = {
        {"no PDF", [](const auto& out) { Velloran::Testing::WriteFile(out, "just some text\n"); }},
        {"cut short",
         [&](const auto& out) { Velloran::Sign::Testing::WriteTruncatedCopy(good, out); }},
        {"offsets 38 bytes off",
         [&](const auto& out) { Velloran::Sign::Testing::WriteShiftedCopy(good, out); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto pdf = _dir / "unreadable.pdf";
        c.Write(pdf);
        const QString text = RefusalOf(pdf);
        EXPECT_TRUE(text.startsWith(QStringLiteral(
            "Không thể đọc tệp PDF này: tệp bị hỏng, chưa được tải về đầy đủ hoặc không phải là "
            "tệp PDF. Vui lòng lấy lại bản gốc của tệp.\n\nChi tiết: ")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("The PDF file is damaged"))) << text.toStdString();
    }
}

TEST_F(MainWindowTest, TheWindowChainHidesForwardAndShowsBackward) {
    UseFixtureServices();
    MainWindow& window = Open(1);
    ZoomImageView& page = *window.imageViewPDFPage();
    page.SetSelectionRegion(QRectF(50, 60, 200, 80));
    page.SetZoom(150);
    window.btnNext()->click();
    SelectWindow* select = window.CurrentSelectWindow();
    ASSERT_NE(select, nullptr);
    // Takes the last entry rather than the preselected one, so that with several certificates the
    // check below sees the user's choice and not a default.
    select->cbCerts()->setCurrentIndex(select->cbCerts()->count() - 1);
    // Read before Next, to compare with what Next stores in SignManager.
    const std::string chosen = select->SelectedCertificate()->Thumbprint();

    select->btnNext()->click();
    PreviewWindow* preview = select->findChild<PreviewWindow*>();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->isVisible());
    EXPECT_FALSE(select->isVisible());
    EXPECT_FALSE(window.isVisible());
    ASSERT_TRUE(SignManager::Certificate.has_value());
    EXPECT_EQ(SignManager::Certificate->Thumbprint(), chosen);
    EXPECT_TRUE(preview->imageViewSignaturePreview()->OverlayImage().isNull())
        << "no --sig: no signature bitmap";
    // The 150 set on the page view above has been carried through the selection window into the
    // preview.
    EXPECT_EQ(preview->imageViewSignaturePreview()->Zoom(), 150);

    preview->btnBack()->click();
    QApplication::processEvents();
    EXPECT_TRUE(select->isVisible()) << "closing the preview shows the selection";
    EXPECT_FALSE(window.isVisible());
    // Each Back undoes one step. The page window must stay hidden after the first one, and no step
    // back may end the run.
    select->btnBack()->click();
    QApplication::processEvents();
    EXPECT_TRUE(window.isVisible()) << "and its Back the page";
    EXPECT_TRUE(_exits.Codes().empty());
}

TEST_F(MainWindowTest, NextGivesThePreviewTheSignatureImage) {
    UseFixtureServices();
    const auto image = _dir / "signature.png";
    QImage signature(120, 40, QImage::Format_ARGB32);
    signature.fill(Qt::blue);
    ASSERT_TRUE(signature.save(QString::fromStdString(image.string())));
    // The path is read on the way to the preview, so it must be set before the walk begins.
    App::SignatureImagePath = image.string();
    MainWindow& window = Open(1);
    PreviewWindow* preview = WalkToPreview(window);
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->imageViewSignaturePreview()->OverlayImage().size(), QSize(120, 40));
}

// The preview decodes the signature image as the signer does, so it shows exactly what the
// signed PDF will carry: formats the signer takes appear, formats it refuses do not, and
// none of them ends the run.
TEST_F(MainWindowTest, ThePreviewShowsTheSignatureImageExactlyAsTheSignerDecodesIt) {
    UseFixtureServices();
    struct Case {
        const char* Format;
        // Whether the signer accepts the format, and therefore whether the preview has to show it.
        bool Signed;
    };
    const Case cases[] = {{"PNG", true},  {"JPEG", true}, {"GIF", true},
                          {"BMP", true},  {"WEBP", true}, {"TIFF", true},
                          {"XPM", false}, {"ICO", false}, {"SVG", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Format);
        const auto image = _dir / (std::string("signature.") + c.Format);
        if (std::string(c.Format) == "SVG") {
            Velloran::Testing::WriteFile(
                image,
                "<svg xmlns='http://www.w3.org/2000/svg' width='120' height='40'>"
                "<rect width='120' height='40' fill='blue'/></svg>");
        } else {
            Velloran::Sign::Testing::WriteSolidImage(image, c.Format, 120, 40, "blue");
        }
        // Checks the table against the signer's own decoder first. If the signer's formats change,
        // the test stops here and not at a misleading preview mismatch.
        ASSERT_EQ(Velloran::Sign::Pdf::TryLoadImage(image.string()).has_value(), c.Signed);
        App::SignatureImagePath = image.string();
        MainWindow& window = Open(1);
        PreviewWindow* preview = WalkToPreview(window);
        ASSERT_NE(preview, nullptr);
        const QImage overlay = preview->imageViewSignaturePreview()->OverlayImage();
        EXPECT_EQ(!overlay.isNull(), c.Signed);
        if (c.Signed) {
            EXPECT_EQ(overlay.size(), QSize(120, 40));
            const QColor centre = overlay.pixelColor(60, 20);
            // Lossy formats such as JPEG do not return pure blue, so allow some tolerance.
            // Sampling the centre keeps away from edge effects.
            EXPECT_LT(centre.red(), 40);
            EXPECT_GT(centre.blue(), 200);
        }
        EXPECT_TRUE(_exits.Codes().empty()) << "the run goes on";
        // Each case opens a fresh window within the same test, so do between cases what the
        // fixture does between tests. _window is cleared because TearDown would otherwise use a
        // window that is already closed.
        CloseAllWindows();
        _window = nullptr;
        ResetSignState();
    }
    App::SignatureImagePath.clear();
}
