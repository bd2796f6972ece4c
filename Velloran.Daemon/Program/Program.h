#pragma once
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Connections/IConnection.h"
#include "Program/MessageLoop.h"
#include "Program/StartupArguments.h"

namespace Velloran::Daemon {

// The service's entry point: prepares the exchange folder, reads the reminder state,
// chooses the transport, builds the listeners, lets the updater launcher run and
// runs the message loop.
class Program {
public:
    static int Main(const std::vector<std::string>& arguments);
    static int MainAsync(const std::vector<std::string>& arguments, const CancellationToken& token);
    // Logs the failure, starts the crash reporter and ends the process with exit code 1.
    [[noreturn]] static void CurrentDomain_UnhandledException(std::exception_ptr failure) noexcept;
    // Routes failures of other threads (std::terminate) to the handler above.
    static void InstallUnhandledFailureHandler();

    static std::unique_ptr<IConnection> ActiveConnection;
    static ListenerList Listeners;
};

// The fixed list of listeners, in dispatch order (ListenerList.cpp).
ListenerList BuildListeners(CancellationSource& serviceCancellation);
// The transport for the chosen kind (ConnectionFactory.cpp).
std::unique_ptr<IConnection> CreateConnection(TransportKind kind, uint16_t port);

}  // namespace Velloran::Daemon
