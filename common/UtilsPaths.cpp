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

// A folder that is ours alone: a real folder (no link), owned by us, no access for others.
bool IsPrivateFolder(const fs::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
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

}  // namespace

fs::path Utils::GetTempDir() {
    const char* runtime = NonEmptyEnv("XDG_RUNTIME_DIR");
    if (runtime && fs::path(runtime).is_absolute() && IsPrivateFolder(runtime)) {
        return fs::path(runtime) / ProductFolderName;
    }
    // /tmp is shared between users, hence the user id in the name.
    const char* tmp = NonEmptyEnv("TMPDIR");
    fs::path base = (tmp && fs::path(tmp).is_absolute()) ? fs::path(tmp) : fs::path("/tmp");
    return base / (std::string(ProductFolderName) + "-" + std::to_string(getuid()));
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
    if (mkdir(dir.c_str(), 0700) != 0) {
        return;  // exists again (a race in a shared /tmp) or not creatable: stay quiet
    }
    // mkdir honours the umask; make sure nobody else may look in.
    chmod(dir.c_str(), 0700);
}

void Utils::EnsureTempDir() {
    const fs::path dir = GetTempDir();
    struct stat st {};
    if (lstat(dir.c_str(), &st) == 0) {
        if (st.st_uid != getuid()) {
            return;  // someone else's folder or link: never touch it
        }
        if (S_ISDIR(st.st_mode)) {
            // Opened without following links, so the mode set is that of this very folder.
            const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                fchmod(fd, 0700);
                close(fd);
            }
            return;
        }
        unlink(dir.c_str());  // a file or a link of ours where the folder belongs
    }
    if (mkdir(dir.c_str(), 0700) != 0) {
        return;  // made meanwhile by someone, or not creatable: IsTempDirTrusted tells
    }
    chmod(dir.c_str(), 0700);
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
    const char* dataHome = NonEmptyEnv("XDG_DATA_HOME");
    fs::path base = (dataHome && fs::path(dataHome).is_absolute()) ? fs::path(dataHome)
                                                                   : HomeDir() / ".local" / "share";
    fs::path dir = base / ProductFolderName;
    fs::create_directories(dir);  // throws filesystem_error towards the caller
    return dir;
}

}  // namespace Velloran
