// The certificate selection window: list order and texts, details panel, icon, Next, Back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "Velloran.GUI/InvalidOperationException.h"
#include "Velloran.GUI/SignManager.h"
#include "Velloran.GUI/Theme.h"
#include "Velloran.GUI/Windows/CertificateSelectionWindow.h"
#include "Velloran.GUI/Windows/ElidedLabel.h"
#include "Velloran.GUI/Windows/TintedIcon.h"
#include "Velloran.GUI/tests/windows/TestCertificates.h"
#include "Velloran.GUI/tests/windows/WindowTestSupport.h"
#include "signing/Services/UsbTokenService.h"
#include "signing/tests/fixtures/SigningFixture.h"

using namespace Velloran::Gui;
using namespace Velloran::Gui::Testing;
using Velloran::Sign::Security::X509Certificate2;

namespace {

// The organisation is fixed and there is no OU, so the list text depends on the common name alone:
// Named("H1", true) is listed as "H1 - Cong Ty X". The flag decides the group and the icon.
X509Certificate2 Named(const std::string& commonName, bool hardware) {
    return MakeTestCertificate({{{"O", "Cong Ty X"}, {"CN", commonName}}}, hardware);
}

// Each test calls List before Open, because the window reads the store while it is being
// constructed. The services are set statically on SignManager, so TearDown withdraws them and one
// test's certificates cannot reach the next.
class SelectWindowTest : public ::testing::Test {
protected:
    void SetUp() override { InitializeFixtureNss(); }
    void TearDown() override {
        CloseAllWindows();
        SignManager::SetServices(nullptr, nullptr);
    }

    void List(std::vector<X509Certificate2> certificates) {
        SignManager::SetServices(std::make_shared<ListedCertificates>(std::move(certificates)),
                                 nullptr);
    }

    // The owner is shown and then hidden again before the window appears, so that a visible owner
    // later on can only be the work of Back. The returned reference is valid until the window is
    // deleted, which Back brings about.
    SelectWindow& Open() {
        _owner = new QWidget();
        _owner->show();
        auto* window = new SelectWindow(_owner, QStringLiteral("Chọn chứng thư số"),
                                        QStringLiteral("Vui lòng chọn chứng thư số để ký PDF."));
        _owner->hide();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        return *window;
    }

    // Reads the combo box from top to bottom, so a position in the result is also the combo box
    // index, and comparing whole vectors checks the order too.
    static std::vector<QString> Entries(const SelectWindow& window) {
        std::vector<QString> texts;
        for (int i = 0; i < window.cbCerts()->count(); ++i) {
            texts.push_back(window.cbCerts()->itemText(i));
        }
        return texts;
    }

    QWidget* _owner = nullptr;
};

}  // namespace

TEST_F(SelectWindowTest, HardwareCertificatesComeFirstEachGroupInStoreOrder) {
    // The two kinds alternate in the store, so the expected order H1, H2, S1, S2 needs both the
    // grouping and the store order within each group.
    List({Named("S1", false), Named("H1", true), Named("S2", false), Named("H2", true)});
    SelectWindow& window = Open();

    EXPECT_EQ(Entries(window), (std::vector<QString>{"H1 - Cong Ty X", "H2 - Cong Ty X",
                                                     "S1 - Cong Ty X", "S2 - Cong Ty X"}));
    // The first entry is selected without any click, which is why Next is enabled at once.
    EXPECT_EQ(window.cbCerts()->currentIndex(), 0);
    EXPECT_TRUE(window.btnNext()->isEnabled());
    EXPECT_EQ(window.tbCurrentCertSubject()->text(), QStringLiteral("H1 - Cong Ty X"));
    EXPECT_EQ(window.borderIcon()->SourcePath(), QStringLiteral(":/Assets/img/usb.png"));

    // Index 2 is S1, the first software certificate, so this step crosses the groups and the icon
    // has to change with the texts.
    window.cbCerts()->setCurrentIndex(2);
    EXPECT_EQ(window.tbCurrentCertSubject()->text(), QStringLiteral("S1 - Cong Ty X"));
    EXPECT_EQ(window.borderIcon()->SourcePath(), QStringLiteral(":/Assets/img/cert.png"));
    ASSERT_TRUE(window.SelectedCertificate().has_value());
    EXPECT_EQ(window.SelectedCertificate()->SimpleName(), "S1");

    // In Qt, -1 means no current item. The panel keeps its last texts, so they do not tell whether
    // a certificate is selected; SelectedCertificate does.
    window.cbCerts()->setCurrentIndex(-1);
    EXPECT_FALSE(window.btnNext()->isEnabled());
    EXPECT_EQ(window.tbCurrentCertSubject()->text(), QStringLiteral("S1 - Cong Ty X"))
        << "texts stay";
    EXPECT_FALSE(window.SelectedCertificate().has_value());
}

