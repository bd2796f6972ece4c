#pragma once
#include <functional>

namespace Velloran::Updater::GuiThread {

// True on the thread that owns the QApplication (the one running the Qt event loop).
bool IsCurrent();

// Runs work on the GUI thread and waits until it has run; runs it at once when called on
// the GUI thread. Throws std::logic_error when no QApplication exists.
void Invoke(const std::function<void()>& work);

}  // namespace Velloran::Updater::GuiThread
