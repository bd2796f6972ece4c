/*
 * Gives the downloaded file owner-only permissions, then launches it detached with its own folder
 * as the working directory.
 */
#include "Update/InstallerLauncher.h"

#include "common/Process.h"

namespace fs = std::filesystem;

namespace Velloran::Updater {

void StartInstaller(const fs::path& installer) {
    // Replaces the mode outright, so bits for group and others are dropped.
    fs::permissions(installer,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec,
                    fs::perm_options::replace);
    ProcessStartInfo info;
    info.Argv = {installer.string()};
    info.NewSession = true;
    info.WorkingDirectory = installer.parent_path();
    Process::StartDetached(std::move(info));
}

}  // namespace Velloran::Updater
