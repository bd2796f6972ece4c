#pragma once
#include <QApplication>
#include <memory>

namespace Velloran::Updater {

// Starts the UI toolkit for the updater's windows and notifications. Without a display
// (no platform named and neither DISPLAY nor WAYLAND_DISPLAY, or a display that cannot be
// reached) it logs why and ends the process with exit code 1 instead of letting the
// toolkit abort it.
std::unique_ptr<QApplication> StartToolkit(int& argc, char** argv);

}  // namespace Velloran::Updater
