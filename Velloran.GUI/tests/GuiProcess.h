#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace Velloran::Gui::Testing {

// The built signing application.
std::filesystem::path GuiExecutable();
// The activation socket the application creates once its UI runs, in this test's runtime
// folder (children inherit XDG_RUNTIME_DIR).
std::filesystem::path ActivationSocketPath();
// Waits until the running application has started its UI; false on timeout.
bool WaitForUi(std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace Velloran::Gui::Testing