TEST_F(SelectWindowTest, OnlySoftwareCertificatesAreListedInStoreOrderWithTheCertificateIcon) {
    // B stands before A so that sorting by name would fail the test.
    List({Named("B", false), Named("A", false)});
    SelectWindow& window = Open();
    EXPECT_EQ(Entries(window), (std::vector<QString>{"B - Cong Ty X", "A - Cong Ty X"}));
    EXPECT_EQ(window.borderIcon()->SourcePath(), QStringLiteral(":/Assets/img/cert.png"));
}

TEST_F(SelectWindowTest, NamesLongerThanOneHundredCharactersAreCut) {
    // "CN - OU (O)": 40 + 3 + 30 + 2 + O + 1 characters (a CN alone may not be that long).
    auto named = [](char letter, int organisationLength) {
        return MakeTestCertificate({{{"O", std::string(organisationLength, letter)},
                                     {"OU", std::string(30, letter)},
                                     {"CN", std::string(40, letter)}}},
                                   false);
    };
    // With 24 letters the text has 40 + 3 + 30 + 2 + 24 + 1 = 100 characters, with 25 it has 101:
    // the two sides of the limit.
    List({named('e', 24), named('l', 25)});
    SelectWindow& window = Open();
    const std::vector<QString> entries = Entries(window);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].size(), 100) << "exactly 100: unchanged";
    EXPECT_FALSE(entries[0].endsWith(QStringLiteral("...")));
    // The limit applies to the text that is kept, and the three dots come on top: 100 + 3.
    EXPECT_EQ(entries[1].size(), 103);
    EXPECT_EQ(entries[1], QString(40, 'l') + QStringLiteral(" - ") + QString(30, 'l') +
                              QStringLiteral(" (") + QString(25, 'l') + QStringLiteral("..."))
        << "the closing parenthesis was the 101st character";
    // Characters, not bytes: a Vietnamese name is cut after 100 letters as well.
    const QString vietnamese = QString(101, QChar(0x1EC7));
    // This letter is one QChar but three bytes in UTF-8, so a cut counted in bytes would stop
    // after 33 letters.
    EXPECT_EQ(SelectWindow::ListText(vietnamese), vietnamese.left(100) + QStringLiteral("..."));
}

