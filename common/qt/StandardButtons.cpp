/*
 * Two changes to the running QApplication give its dialogs Vietnamese buttons without icons.
 * Install adds a translator that passes every lookup Qt makes to Caption, and then puts a proxy
 * style over the current one. Caption answers from a fixed table, and only for the two
 * platform-theme contexts; for anything else it returns a null string, which sends Qt on to the
 * next translator. The proxy overrides a single style hint and forwards the rest.
 */
#include "common/qt/StandardButtons.h"

#include <QApplication>
#include <QHash>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QTranslator>

namespace Velloran::QtShared {
namespace {

// Texts of the platform themes' standard buttons ("QPlatformTheme" for the generic theme,
// "QGnomeTheme" with mnemonics under GNOME), keyed without the mnemonic marker.
const QHash<QString, QString>& Captions() {
    // Built once, on first use. The keys must match Qt's English source texts exactly apart from
    // '&', so a misspelt key simply leaves that button untranslated.
    static const QHash<QString, QString> captions = {
        {QStringLiteral("OK"), QStringLiteral("OK")},
        {QStringLiteral("Save"), QStringLiteral("Lưu")},
        {QStringLiteral("Save All"), QStringLiteral("Lưu tất cả")},
        {QStringLiteral("Open"), QStringLiteral("Mở")},
        {QStringLiteral("Yes"), QStringLiteral("Có")},
        {QStringLiteral("Yes to All"), QStringLiteral("Có với tất cả")},
        {QStringLiteral("No"), QStringLiteral("Không")},
        {QStringLiteral("No to All"), QStringLiteral("Không với tất cả")},
        {QStringLiteral("Abort"), QStringLiteral("Dừng")},
        {QStringLiteral("Retry"), QStringLiteral("Thử lại")},
        {QStringLiteral("Ignore"), QStringLiteral("Bỏ qua")},
        {QStringLiteral("Close"), QStringLiteral("Đóng")},
        {QStringLiteral("Cancel"), QStringLiteral("Hủy")},
        {QStringLiteral("Discard"), QStringLiteral("Bỏ")},
        {QStringLiteral("Close without Saving"), QStringLiteral("Đóng không lưu")},
        {QStringLiteral("Don't Save"), QStringLiteral("Không lưu")},
        {QStringLiteral("Help"), QStringLiteral("Trợ giúp")},
        {QStringLiteral("Apply"), QStringLiteral("Áp dụng")},
        {QStringLiteral("Reset"), QStringLiteral("Đặt lại")},
        {QStringLiteral("Restore Defaults"), QStringLiteral("Khôi phục mặc định")},
    };
    return captions;
}

class ButtonTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;
    // No translation file is loaded here, so the base class would report itself empty, and Qt
    // treats an empty translator as a failed installation.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char*,
                      int) const override {
        return StandardButtons::Caption(QString::fromLatin1(context),
                                        QString::fromLatin1(sourceText));
    }
};

// Dialog buttons without icons, as GNOME shows them; everything else is the wrapped style.
class NoButtonIconsStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) {
            return 0;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

}  // namespace

QString StandardButtons::Caption(const QString& context, const QString& sourceText) {
    if (context != QLatin1String("QPlatformTheme") && context != QLatin1String("QGnomeTheme")) {
        return {};
    }
    // The mnemonic marker is dropped before the lookup: "&Close" becomes "Close" and yields
    // "Đóng". An unknown key gives value()'s default, a null string.
    QString key = sourceText;
    key.remove(QLatin1Char('&'));
    return Captions().value(key);
}

void StandardButtons::Install(QApplication& application) {
    // Installed last, so asked first: Qt's own translations (where a language has them)
    // still serve every other text.
    QApplication::installTranslator(new ButtonTranslator(&application));
    QStyle* current = QApplication::style();
    // A fresh instance is created by name because QProxyStyle takes ownership of its base, while
    // the application owns the current style and deletes it when setStyle replaces it. With a null
    // base the proxy falls back to the default style.
    QStyle* base = current ? QStyleFactory::create(current->name()) : nullptr;
    QApplication::setStyle(new NoButtonIconsStyle(base));
}

}  // namespace Velloran::QtShared
