#pragma once
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

class QEventLoop;

namespace Velloran::Updater {

// Hands one answer from the thread that learns it to the one waiting for it. The first
// answer wins; later ones are dropped.
class AnswerSignal {
public:
    void Set(const std::string& answer);
    // Blocks until an answer is set. On the GUI thread the Qt events keep running
    // meanwhile, since that is where tray events arrive.
    std::string Wait();

private:
    std::mutex _mutex;
    std::condition_variable _set;
    std::optional<std::string> _answer;
    QEventLoop* _loop = nullptr;  // the GUI thread's wait, while it runs
};

}  // namespace Velloran::Updater