TEST_F(SelectWindowTest, DetailsShowSubjectNameProviderAndLocalValidityDates) {
    auto& fixture = Velloran::Sign::Testing::SigningFixture::Shared();
    Velloran::Sign::Services::UsbTokenService store(fixture.NssDb());
    auto token = store.GetCertificateByThumbprint(fixture.Thumbprint("TOKENUSER"));
    ASSERT_TRUE(token.has_value());
    // Noon UTC falls on the same calendar day in every zone from UTC-12 to just under UTC+12, so
    // the local dates expected below hold on machines in those zones.
    const X509Certificate2 dated = MakeTestCertificate(
        {{{"CN", "Le Thi C"}}, UtcNoon(2024, 3, 1), UtcNoon(2026, 2, 28)}, false);
    // The token's certificate is passed second, so it can only come first by being recognised as
    // hardware.
    List({dated, *token});
    SelectWindow& window = Open();

    // The token's certificate, listed first, is named by its subject, not by its label.
    EXPECT_EQ(window.tbCurrentCertSubject()->text(),
              QStringLiteral("Nguyễn Văn A - Phong Ke Toan (Cong Ty X)"));
    EXPECT_EQ(window.tbCurrentCertIssuer()->text(), QStringLiteral("Cung cấp bởi: Nguyễn Văn A"));
    EXPECT_TRUE(
        window.tbCurrentCertValidFromTo()->text().startsWith(QStringLiteral("Hiệu lực: từ ")));

    window.cbCerts()->setCurrentIndex(1);
    EXPECT_EQ(window.tbCurrentCertSubject()->text(), QStringLiteral("Le Thi C"));
    EXPECT_EQ(window.tbCurrentCertIssuer()->text(), QStringLiteral("Cung cấp bởi: Le Thi C"));
    // The day comes first, with leading zeros; 28 can only be a day, which rules out a swapped
    // month.
    EXPECT_EQ(window.tbCurrentCertValidFromTo()->text(),
              QStringLiteral("Hiệu lực: từ 01/03/2024 đến 28/02/2026"));
    EXPECT_EQ(window.hbCurrentCertDetails()->text(), QStringLiteral("Xem chi tiết"));
}

TEST_F(SelectWindowTest, LooksAsDescribed) {
    // The full text would be 60 + 3 + 60 + 2 + 60 + 1 = 186 characters, too long for the list
    // limit as well as for the label.
    List({MakeTestCertificate(
        {{{"O", std::string(60, 'o')}, {"OU", std::string(60, 'u')}, {"CN", std::string(60, 'w')}}},
        false)});
    SelectWindow& window = Open();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Chọn chứng thư số"));
    EXPECT_EQ(window.lbTitle()->text(), QStringLiteral("Chọn chứng thư số"));
    EXPECT_EQ(window.lbMessage()->text(), QStringLiteral("Vui lòng chọn chứng thư số để ký PDF."));
    EXPECT_EQ(window.width(), 500);
    EXPECT_EQ(window.minimumSize(), window.maximumSize()) << "not resizable";
    EXPECT_EQ(window.cbCerts()->placeholderText(), QStringLiteral("Chọn chứng chỉ"));
    EXPECT_EQ(window.btnBack()->text(), QStringLiteral("Quay lại"));
    EXPECT_EQ(window.btnNext()->text(), QStringLiteral("Tiếp theo"));
    EXPECT_EQ(window.borderIcon()->size(), QSize(64, 64));
    // Sizes in pixels, as laid out, not rounded to points.
    EXPECT_EQ(window.lbTitle()->font().pixelSize(), 30);
    EXPECT_TRUE(window.lbTitle()->font().bold());
    EXPECT_EQ(window.lbMessage()->font().pixelSize(), 20);
    EXPECT_EQ(window.tbCurrentCertSubject()->font().pixelSize(), 16);
    EXPECT_TRUE(window.tbCurrentCertSubject()->font().bold());
    EXPECT_EQ(window.tbCurrentCertIssuer()->font().pixelSize(), 14);
    EXPECT_EQ(window.tbCurrentCertValidFromTo()->font().pixelSize(), 14);
    // A long name does not widen the window: it ends with an ellipsis.
    const QString shown = window.tbCurrentCertSubject()->DisplayedText();
    // Fewer than 60 characters means that even the common name is not shown whole. The ending is
    // the single character U+2026, not the three dots that ListText adds.
    EXPECT_LT(shown.size(), 60);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
}

