#pragma once
#include <QBrush>
#include <functional>
#include <string>

class QApplication;
class QWidget;

namespace Velloran::Gui {

// The application object: process-wide command-line state, the UI start-up with the theme,
// and the hook through which the first window is created.
class App {
public:
    // Set once by Program::LoadArgs before the UI starts; only read afterwards.
    static std::string InputPath;
    static std::string SignatureImagePath;  // empty when no "--sig" was given

    // Creates the main window (not yet shown) on the UI thread. It may end the process
    // itself (for example with code 5 for a PDF without pages); a failure it throws ends the
    // process through the unhandled-failure handler.
    using MainWindowFactory = std::function<QWidget*()>;
    static void SetMainWindowFactory(MainWindowFactory factory);

    // Starts the UI: theme, fonts, translations, activation listener, main window, event loop
    // until a window ends the process. Returns the loop's exit code.
    static int Run(int argc, char** argv);

    // Lifetime, theme and resources of the application; Run calls it, tests may too.
    static void Initialize(QApplication& application);
    // Black on light palettes, white on dark ones.
    static QBrush IconBrush();

    // Ends the process at once with the code; windows are not closed first.
    [[noreturn]] static void ExitProcess(int code);

private:
    static void OnFrameworkInitializationCompleted();
};

}  // namespace Velloran::Gui
