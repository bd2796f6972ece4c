// Vietnamese standard buttons without icons, for every program with windows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>

#include "common/qt/StandardButtons.h"

using Velloran::QtShared::StandardButtons;

// Needs a live QApplication behind qApp. It checks the result on real widgets, so the translator
// and the style must both be reached through Qt's own button creation rather than by calling
// Caption directly.
TEST(StandardButtonsTest, DialogButtonsSpeakVietnameseAndCarryNoIcons) {
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    StandardButtons::Install(*qApp);

    QMessageBox box(QMessageBox::Question, "t", "x",
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel | QMessageBox::Retry |
                        QMessageBox::Close | QMessageBox::Ok);
    const std::pair<QMessageBox::StandardButton, QString> cases[] = {
        {QMessageBox::Yes, QStringLiteral("Có")},
        {QMessageBox::No, QStringLiteral("Không")},
        {QMessageBox::Cancel, QStringLiteral("Hủy")},
        {QMessageBox::Retry, QStringLiteral("Thử lại")},
        {QMessageBox::Close, QStringLiteral("Đóng")},
        {QMessageBox::Ok, QStringLiteral("OK")},
    };
    for (const auto& [button, caption] : cases) {
        QAbstractButton* shown = box.button(button);
        ASSERT_NE(shown, nullptr);
        // The marker is stripped because a platform theme may add a mnemonic to the text; the
        // expected captions have none.
        EXPECT_EQ(shown->text().remove('&'), caption);
        EXPECT_TRUE(shown->icon().isNull()) << caption.toStdString();
    }
    // A bare button box is checked too, since message boxes are not the only users of standard
    // buttons.
    QDialogButtonBox bar(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(bar.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Hủy"));
    EXPECT_TRUE(bar.button(QDialogButtonBox::Ok)->icon().isNull());
    EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_DialogButtonBox_ButtonsHaveIcons), 0);
}

TEST(StandardButtonsTest, TheApplicationsStyleIsKeptUnderneath) {
    // Setting Fusion again removes the proxy that an earlier test may have left as the
    // application's style, so Install wraps a known style.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    StandardButtons::Install(*qApp);
    // The cast gives null unless the application's style is now a proxy; its base must then still
    // be the style chosen before Install.
    auto* proxy = qobject_cast<QProxyStyle*>(QApplication::style());
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->baseStyle()->name().toLower(), QStringLiteral("fusion"));
}

TEST(StandardButtonsTest, OnlyTheStandardButtonTextsAreTranslated) {
    EXPECT_EQ(StandardButtons::Caption("QPlatformTheme", "Cancel"), QStringLiteral("Hủy"));
    EXPECT_EQ(StandardButtons::Caption("QGnomeTheme", "&Close"), QStringLiteral("Đóng"));
    // An unknown text in a known context and a known text in a foreign context must both come back
    // empty.
    EXPECT_EQ(StandardButtons::Caption("QPlatformTheme", "Banana"), QString());
    EXPECT_EQ(StandardButtons::Caption("QLineEdit", "Cancel"), QString());
    // With no translator answering, translate returns the source text, marker included. A non-null
    // empty answer from the installed translator would blank such texts instead.
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Copy"), QStringLiteral("&Copy"))
        << "other texts are left to Qt's own translations";
}
