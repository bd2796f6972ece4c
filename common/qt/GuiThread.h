#pragma once
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace Velloran {

// Work for the GUI thread (the one that owns the QCoreApplication) from any thread.
class GuiThread {
public:
    static bool IsCurrent() {
        const QCoreApplication* app = QCoreApplication::instance();
        return app != nullptr && QThread::currentThread() == app->thread();
    }

    // Runs work on the GUI thread and waits for it (directly when already there). Its result
    // comes back; so does its failure, rethrown here, as Qt does not carry exceptions across
    // threads. Throws std::logic_error when no QCoreApplication exists. Never call it while
    // the GUI thread itself waits for the caller: both would wait for ever.
    template <typename Work>
    static auto Invoke(Work&& work) -> std::invoke_result_t<Work> {
        using Result = std::invoke_result_t<Work>;
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr) {
            throw std::logic_error("No QApplication: the GUI thread is not running");
        }
        if (IsCurrent()) {
            return work();
        }
        std::exception_ptr failure;
        if constexpr (std::is_void_v<Result>) {
            QMetaObject::invokeMethod(
                app,
                [&] {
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
        } else {
            std::optional<Result> result;
            QMetaObject::invokeMethod(
                app,
                [&] {
                    try {
                        result.emplace(work());
                    } catch (...) {
                        failure = std::current_exception();
                    }
                },
                Qt::BlockingQueuedConnection);
            if (failure) {
                std::rethrow_exception(failure);
            }
            if (!result) {
                throw std::runtime_error("The GUI thread did not run the work");
            }
            return std::move(*result);
        }
    }

    // Queues work for the GUI thread without waiting; dropped when no QCoreApplication exists.
    static void Post(std::function<void()> work) {
        if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
        }
    }
};

}  // namespace Velloran
