// Build settings of the executable (CMake cache VELLORAN_UPDATE_HOST and
// VELLORAN_UPDATE_PUBLISHER); kept out of the core library so tests choose their own.
#include "App/UpdaterSettings.h"

namespace Velloran::Updater {

UpdaterSettings UpdaterSettings::Shipped() {
    return {VELLORAN_UPDATE_HOST, VELLORAN_UPDATE_PUBLISHER};
}

}  // namespace Velloran::Updater
