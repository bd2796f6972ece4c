#pragma once
#include <QIcon>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "UI/TaskDialog/HandlerList.h"
#include "UI/TaskDialog/TaskDialogTypes.h"

namespace Velloran::Updater {

class TaskDialogWindow;

// One task dialog: configure the fields, then Show. The window lives on the GUI thread;
// Show blocks the calling thread (any thread) until the dialog ends, and the message
// operations may be called from any thread while it is open; each waits until the GUI
// thread has handled it. Created and ButtonClicked are raised on the GUI thread.
class IndirectTaskDialog {
public:
    IndirectTaskDialog() = default;
    ~IndirectTaskDialog();
    IndirectTaskDialog(const IndirectTaskDialog&) = delete;
    IndirectTaskDialog& operator=(const IndirectTaskDialog&) = delete;

    std::string WindowTitle;
    std::string MainInstruction;
    std::string Content;
    QIcon MainIcon;  // a null icon shows none
    uint32_t Flags = TaskDialogFlags::Default;
    int32_t CommonButtons = TDCBF_OK_BUTTON;

    HandlerList<IndirectTaskDialog, TaskDialogCreatedEventArgs> Created;
    HandlerList<IndirectTaskDialog, TaskDialogButtonEventArgs> ButtonClicked;

    // Runs the dialog until it ends; returns the id it ended with. Throws
    // std::logic_error("IndirectTaskDialog failed to load") without a QApplication.
    int32_t Show();

    void ClickButton(int32_t buttonId);
    void SetProgressBarPosition(int32_t position);
    void SetProgressBarRange(int16_t minimum, int16_t maximum);
    void SetProgressBarState(TaskDialogProgressBarState state);
    void SetElementText(TaskDialogElements element, const std::string& text);
    // Ends the dialog with buttonId without raising ButtonClicked. Takes effect also before
    // the window exists: the dialog then ends as soon as Show opens it.
    void EndDialog(int32_t buttonId);

    // Sends a message to the open dialog; without a window it has no effect and returns 0.
    intptr_t SendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
    intptr_t SendMessage(uint32_t message, uintptr_t wParam, const std::string& text);

    // The window while it exists (GUI-thread object; null before creation and after end).
    TaskDialogWindow* WindowHandle() const { return _window.load(); }
    // Texts last set through SetElementText.
    std::optional<std::string> ElementText(TaskDialogElements element) const;

private:
    void OpenOnGuiThread();
    void FinishOnGuiThread(int32_t id);

    std::atomic<TaskDialogWindow*> _window{nullptr};
    std::optional<int32_t> _endRequested;  // GUI thread only

    mutable std::mutex _mutex;
    std::condition_variable _endedSignal;
    std::map<TaskDialogElements, std::string> _elementTexts;
    bool _ended = false;
    int32_t _result = 0;
};

}  // namespace Velloran::Updater
