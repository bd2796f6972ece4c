#pragma once
#include <filesystem>

namespace Velloran::Updater {

// Starts the downloaded installer as opening it from the file manager would: marked
// executable for its owner and run directly in a session of its own, no shell, no
// arguments, not waited for. Throws std::system_error or filesystem_error on failure.
void StartInstaller(const std::filesystem::path& installer);

}  // namespace Velloran::Updater
