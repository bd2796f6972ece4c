// Folder lookups of Utils: exchange, data and program folders.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "common/Utils.h"

namespace fs = std::filesystem;

namespace Velloran {
namespace {

constexpr const char* ProductFolderName = "Velloran";

std::mutex g_argv0Mutex;
std::string g_argv0;

const char* NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return (value && *value) ? value : nullptr;
}

fs::path HomeDir() {
    if (const char* home = NonEmptyEnv("HOME")) {
        return home;
    }
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        return pw->pw_dir;
    }
    return "/";
}

bool IsExistingFolder(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

// An absolute path from the environment, or nullptr (the XDG rule: relative ones are ignored).
const char* AbsoluteEnv(const char* name) {
    const char* value = NonEmptyEnv(name);
    return (value && fs::path(value).is_absolute()) ? value : nullptr;
}

// Mode 0700 on the folder itself, opened without following a link.
void MakeModePrivate(const fs::path& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        fchmod(fd, 0700);  // mkdir honoured the umask; nobody else may look in
        close(fd);
    }
}

// The folders above the exchange folder (~/.cache on a fresh account), made 0700 when
// missing as the XDG rules ask; existing ones are left as they are.
void MakeParentFolders(const fs::path& dir) {
    fs::path partial;
    for (const fs::path& part : dir.parent_path()) {
        partial /= part;
        if (mkdir(partial.c_str(), 0700) == 0) {
            MakeModePrivate(partial);
        }
    }
}

// Makes `dir` (and what is missing above it) private; quiet when it exists or cannot be made.
void MakePrivateFolder(const fs::path& dir) {
    MakeParentFolders(dir);
    if (mkdir(dir.c_str(), 0700) == 0) {
        MakeModePrivate(dir);
    }
}

}  // namespace

fs::path Utils::GetTempDir() {
    const char* cache = AbsoluteEnv("XDG_CACHE_HOME");
    return (cache ? fs::path(cache) : HomeDir() / ".cache") / ProductFolderName;
}

fs::path Utils::GetRuntimeDir() {
    if (const char* runtime = AbsoluteEnv("XDG_RUNTIME_DIR"); runtime && IsPrivateFolder(runtime)) {
        return runtime;
    }
    // /tmp is shared between users, hence the user id in the name.
    const char* tmp = AbsoluteEnv("TMPDIR");
    const fs::path dir = fs::path(tmp ? tmp : "/tmp") /
                         (std::string(ProductFolderName) + "-" + std::to_string(getuid()));
    if (mkdir(dir.c_str(), 0700) == 0) {
        MakeModePrivate(dir);
    }
    return dir;
}

bool Utils::IsPrivateFolder(const fs::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

bool Utils::IsTempDirTrusted() {
    return IsPrivateFolder(GetTempDir());
}

void Utils::PrepareTempDir() {
    const fs::path dir = GetTempDir();
    std::error_code ec;
    struct stat st {};
    if (lstat(dir.c_str(), &st) == 0) {
        if (st.st_uid != getuid()) {
            return;  // someone else's folder or link: never wipe or use it
        }
        if (S_ISDIR(st.st_mode)) {
            // remove_all removes links as links, it never follows them.
            fs::remove_all(dir, ec);
        } else {
            unlink(dir.c_str());  // a file or a link of ours where the folder belongs
        }
    }
    MakePrivateFolder(dir);
}

void Utils::EnsureTempDir() {
    const fs::path dir = GetTempDir();
    struct stat st {};
    if (lstat(dir.c_str(), &st) == 0) {
        if (st.st_uid != getuid()) {
            return;  // someone else's folder or link: never touch it
        }
        if (S_ISDIR(st.st_mode)) {
            MakeModePrivate(dir);
            return;
        }
        unlink(dir.c_str());  // a file or a link of ours where the folder belongs
    }
    // Made meanwhile by someone, or not creatable: IsTempDirTrusted tells.
    MakePrivateFolder(dir);
}

void Utils::SetArgv0(const char* argv0) {
    std::lock_guard lock(g_argv0Mutex);
    g_argv0 = argv0 ? argv0 : "";
}

fs::path Utils::GetCurrentDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && IsExistingFolder(exe.parent_path())) {
        return exe.parent_path();
    }
    std::string argv0;
    {
        std::lock_guard lock(g_argv0Mutex);
        argv0 = g_argv0;
    }
    if (!argv0.empty()) {
        fs::path resolved = fs::weakly_canonical(fs::absolute(argv0, ec), ec);
        if (!ec && IsExistingFolder(resolved.parent_path())) {
            return resolved.parent_path();
        }
    }
    return {};
}

fs::path Utils::GetDataDir() {
    const char* dataHome = AbsoluteEnv("XDG_DATA_HOME");
    fs::path base = dataHome ? fs::path(dataHome) : HomeDir() / ".local" / "share";
    fs::path dir = base / ProductFolderName;
    fs::create_directories(dir);  // throws filesystem_error towards the caller
    return dir;
}

}  // namespace Velloran
