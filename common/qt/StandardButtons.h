#pragma once
#include <QString>

class QApplication;

namespace Velloran::QtShared {

// The standard buttons of dialogs and message boxes (Yes, No, Cancel, Retry, Close, OK, ...)
// in Vietnamese and without the toolkit's built-in icons, for every program with windows.
// Debian ships no Vietnamese translation of Qt's own texts, and the fallback icons look
// dated. Call once the application's style is set: the style is wrapped, not replaced.
class StandardButtons {
public:
    static void Install(QApplication& application);

    // The Vietnamese caption of one of Qt's standard-button texts (as the platform theme
    // asks for it, "&OK" and "OK" alike); empty for any other text.
    static QString Caption(const QString& context, const QString& sourceText);
};

}  // namespace Velloran::QtShared
