#include "Program/Program.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "Infrastructure/AppLogger.h"
#include "Infrastructure/CrashReporter.h"
#include "Infrastructure/ExchangeFolderLock.h"
#include "Infrastructure/UpdateManager.h"
#include "common/UpdateReminderConfig.h"
#include "common/Utils.h"

namespace Velloran::Daemon {

std::unique_ptr<IConnection> Program::ActiveConnection;
ListenerList Program::Listeners;

namespace {

// Bounded: the crash reporter sends the log's tail, so the Exception line should be in it.
constexpr int CrashLogDrainMs = 1000;

void OnTerminate() {
    Program::CurrentDomain_UnhandledException(std::current_exception());
}

}  // namespace

void Program::InstallUnhandledFailureHandler() {
    std::set_terminate(OnTerminate);
}

int Program::Main(const std::vector<std::string>& arguments) {
    InstallUnhandledFailureHandler();
    // A browser that has gone away must show as EPIPE, not kill the service.
    ::signal(SIGPIPE, SIG_IGN);

    if (!UpdateReminderConfig::Load())
        AppLogger::Warn("Failed to load update reminder config.");

    const StartupArguments startup = StartupArguments::Parse(arguments);
    ActiveConnection = CreateConnection(startup.ChooseTransport(), startup.ListenerPort());

    CancellationSource serviceCancellation;
    // The transport starts before the exchange folder is touched: a start that cannot
    // listen (the port is taken) ends without disturbing the service that holds it.
    ActiveConnection->StartAsync(serviceCancellation.Token());
    const ExchangeFolderLock exchangeFolder;
    Listeners = BuildListeners(serviceCancellation);
    UpdateManager::CheckAndLaunchUpdater();
    const int exitCode = MainAsync(arguments, serviceCancellation.Token());
    // The listeners hold the source, which ends here; the transport goes before exit.
    Listeners.clear();
    ActiveConnection.reset();
    return exitCode;
}

int Program::MainAsync(const std::vector<std::string>&, const CancellationToken& token) {
    if (!ActiveConnection)
        throw std::runtime_error("Connection implementation is not initialized.");
    return MessageLoop::Run(*ActiveConnection, Listeners, token);
}

void Program::CurrentDomain_UnhandledException(std::exception_ptr failure) noexcept {
    static std::atomic<bool> entered{false};
    if (entered.exchange(true))
        ::_exit(1);  // a failure inside the handler itself
    try {
        AppLogger::Exception(failure);
        AppLogger::WaitForDrain(CrashLogDrainMs);
        const auto here = std::source_location::current();
        CrashReporter::Report(failure, AppLogger::MemberName(here.function_name()),
                              here.file_name(), static_cast<int>(here.line()));
    } catch (...) {
        // No crash report then; the process still ends.
    }
    ::_exit(1);
}

}  // namespace Velloran::Daemon
