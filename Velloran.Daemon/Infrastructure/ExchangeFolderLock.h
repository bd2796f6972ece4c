#pragma once
#include <filesystem>

namespace Velloran::Daemon {

// Several services may run at once (a second tab of the extension, a second velloran://
// start), all using the one exchange folder. Each holds a shared lock on a file in the
// runtime folder for its whole life; a starting service wipes the folder only when it can take
// that lock alone, otherwise it keeps the files of the running ones.
class ExchangeFolderLock {
public:
    // Prepares the exchange folder as above and holds the shared lock until destroyed
    // (or the process ends). Never throws: without a usable lock file the folder is only
    // made sure to exist, never wiped.
    ExchangeFolderLock();
    ~ExchangeFolderLock();
    ExchangeFolderLock(const ExchangeFolderLock&) = delete;
    ExchangeFolderLock& operator=(const ExchangeFolderLock&) = delete;

    // True when this start had the folder to itself and wiped it.
    bool Wiped() const { return _wiped; }
    // The lock file: "Velloran.exchange.lock" in the runtime folder (Utils::GetRuntimeDir).
    static std::filesystem::path LockFilePath();

private:
    int _fd = -1;
    bool _wiped = false;
};

}  // namespace Velloran::Daemon
