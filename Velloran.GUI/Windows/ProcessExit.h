#pragma once
#include <functional>

namespace Velloran::Gui {

// How the windows end the process (Cancel, no pages, signed). At once by default; tests
// replace it to see the code without losing their process.
class ProcessExit {
public:
    using Handler = std::function<void(int)>;
    // Ends the process with code; returns only when a test handler is installed.
    static void Exit(int code);
    // An empty handler restores the real exit.
    static void SetHandler(Handler handler);
};

}  // namespace Velloran::Gui
