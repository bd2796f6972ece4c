/*
 * Registers the main window factory, then runs Program::Main, whose result is the exit code.
 */
#include "Velloran.GUI/App.h"
#include "Velloran.GUI/Program.h"
#include "Velloran.GUI/Windows/MainWindow.h"

int main(int argc, char** argv) {
    Velloran::Gui::App::SetMainWindowFactory(&Velloran::Gui::MainWindow::Create);
    return Velloran::Gui::Program::Main(argc, argv);
}
