#pragma once
#include <QIcon>

namespace Velloran::Updater::ProductLogo {

// Resource path of the multi-size product logo built into the updater.
inline constexpr const char* ResourcePath = ":/Velloran.Updater.Tarvik_Logo.ico";

// The logo with all its sizes, made on the GUI thread. Throws std::runtime_error when the
// resource is missing or unreadable.
QIcon Load();

}  // namespace Velloran::Updater::ProductLogo
