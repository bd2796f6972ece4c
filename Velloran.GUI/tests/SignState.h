#pragma once
// The signing application keeps the user's choices in statics; each test starts from none.
#include "Velloran.GUI/App.h"
#include "Velloran.GUI/SignManager.h"

namespace Velloran::Gui::Testing {

inline void ResetSignState() {
    App::InputPath.clear();
    App::SignatureImagePath.clear();
    SignManager::PageNumber = 0;
    SignManager::SignatureRect = {};
    SignManager::Certificate.reset();
}

}  // namespace Velloran::Gui::Testing
