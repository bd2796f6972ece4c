#include "Velloran.GUI/Windows/MessageBoxes.h"

#include <QEventLoop>
#include <QIcon>
#include <QPointer>
#include <future>
#include <memory>

#include "Velloran.GUI/UiThread.h"
#include "Velloran.GUI/WaitingWindow.h"

namespace Velloran::Gui {

QMessageBox* MessageBoxes::Make(QWidget* owner, QMessageBox::Icon icon, const QString& title,
                                const QString& text) {
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, owner);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowIcon(QIcon());
    box->setTextFormat(Qt::PlainText);  // reasons may carry names from files and tokens
    // QMessageBox makes itself modal; a box without owner is an ordinary window here.
    box->setWindowModality(Qt::NonModal);
    // Shown while the windows of the chain are hidden: closing it must not end the run the
    // way closing the last visible window ends a Qt application.
    box->setAttribute(Qt::WA_QuitOnClose, false);
    return box;
}

QMessageBox* MessageBoxes::ShowOwned(QWidget* owner, QMessageBox::Icon icon, const QString& title,
                                     const QString& text) {
    QMessageBox* box = Make(owner, icon, title, text);
    box->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
    CenterOnScreen(box);
    return box;
}

void MessageBoxes::ShowAndWait(QMessageBox::Icon icon, const QString& title, const QString& text) {
    QPointer<QMessageBox> box = Make(nullptr, icon, title, text);
    QEventLoop loop;
    QObject::connect(box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    QObject::connect(box, &QObject::destroyed, &loop, &QEventLoop::quit);
    box->show();
    CenterOnScreen(box);
    loop.exec();
}

void MessageBoxes::ShowFromWorkerAndWait(QMessageBox::Icon icon, const QString& title,
                                         const QString& text) {
    auto closed = std::make_shared<std::promise<void>>();
    auto done = std::make_shared<bool>(false);
    std::future<void> waited = closed->get_future();
    UiThread::Invoke([&] {
        QMessageBox* box = Make(nullptr, icon, title, text);
        // Either signal ends the wait, whichever comes first.
        auto release = [closed, done] {
            if (!*done) {
                *done = true;
                closed->set_value();
            }
        };
        QObject::connect(box, &QMessageBox::finished, box, release);
        QObject::connect(box, &QObject::destroyed, release);
        box->show();
        CenterOnScreen(box);
    });
    waited.wait();
}

}  // namespace Velloran::Gui
