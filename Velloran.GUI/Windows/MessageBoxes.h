#pragma once
#include <QMessageBox>
#include <QString>

namespace Velloran::Gui {

// The application's standard message boxes: one OK button, one icon, no window icon,
// centred on the screen.
class MessageBoxes {
public:
    // Modal to owner and not waited for: the handler that shows it returns at once. The
    // box deletes itself when closed.
    static QMessageBox* ShowOwned(QWidget* owner, QMessageBox::Icon icon, const QString& title,
                                  const QString& text);
    // A box without owner, not modal; runs until the user has closed it (UI thread only).
    static void ShowAndWait(QMessageBox::Icon icon, const QString& title, const QString& text);
    // From a worker thread: shows a box without owner on the UI thread and blocks this
    // thread until the user has closed it. The UI keeps running meanwhile.
    static void ShowFromWorkerAndWait(QMessageBox::Icon icon, const QString& title,
                                      const QString& text);

private:
    static QMessageBox* Make(QWidget* owner, QMessageBox::Icon icon, const QString& title,
                             const QString& text);
};

}  // namespace Velloran::Gui
