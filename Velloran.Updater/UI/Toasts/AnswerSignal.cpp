/*
 * Passes one answer between threads through an optional guarded by a mutex. A worker sleeps on the
 * condition variable, while the GUI thread runs a local event loop that Set asks to quit.
 */
#include "UI/Toasts/AnswerSignal.h"

#include <QEventLoop>
#include <QMetaObject>

#include "UI/TaskDialog/GuiThread.h"

namespace Velloran::Updater {

void AnswerSignal::Set(const std::string& answer) {
    std::lock_guard lock(_mutex);
    if (_answer) {
        return;
    }
    _answer = answer;
    _set.notify_all();
    // Queued, so a quit posted after _loop is set but before exec starts is still delivered inside
    // the loop.
    if (_loop != nullptr) {
        QMetaObject::invokeMethod(_loop, &QEventLoop::quit, Qt::QueuedConnection);
    }
}

std::string AnswerSignal::Wait() {
    if (GuiThread::IsCurrent()) {
        QEventLoop loop;
        {
            std::lock_guard lock(_mutex);
            if (_answer) {
                return *_answer;
            }
            _loop = &loop;
        }
        std::unique_lock lock(_mutex);
        while (!_answer) {  // the loop may also end because the application quits
            lock.unlock();
            loop.exec();
            lock.lock();
        }
        _loop = nullptr;
        return *_answer;
    }
    std::unique_lock lock(_mutex);
    _set.wait(lock, [&] { return _answer.has_value(); });
    return *_answer;
}

}  // namespace Velloran::Updater
