#pragma once

class QWidget;

namespace Velloran::Gui {

// Makes a window open maximised. Its normal size is the screen's available area too, so a
// desktop without a window manager (which ignores the maximised state) still shows it whole.
void PrepareMaximized(QWidget& window);
// Brings a window in front of all others once: above everything for 200 ms, then back in
// the normal stacking order.
void BringToFrontOnce(QWidget& window);

}  // namespace Velloran::Gui
