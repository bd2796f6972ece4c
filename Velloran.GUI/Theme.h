#pragma once
#include <QBrush>
#include <QPalette>
#include <QString>

class QApplication;

class QWidget;

namespace Velloran::Gui {

// Look of the signing application: Fusion style, the built-in Inter font as the default
// font, Qt's translations for the user's locale, and the icon brush of the palette.
class Theme {
public:
    static void Apply(QApplication& application);
    // Registers the Inter fonts carried as resources; returns the family name (empty when
    // none could be loaded).
    static QString LoadEmbeddedFonts();
    static void InstallQtTranslations(QApplication& application);
    // Font sizes of the layouts are pixels, not points: set as such, never rounded to points.
    static void SetFontPixelSize(QWidget& widget, int pixels);
    static bool IsDark(const QPalette& palette);
    static QBrush IconBrush(const QPalette& palette);
};

}  // namespace Velloran::Gui
