#pragma once
#include <QIcon>
#include <cstdint>
#include <string>

#include "UI/IUIImpl.h"

namespace Velloran::Updater {

// The task-dialog back-end: shows a request as a dialog with the common buttons the
// request's buttons stand for, and answers with the chosen button's Id. It is the fallback
// of every notification and the back-end wherever no notification service serves.
class WindowsDialog : public IUIImpl {
public:
    // Loads the product logo; throws when it cannot be loaded.
    WindowsDialog();

    void Initialize() override {}
    std::string Show(const UIOptions& options) override;
    void Cleanup() override {}

    // The id the dialog reports for a common-button flag; 0 for anything else.
    static int32_t MapCommonButtonToButtonID(int32_t commonButton);

private:
    QIcon _logo;
};

}  // namespace Velloran::Updater
