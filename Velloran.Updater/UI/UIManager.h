#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "UI/IUIImpl.h"

namespace Velloran::Updater {

// How the updater talks to the user: a primary notification back-end with the task dialog
// as its fallback, and the download progress dialog.
class UIManager {
public:
    static void Initialize();
    static void Cleanup();

    // Shows the request through the primary back-end, falling back to the dialog when the
    // notification failed or vanished within 250 ms. Blocks until answered. Failures of a
    // back-end propagate.
    static std::string Show(const UIOptions& options);

    // Whether requests reach the user with their buttons (the primary back-end's own way;
    // the dialog always has them), so the texts can ask the matching question.
    static bool ShowsButtons();

    // Opens the progress dialog on threads of its own and returns at once. The dialog
    // refreshes every 500 ms until isFinished() turns true, then closes itself; a Cancel
    // press reaches onClick as "cancelled".
    static void ShowUpdateProgressDialog(const std::string& versionName, int64_t totalBytes,
                                         std::function<void(const std::string&)> onClick,
                                         std::function<bool()> isFinished,
                                         std::function<int64_t()> downloadedBytes);

    // Puts in the back-ends to use from now on (a null primary sends every request to the
    // fallback). Without a call, the platform's choice is made on first use.
    static void SetBackends(std::unique_ptr<IUIImpl> primary, std::unique_ptr<IUIImpl> fallback);
    // Forgets the back-ends so the next use chooses again (tests).
    static void ResetBackends();
    // Progress-dialog threads still running (tests wait for them between cases).
    static int ActiveProgressThreads();
};

}  // namespace Velloran::Updater
