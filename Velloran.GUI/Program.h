#pragma once
#include <string>
#include <vector>

namespace Velloran::Gui {

// Entry of the signing application: single-instance guard, command line, start-up of the
// page renderer, the watch on the launching bridge service and the UI.
class Program {
public:
    static int Main(int argc, char** argv);

    // Parses and checks the command line; on acceptance sets App::InputPath and
    // App::SignatureImagePath (message empty, code 0), otherwise gives the refusal.
    static bool LoadArgs(const std::vector<std::string>& args, std::string& message, int& code);

    static constexpr const char* AnotherInstanceMessage = "Another instance is already running.";
};

}  // namespace Velloran::Gui
