/*
 * Creates a fresh set of request listeners on each call and hands the list to the caller, which
 * owns it.
 */
#include "Listeners/CheckVersionListener.h"
#include "Listeners/ForceExitListener.h"
#include "Listeners/PingListener.h"
#include "Listeners/ReceiveFileListener.h"
#include "Listeners/SendFileListener.h"
#include "Listeners/SignListener.h"
#include "Program/Program.h"

namespace Velloran::Daemon {

// Dispatch order: the first listener whose Action matches handles a request.
ListenerList BuildListeners(CancellationSource& serviceCancellation) {
    ListenerList listeners;
    listeners.push_back(std::make_unique<PingListener>());
    listeners.push_back(std::make_unique<ReceiveFileListener>());
    listeners.push_back(std::make_unique<SendFileListener>());
    listeners.push_back(std::make_unique<SignListener>());
    listeners.push_back(std::make_unique<CheckVersionListener>());
    // Built with the service's cancellation source, so the source must outlive the list;
    // Program::Main clears the list before its source goes out of scope.
    listeners.push_back(std::make_unique<ForceExitListener>(serviceCancellation));
    return listeners;
}

}  // namespace Velloran::Daemon
