#include "App/ToolkitStart.h"

#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/Logger.h"

namespace Velloran::Updater {
namespace {

constexpr int UnhandledFailureExitCode = 1;

std::mutex g_mutex;
std::string g_warnings;  // what the platform plugin said before it gave up

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

[[noreturn]] void EndWithoutDisplay(const std::string& reason) {
    Logger::Log("The updater cannot show anything: " + reason);
    std::fflush(nullptr);
    std::_Exit(UnhandledFailureExitCode);
}

// Qt gives up on a missing display with a fatal message and then aborts; the run ends here
// first, with the reason in the log.
void StartupMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    const std::string text = message.toStdString();
    if (type != QtFatalMsg) {
        std::lock_guard lock(g_mutex);
        g_warnings += (g_warnings.empty() ? "" : " ") + text;
        std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    std::string warnings;
    {
        std::lock_guard lock(g_mutex);
        warnings = g_warnings;
    }
    EndWithoutDisplay(text + (warnings.empty() ? "" : " (" + warnings + ")"));
}

}  // namespace

std::unique_ptr<QApplication> StartToolkit(int& argc, char** argv) {
    if (!IsSet("QT_QPA_PLATFORM") && !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) {
        EndWithoutDisplay("no display is available (DISPLAY and WAYLAND_DISPLAY are not set).");
    }
    const QtMessageHandler previous = qInstallMessageHandler(StartupMessageHandler);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    return app;
}

}  // namespace Velloran::Updater
