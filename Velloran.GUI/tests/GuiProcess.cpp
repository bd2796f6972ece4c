/*
 * Helpers for tests that run the real application: where its executable lies, and whether its UI
 * is up. WaitForUi polls for the activation socket, whose name comes from SingleInstance, so tests
 * and application agree on the path.
 */
#include "Velloran.GUI/tests/GuiProcess.h"

#include <thread>

#include "Velloran.GUI/SingleInstance.h"
#include "tests/support/TestSupport.h"

namespace Velloran::Gui::Testing {

std::filesystem::path GuiExecutable() {
    return Velloran::Testing::BinDir() / "Velloran.GUI";
}

std::filesystem::path ActivationSocketPath() {
    return SingleInstance::ActivationServerName();
}

bool WaitForUi(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        // The error_code overload returns false instead of throwing while the path does not exist
        // yet.
        if (std::filesystem::is_socket(ActivationSocketPath(), error)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace Velloran::Gui::Testing
