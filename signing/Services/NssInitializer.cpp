/*
 * Opens NSS once for the whole process and remembers over which database. One mutex guards the
 * flag and the path, so concurrent first calls open a single store. The path is resolved first,
 * then compared with the remembered one, and both globals are set after NSS has opened, so a
 * failed attempt can be repeated.
 */
#include "signing/Services/NssInitializer.h"

#include <nss.h>
#include <pk11pub.h>
#include <prerror.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "signing/Services/NssError.h"
#include "signing/Services/PinPromptSession.h"

namespace Velloran::Sign::Services {
namespace {

std::mutex g_mutex;
std::string g_databasePath;
bool g_initialized = false;

// "sql:/home/u/db" gives "/home/u/db". A colon further along, as in "/data/a:b", belongs to the
// path, which is returned whole.
std::string DirectoryOf(const std::string& databasePath) {
    const std::string prefix = "sql:";
    if (databasePath.rfind(prefix, 0) == 0) {
        return databasePath.substr(prefix.size());
    }
    auto colon = databasePath.find(':');
    if (colon != std::string::npos && colon < 6) {
        return databasePath.substr(colon + 1);  // dbm:, extern:, ...
    }
    return databasePath;
}

}  // namespace

std::string NssInitializer::DefaultDatabasePath() {
    const char* home = std::getenv("HOME");
    // With HOME unset or empty the result is "sql:/.pki/nssdb".
    std::filesystem::path base = home && *home ? home : "/";
    return "sql:" + (base / ".pki" / "nssdb").string();
}

void NssInitializer::Initialize(const std::string& databasePath) {
    std::lock_guard lock(g_mutex);
    if (g_initialized && databasePath.empty()) {
        return;  // "whichever database this process uses"
    }
    std::string path = databasePath.empty() ? DefaultDatabasePath() : databasePath;
    if (g_initialized) {
        if (path != g_databasePath) {
            throw std::logic_error("NSS is already initialised over " + g_databasePath);
        }
        return;
    }
    SECStatus status;
    // With an error code passed in, an unreadable path counts as no directory instead of throwing.
    std::error_code ec;
    if (!std::filesystem::is_directory(DirectoryOf(path), ec)) {
        // No database yet (a user who never ran a browser): an empty store, not an error.
        status = NSS_NoDB_Init(nullptr);
    } else {
        status = NSS_Initialize(path.c_str(), "", "", SECMOD_DB, NSS_INIT_READONLY);
    }
    if (status != SECSuccess) {
        throw std::runtime_error("Cannot open the certificate database " + path + ": " +
                                 NssErrorText(PR_GetError()));
    }
    // The callback is global to NSS; each operation supplies its own PinPromptSession as the
    // argument.
    PK11_SetPasswordFunc(&PinPromptSession::NssPasswordCallback);
    g_databasePath = path;
    g_initialized = true;
}

bool NssInitializer::IsInitialized() {
    std::lock_guard lock(g_mutex);
    return g_initialized;
}

std::string NssInitializer::DatabasePath() {
    std::lock_guard lock(g_mutex);
    return g_databasePath;
}

}  // namespace Velloran::Sign::Services
