#pragma once
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/Version.h"

namespace Velloran {

// Malformed hex-of-Base64 input.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Static helpers every program of the suite shares.
class Utils {
public:
    // Exchange folder: $XDG_CACHE_HOME/Velloran (default ~/.cache/Velloran), on disk because
    // uploads and signed files may be large. Only the path; nothing is created.
    static std::filesystem::path GetTempDir();
    // True when the exchange folder exists, is a real folder (not a link), belongs to
    // this user and is private (mode 0700). Writers check this before they store files.
    static bool IsTempDirTrusted();
    // Wipes and re-creates the exchange folder (mode 0700). Never fails towards the caller.
    static void PrepareTempDir();
    // Makes sure the exchange folder exists and is private (mode 0700) without removing
    // anything in it; a folder or link of another user is left alone. Never fails towards
    // the caller: IsTempDirTrusted tells whether the folder may be used.
    static void EnsureTempDir();

    // Folder for locks and sockets: $XDG_RUNTIME_DIR when it is a private folder of this
    // user, else ($TMPDIR or /tmp)/Velloran-UID, made (mode 0700) on demand. Check it with
    // IsPrivateFolder before trusting a lock in it.
    static std::filesystem::path GetRuntimeDir();
    // True when `path` itself (not followed when it is a link) is a folder owned by this
    // user with no access for anybody else.
    static bool IsPrivateFolder(const std::filesystem::path& path);

    // Characters from the kernel's CSPRNG. Throws std::invalid_argument for a negative
    // count, std::system_error when no random bytes can be had.
    static std::string RandomString(int32_t count);

    // Folder of the running program; empty when none of the candidates exists.
    static std::filesystem::path GetCurrentDir();
    // Records argv[0] as a fallback candidate for GetCurrentDir.
    static void SetArgv0(const char* argv0);

    // $XDG_DATA_HOME/Velloran (default ~/.local/share/Velloran), created on demand.
    // Throws std::filesystem::filesystem_error when it cannot be created.
    static std::filesystem::path GetDataDir();

    static bool IsVerboseLoggingEnabled();

    static std::string GetAppVersionFull();
    static std::string GetAppVersion();
    static std::string GetCommitHash();
    static int64_t GetVersionCode();
    static int64_t GetVersionCode(const Version& version);

    static std::string ToHexBase64(std::string_view text);
    // Throws FormatError on malformed input.
    static std::string FromHexBase64(std::string_view hex);

    // Split of an informational version text; exposed for the tests of the rules.
    static std::string VersionBeforePlus(std::string_view full);
    static std::string VersionAfterPlus(std::string_view full);
};

}  // namespace Velloran
