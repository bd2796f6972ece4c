#include "UI/TaskDialog/GuiThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <exception>
#include <stdexcept>

namespace Velloran::Updater::GuiThread {

bool IsCurrent() {
    const auto* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void Invoke(const std::function<void()>& work) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr) {
        throw std::logic_error("No QApplication: the GUI thread is not running");
    }
    if (IsCurrent()) {
        work();
        return;
    }
    // Qt does not carry exceptions across threads; hand them back to the caller.
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        app,
        [&work, &failure] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace Velloran::Updater::GuiThread
