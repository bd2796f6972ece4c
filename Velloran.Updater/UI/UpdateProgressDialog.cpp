// The download progress dialog of UIManager: one thread waits in the dialog, another
// refreshes it from the download's counters and closes it when the download has ended.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <thread>

#include "UI/ProductLogo.h"
#include "UI/TaskDialog/IndirectTaskDialog.h"
#include "UI/UIManager.h"

namespace Velloran::Updater {
namespace {

constexpr auto RefreshInterval = std::chrono::milliseconds(500);
std::atomic<int> g_activeThreads{0};

// Ends the count of a progress thread, which was counted before it started.
struct CountedThreadEnd {
    ~CountedThreadEnd() { --g_activeThreads; }
};

std::string ProgressText(int64_t downloaded, int64_t total) {
    return "Đã tải xuống " + std::to_string(downloaded / 1024) + " KB / " +
           std::to_string(total / 1024) + " KB";
}

int32_t ProgressPosition(int64_t downloaded, int64_t total) {
    if (total <= 0) {
        return 0;
    }
    const int64_t position = downloaded * 1000 / total;
    return static_cast<int32_t>(std::clamp<int64_t>(position, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

std::string ClickAnswer(int32_t buttonId) {
    switch (buttonId) {
        case TaskDialogButtonIds::Cancel:
            return UIAnswers::Cancelled;
        case TaskDialogButtonIds::Close:
            return "close";
        default:
            return std::to_string(buttonId);
    }
}

}  // namespace

int UIManager::ActiveProgressThreads() {
    return g_activeThreads.load();
}

void UIManager::ShowUpdateProgressDialog(const std::string& versionName, int64_t totalBytes,
                                         std::function<void(const std::string&)> onClick,
                                         std::function<bool()> isFinished,
                                         std::function<int64_t()> downloadedBytes) {
    auto dialog = std::make_shared<IndirectTaskDialog>();
    dialog->WindowTitle = "Tiến trình cập nhật";
    dialog->MainInstruction = "Đang tải bản cập nhật " + versionName + "...";
    dialog->Content = "Đang tải xuống bản cập nhật...";
    dialog->MainIcon = ProductLogo::Load();
    // Cancel alone, so Esc and the close box answer Cancel.
    dialog->Flags = TaskDialogFlags::ShowProgressBar | TaskDialogFlags::PositionRelativeToWindow |
                    TaskDialogFlags::SizeToContent;
    dialog->CommonButtons = TDCBF_CANCEL_BUTTON;

    auto createdToken = std::make_shared<std::atomic<uint64_t>>(0);
    createdToken->store(dialog->Created.Add(
        [createdToken](IndirectTaskDialog& sender, const TaskDialogCreatedEventArgs&) {
            sender.SetProgressBarRange(0, 1000);
            sender.SetProgressBarState(TaskDialogProgressBarState::Normal);
            sender.SetProgressBarPosition(0);
            sender.Created.Remove(createdToken->load());
        }));

    // Both threads are detached: neither may keep the process alive.
    ++g_activeThreads;
    std::thread([dialog] {
        CountedThreadEnd end;
        dialog->Show();
    }).detach();

    ++g_activeThreads;
    std::thread([dialog, totalBytes, onClick = std::move(onClick),
                 isFinished = std::move(isFinished), downloadedBytes = std::move(downloadedBytes)] {
        CountedThreadEnd end;
        const auto clickToken = dialog->ButtonClicked.Add(
            [onClick](IndirectTaskDialog&, const TaskDialogButtonEventArgs& args) {
                onClick(ClickAnswer(args.ButtonId));
            });
        while (!isFinished()) {
            std::this_thread::sleep_for(RefreshInterval);
            const int64_t downloaded = downloadedBytes();
            dialog->SetProgressBarPosition(ProgressPosition(downloaded, totalBytes));
            dialog->SetElementText(TaskDialogElements::Content,
                                   ProgressText(downloaded, totalBytes));
        }
        // Detached first, so the closing is not reported as a click.
        dialog->ButtonClicked.Remove(clickToken);
        dialog->EndDialog(TaskDialogButtonIds::Close);
    }).detach();
}

}  // namespace Velloran::Updater
