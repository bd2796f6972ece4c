// Velloran.Updater: one update check per run, started by the bridge service.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QStyleFactory>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "App/ToolkitStart.h"
#include "App/UpdaterRun.h"
#include "UI/ProductLogo.h"
#include "common/Logger.h"
#include "common/Utils.h"
#include "common/qt/StandardButtons.h"

using namespace Velloran;

namespace {

// Any failure that escapes a thread ends the run as a failed one.
[[noreturn]] void OnTerminate() {
    const int code = Updater::HandleUnhandledFailure(std::current_exception());
    std::fflush(nullptr);
    std::_Exit(code);
}

// The toolkit's own button captions in the user's language.
void LoadToolkitTranslations(QApplication& app) {
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(), "qtbase", "_",
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QApplication::installTranslator(translator);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Utils::SetArgv0(argc > 0 ? argv[0] : nullptr);
    Logger::SetFileName("updater.log");
    std::set_terminate(OnTerminate);
    Updater::EnableDPIAwareness();
    // The log and the development-build exit come before the toolkit, which needs a display.
    if (const std::optional<int> code = Updater::BeginRun()) {
        std::fflush(nullptr);
        std::_Exit(*code);
    }

    const std::unique_ptr<QApplication> toolkit = Updater::StartToolkit(argc, argv);
    QApplication& app = *toolkit;
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setApplicationName("Velloran.Updater");
    QApplication::setQuitOnLastWindowClosed(false);
    LoadToolkitTranslations(app);
    Velloran::QtShared::StandardButtons::Install(app);  // after Qt's: asked first
    try {
        QApplication::setWindowIcon(Updater::ProductLogo::Load());
    } catch (const std::exception&) {
        // the dialogs report a missing logo themselves
    }

    const Updater::RunResult result =
        Updater::RunCheck(Updater::UpdaterSettings::Shipped(), Updater::UpdateHooks::Default());
    // Background dialog threads must not hold the process: end it here, as it stands.
    std::fflush(nullptr);
    std::_Exit(result.ExitCode);
}
