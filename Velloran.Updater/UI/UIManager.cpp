/*
 * Sends each request to the primary backend and turns to the dialog when the notification failed
 * or vanished too soon to be seen. The pair of backends is process-wide, chosen on first use or
 * put in by SetBackends, and guarded by one mutex. Callers work on a copy of the pair, so the lock
 * is not held while Show blocks.
 */
#include "UI/UIManager.h"

#include <chrono>
#include <mutex>

#include "UI/Toasts/PrimaryBackend.h"
#include "UI/WindowsDialog.h"

namespace Velloran::Updater {
namespace {

// A notification gone sooner than this was never seen by the user.
constexpr int64_t UnseenNotificationMs = 250;

struct Backends {
    std::shared_ptr<IUIImpl> Primary;
    std::shared_ptr<IUIImpl> Fallback;
    bool Chosen = false;
};

std::mutex g_mutex;
Backends g_backends;

// The copied shared pointers keep both backends alive even if they are replaced during a call.
// Chosen is set last, so a constructor that throws leaves the choice to be made again next time.
Backends Current() {
    std::lock_guard lock(g_mutex);
    if (!g_backends.Chosen) {
        g_backends.Primary = CreatePrimaryBackend();
        g_backends.Fallback = std::make_shared<WindowsDialog>();
        g_backends.Chosen = true;
    }
    return g_backends;
}

// Elapsed time only: a steady clock, so a change of the system time cannot alter it.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void UIManager::SetBackends(std::unique_ptr<IUIImpl> primary, std::unique_ptr<IUIImpl> fallback) {
    std::lock_guard lock(g_mutex);
    g_backends.Primary = std::move(primary);
    g_backends.Fallback = std::move(fallback);
    g_backends.Chosen = true;
}

void UIManager::ResetBackends() {
    std::lock_guard lock(g_mutex);
    g_backends = Backends{};
}

void UIManager::Initialize() {
    const Backends backends = Current();
    if (backends.Primary) {
        backends.Primary->Initialize();
    }
    // Unlike the primary, the fallback is used without a null check, so SetBackends must be given
    // one.
    backends.Fallback->Initialize();
}

void UIManager::Cleanup() {
    Backends backends;
    {
        // Nothing was started: choosing back-ends now could need a display there is not.
        std::lock_guard lock(g_mutex);
        if (!g_backends.Chosen) {
            return;
        }
        backends = g_backends;
    }
    if (backends.Primary) {
        backends.Primary->Cleanup();
    }
    backends.Fallback->Cleanup();
}

bool UIManager::ShowsButtons() {
    const Backends backends = Current();
    return backends.Primary ? backends.Primary->ShowsButtons() : backends.Fallback->ShowsButtons();
}

std::string UIManager::Show(const UIOptions& options) {
    const Backends backends = Current();
    if (!backends.Primary) {
        return backends.Fallback->Show(options);
    }
    const int64_t start = NowMs();
    std::string answer = backends.Primary->Show(options);
    for (;;) {
        // Measured from the first Show, also for the dialog's answer. A balloon closed after 100
        // ms opens the dialog; if that is closed at 3000 ms, the answer is returned.
        const int64_t elapsed = NowMs() - start;
        if (answer == UIAnswers::ToastDismissed || answer == UIAnswers::Closed) {
            if (elapsed >= UnseenNotificationMs) {
                return answer;
            }
            answer = backends.Fallback->Show(options);
        } else if (answer == UIAnswers::ToastFailed) {
            answer = backends.Fallback->Show(options);
        } else {
            return answer;
        }
    }
}

}  // namespace Velloran::Updater
