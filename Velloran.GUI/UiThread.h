#pragma once
#include "common/qt/GuiThread.h"

namespace Velloran::Gui {

// Work for the UI thread from any thread.
using UiThread = Velloran::GuiThread;

}  // namespace Velloran::Gui
