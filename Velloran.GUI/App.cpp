#include "Velloran.GUI/App.h"

#include <unistd.h>

#include <QApplication>
#include <QLoggingCategory>
#include <QWidget>
#include <memory>

#include "Velloran.GUI/SingleInstance.h"
#include "Velloran.GUI/Theme.h"
#include "Velloran.GUI/UnhandledFailure.h"
#include "common/qt/StandardButtons.h"

namespace Velloran::Gui {
namespace {

App::MainWindowFactory& Factory() {
    static App::MainWindowFactory factory;
    return factory;
}

std::unique_ptr<QWidget>& MainWindow() {
    static std::unique_ptr<QWidget> window;
    return window;
}

QtMessageHandler& PreviousMessageHandler() {
    static QtMessageHandler handler = nullptr;
    return handler;
}

// Qt's fatal messages (no display, no platform plugin) would abort without a word to the
// starter; they end the run as unhandled failures instead.
void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        UnhandledFailure::ReportMessage("QtFatal", message.toStdString());
    }
    if (PreviousMessageHandler()) {
        PreviousMessageHandler()(type, context, message);
    }
}

}  // namespace

std::string App::InputPath;
std::string App::SignatureImagePath;

void App::SetMainWindowFactory(MainWindowFactory factory) {
    Factory() = std::move(factory);
}

int App::Run(int argc, char** argv) {
    // Qt's own diagnostics from Warning up, ours from Info up; all on standard error, since
    // standard output belongs to the starter.
    QLoggingCategory::setFilterRules(
        QStringLiteral("*.debug=false\n*.info=false\n"
                       "velloran.*.info=true"));
    PreviousMessageHandler() = qInstallMessageHandler(&OnQtMessage);
    // Qt reads options such as -platformpluginpath from its arguments; ours are no business
    // of the toolkit, so it gets the program name only.
    static int qtArgc = 1;
    static char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("Velloran.GUI"), nullptr};
    QApplication application(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("Velloran.GUI"));
    Initialize(application);

    ActivationServer activation;
    activation.Listen();

    OnFrameworkInitializationCompleted();
    const int code = application.exec();
    MainWindow().reset();
    return code;
}

void App::Initialize(QApplication& application) {
    // The windows of the chain hide one another, and the PIN prompt and the message boxes
    // often stand alone on the screen: closing any of them would count as closing the last
    // window, and Qt would then ask every window to close, the waiting window's refusal
    // opening its cancel question. The run ends only where a window ends the process.
    QApplication::setQuitOnLastWindowClosed(false);
    Theme::Apply(application);
    QtShared::StandardButtons::Install(application);
}

QBrush App::IconBrush() {
    return Theme::IconBrush(QApplication::palette());
}

void App::ExitProcess(int code) {
    ::_exit(code);
}

void App::OnFrameworkInitializationCompleted() {
    if (!Factory()) {
        return;
    }
    MainWindow().reset(Factory()());
    if (MainWindow()) {
        MainWindow()->show();
    }
}

}  // namespace Velloran::Gui
