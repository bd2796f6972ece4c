// Look of the application: Fusion, the built-in Inter font, the icon brush.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QLocale>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>

#include "Velloran.GUI/App.h"
#include "Velloran.GUI/Theme.h"

using Velloran::Gui::App;
using Velloran::Gui::Theme;

TEST(ThemeTest, FusionStyleAndTheEmbeddedInterFont) {
    App::Initialize(*qApp);
    // Fusion, under the shared piece that takes the icons off dialog buttons.
    const auto* proxy = qobject_cast<const QProxyStyle*>(QApplication::style());
    // The application's style may be wrapped in a proxy, whose own name would not tell which style
    // does the drawing. Without a proxy the style itself is checked.
    const QStyle* style = proxy ? proxy->baseStyle() : QApplication::style();
    EXPECT_EQ(style->name().toLower(), QStringLiteral("fusion"));
    EXPECT_EQ(QApplication::font().family(), QStringLiteral("Inter"));
}

TEST(ThemeTest, IconBrushIsBlackOnLightAndWhiteOnDarkPalettes) {
    QPalette light;
    light.setColor(QPalette::Window, QColor(0xF3, 0xF3, 0xF3));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    EXPECT_EQ(Theme::IconBrush(light).color(), QColor(0, 0, 0, 255));
    EXPECT_EQ(Theme::IconBrush(dark).color(), QColor(255, 255, 255, 255));

    // The application's brush follows the application's palette.
    const QPalette before = QApplication::palette();
    QApplication::setPalette(light);
    EXPECT_EQ(App::IconBrush().color(), QColor(0, 0, 0, 255)) << "light palette";
    QApplication::setPalette(dark);
    EXPECT_EQ(App::IconBrush().color(), QColor(255, 255, 255, 255)) << "dark palette";
    QApplication::setPalette(before);
}

TEST(ThemeTest, StandardButtonsFollowTheUsersLanguageWhereQtHasIt) {
    // The default locale belongs to the whole process and stays German after this test, so a test
    // that depends on the language has to set it up itself.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Theme::InstallQtTranslations(*qApp);
    QMessageBox box(QMessageBox::NoIcon, "t", "x", QMessageBox::Yes | QMessageBox::No);
    // Qt may put an & into a button's text to mark its shortcut key, so it is removed before
    // comparing.
    EXPECT_EQ(box.button(QMessageBox::No)->text().remove('&'), QStringLiteral("Nein"));
}

TEST(ThemeTest, StandardButtonsAreVietnameseWithoutIcons) {
    // Installs the application's own texts again, which must win over the German ones if the test
    // above ran first.
    App::Initialize(*qApp);
    QMessageBox box(QMessageBox::Question, "t", "x", QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove('&'), QStringLiteral("Có"));
    EXPECT_EQ(box.button(QMessageBox::No)->text().remove('&'), QStringLiteral("Không"));
    EXPECT_TRUE(box.button(QMessageBox::No)->icon().isNull());
}