TEST_F(SelectWindowTest, TheIconTakesTheThemeColourInTheShapeOfThePicture) {
    List({Named("H", true)});
    SelectWindow& window = Open();
    struct Case {
        QColor Window;
        QColor Expected;
    };
    // The palette belongs to the whole application, so it is put back at the end. The checks in
    // between are EXPECTs, which do not leave the test before that.
    const QPalette original = QApplication::palette();
    for (const Case& theme : {Case{Qt::white, Qt::black}, Case{QColor(30, 30, 30), Qt::white}}) {
        QPalette palette = original;
        palette.setColor(QPalette::Window, theme.Window);
        QApplication::setPalette(palette);
        // The same icon widget is rendered under both palettes, so a colour fixed when the window
        // was created would fail one of the cases.
        const QImage icon = window.borderIcon()->Render(QSize(64, 64));
        int opaque = 0, clear = 0;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                const QColor pixel = icon.pixelColor(x, y);
                // Half-transparent edge pixels are neither counted nor compared; only full and
                // empty ones have a definite expectation.
                if (pixel.alpha() == 255) {
                    ++opaque;
                    EXPECT_EQ(pixel.rgb(), theme.Expected.rgb());
                } else if (pixel.alpha() == 0) {
                    ++clear;
                }
            }
        }
        // Without these counts, out of 4096 pixels, a blank image would pass the colour check, and
        // so would a filled square.
        EXPECT_GT(opaque, 300) << "the picture is drawn";
        EXPECT_GT(clear, 300) << "around it nothing is";
    }
    QApplication::setPalette(original);
}

TEST_F(SelectWindowTest, AnEmptyStoreFailsTheWindow) {
    List({});
    QWidget owner;
    // The constructor itself must throw, so the window is built directly here instead of through
    // Open.
    EXPECT_THROW(SelectWindow(&owner, "t", "m"), InvalidOperationException);
}

TEST_F(SelectWindowTest, NextRunsTheHandlersBeforeHidingAndBackShowsTheOwner) {
    List({Named("S", false)});
    SelectWindow& window = Open();
    // Starts as false, so the check below also fails if the handler never runs.
    bool visibleInHandler = false;
    SelectWindow* sender = nullptr;
    QObject::connect(&window, &SelectWindow::Next, [&](SelectWindow* s) {
        sender = s;
        visibleInHandler = window.isVisible();
    });

    window.btnNext()->click();
    EXPECT_EQ(sender, &window);
    EXPECT_TRUE(visibleInHandler);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(_owner->isVisible()) << "hiding does not show the owner";

    // Next has hidden the window, so it is shown again for Back to be clicked on a visible one.
    window.show();
    QPointer<SelectWindow> alive(&window);
    window.btnBack()->click();
    QApplication::processEvents();
    // processEvents does not carry out deleteLater requests, so they are delivered explicitly.
    // After this the window reference dangles, and only the QPointer may be asked.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(_owner->isVisible());
    EXPECT_TRUE(alive.isNull()) << "closed for good";
}

TEST_F(SelectWindowTest, TheDetailsLinkOpensTheCertificateDialogModalToTheWindow) {
    List({Named("D", false)});
    SelectWindow& window = Open();
    bool shown = false;
    QWidget* parent = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
    // The click on the link blocks until the dialog closes, but timers keep running in the
    // dialog's event loop. This one finds the dialog and closes it; without it the test would
    // hang.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            // QMessageBox derives from QDialog, so it is excluded by name: an error message must
            // not pass for the certificate dialog.
            if (qobject_cast<QDialog*>(widget) && widget->isVisible() &&
                !qobject_cast<QMessageBox*>(widget)) {
                shown = true;
                // Parent and modality are noted before closing, since the dialog may no longer
                // exist when the click returns.
                parent = widget->parentWidget();
                modality = widget->windowModality();
                widget->close();
            }
        }
    });
    // The timer repeats, so a tick that comes before the dialog is visible does no harm.
    closer.start(20);
    window.hbCurrentCertDetails()->click();  // returns once the dialog has closed
    ASSERT_TRUE(shown);
    EXPECT_EQ(parent, &window);
    EXPECT_EQ(modality, Qt::WindowModal);
}
