#pragma once
#include <string>

namespace Velloran::Updater {

struct UpdaterSettings {
    // Host, optionally with ":port", of the update server.
    std::string UpdateHost;
    // Subject common name of the installer's signing certificate.
    std::string ExpectedPublisher;

    std::string ManifestUrl() const { return "https://" + UpdateHost + "/mirelta/versions.json"; }

    // The values this build was configured with.
    static UpdaterSettings Shipped();
};

}  // namespace Velloran::Updater
