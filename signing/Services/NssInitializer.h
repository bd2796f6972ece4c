#pragma once
#include <string>

namespace Velloran::Sign::Services {

// NSS is initialised once per process, read-only, over one certificate database; every
// PKCS#11 module registered in it (OpenSC, p11-kit, vendor modules) is loaded.
class NssInitializer {
public:
    // "sql:" + $HOME/.pki/nssdb, the database Chromium uses.
    static std::string DefaultDatabasePath();
    // Empty path: the default, or nothing at all when NSS is already initialised (so a
    // test or the application may choose the database before the services are made).
    // Calling again with the same path does nothing; with another path it throws
    // std::logic_error. Throws std::runtime_error when NSS cannot open the database. A
    // database folder that does not exist yet gives an empty store. Thread-safe.
    static void Initialize(const std::string& databasePath = {});
    static bool IsInitialized();
    static std::string DatabasePath();  // empty before Initialize
};

}  // namespace Velloran::Sign::Services
