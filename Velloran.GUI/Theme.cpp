/*
 * Sets the application's look: Fusion style, the embedded font and Qt's translated texts. Apply
 * needs an existing QApplication and does the three in turn; a missing font or translation leaves
 * the default in place. The remaining helpers work on a single widget or palette and keep no
 * state.
 */
#include "Velloran.GUI/Theme.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QLocale>
#include <QStyleFactory>
#include <QTranslator>
#include <QWidget>

namespace Velloran::Gui {

void Theme::Apply(QApplication& application) {
    application.setStyle(QStyleFactory::create("Fusion"));
    const QString family = LoadEmbeddedFonts();
    if (!family.isEmpty()) {
        QFont font(family);
        // Carries over the current point size, since a font made from a family name alone would
        // not keep it.
        font.setPointSizeF(QApplication::font().pointSizeF());
        QApplication::setFont(font);
    }
    InstallQtTranslations(application);
}

QString Theme::LoadEmbeddedFonts() {
    static const QString family = [] {
        QString loaded;
        for (const char* file :
             {":/fonts/Inter-Regular.otf", ":/fonts/Inter-Medium.otf", ":/fonts/Inter-SemiBold.otf",
              ":/fonts/Inter-Bold.otf", ":/fonts/Inter-Italic.otf"}) {
            // Each file is registered even once the family name is known, so that the other
            // weights and the italic can be chosen. The static makes this run once per process.
            const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
            if (id >= 0 && loaded.isEmpty()) {
                const QStringList families = QFontDatabase::applicationFontFamilies(id);
                if (!families.isEmpty()) {
                    loaded = families.front();
                }
            }
        }
        return loaded;
    }();
    return family;
}

void Theme::InstallQtTranslations(QApplication& application) {
    // Debian ships Qt's own texts for some languages only; without them the standard
    // buttons stay English.
    auto* translator = new QTranslator(&application);
    // A German locale looks for a name such as qtbase_de.
    if (translator->load(QLocale(), "qtbase", "_",
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(translator);
    } else {
        delete translator;
    }
}

void Theme::SetFontPixelSize(QWidget& widget, int pixels) {
    QFont font = widget.font();
    font.setPixelSize(pixels);
    widget.setFont(font);
}

bool Theme::IsDark(const QPalette& palette) {
    // Lightness runs from 0 to 255: grey 48 counts as dark, 128 as light.
    return palette.color(QPalette::Window).lightness() < 128;
}

QBrush Theme::IconBrush(const QPalette& palette) {
    return QBrush(IsDark(palette) ? QColor(0xFF, 0xFF, 0xFF, 0xFF) : QColor(0, 0, 0, 0xFF));
}

}  // namespace Velloran::Gui
