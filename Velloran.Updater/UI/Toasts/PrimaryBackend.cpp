#include "UI/Toasts/PrimaryBackend.h"

namespace Velloran::Updater {

// No notification back-end is built in yet; the dialog serves every request.
std::unique_ptr<IUIImpl> CreatePrimaryBackend() {
    return nullptr;
}

}  // namespace Velloran::Updater
