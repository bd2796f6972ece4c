/*
 * Routes each exit request to a replaceable handler kept in a function-local static, or to
 * App::ExitProcess while that handler is empty.
 */
#include "Velloran.GUI/Windows/ProcessExit.h"

#include "Velloran.GUI/App.h"

namespace Velloran::Gui {
namespace {

ProcessExit::Handler& TheHandler() {
    static ProcessExit::Handler handler;
    return handler;
}

}  // namespace

void ProcessExit::Exit(int code) {
    if (const Handler& handler = TheHandler()) {
        handler(code);
        return;
    }
    App::ExitProcess(code);
}

void ProcessExit::SetHandler(Handler handler) {
    TheHandler() = std::move(handler);
}

}  // namespace Velloran::Gui
