/*
 * Gives test executables a private environment and the helpers that work inside it.
 * InitHermeticEnvironment makes a root directory and points HOME, the XDG variables and TMPDIR
 * into it; from then on temporary directories are created below that root, and child processes
 * inherit the same variables. CleanupHermeticEnvironment removes the root at the end. The root
 * path and the environment are process-wide, so the setup has to run before code that reads them.
 */
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace fs = std::filesystem;

namespace Velloran::Testing {
namespace {

// Empty until InitHermeticEnvironment sets it; TempDir then falls back to the system's temporary
// directory, and cleanup does nothing.
fs::path g_root;

std::string EnvOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // A variable set to an empty string counts as unset.
    return (v && *v) ? v : fallback;
}

}  // namespace

TempDir::TempDir(std::string_view prefix) {
    fs::path base = g_root.empty() ? fs::temp_directory_path() : g_root / "tmp";
    fs::create_directories(base);
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp replaces the six X's in the string's own buffer, so afterwards pattern holds the
    // real path.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    _path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests chmod files to 000; give the owner back its rights so removal works.
    for (auto it = fs::recursive_directory_iterator(
             _path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Links are skipped because fs::permissions follows them and would change the target,
        // perhaps outside this directory. A folder gets its rights back here before the iterator
        // steps into it.
        if (!it->is_symlink()) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(_path, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : _name(std::move(name)) {
    // Copied before the change, since setenv may invalidate the pointer. An unset variable stays
    // distinct from an empty one, so the destructor knows whether to set or to unset.
    if (const char* old = std::getenv(_name.c_str())) {
        _old = old;
    }
    if (value) {
        setenv(_name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(_name.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (_old) {
        setenv(_name.c_str(), _old->c_str(), 1);
    } else {
        unsetenv(_name.c_str());
    }
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::stringstream s;
    // For an empty file this sets the failbit of s, which does no harm: str() still gives an empty
    // string.
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& path, std::string_view bytes) {
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void WriteExecutable(const fs::path& path, std::string_view script) {
    WriteFile(path, script);
    // Replaces the whole mode, so the result is 0750 whatever the umask was.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

fs::path BinDir() {
    return EnvOr("VELLORAN_BIN_DIR", "bin");
}
fs::path SourceDir() {
    return EnvOr("VELLORAN_SOURCE_DIR", ".");
}
fs::path TestRoot() {
    return g_root;
}

// Runs a program found through PATH, feeds it stdinBytes and collects both outputs until they
// close or the time is up. Throws only if the pipes or the spawn fail; a failing program or a
// timeout shows in ExitCode.
ProcessResult RunProcess(const std::vector<std::string>& argv, std::string_view stdinBytes,
                         double timeoutSeconds, const std::vector<std::string>& extraEnv) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. If the child held in[1] itself,
    // it would never see the end of its own input. The dup2 copies on 0, 1 and 2 do not carry the
    // flag.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const auto& kv : extraEnv) {
        // "A=1" replaces an inherited A, while "A" without an equals sign removes it. Matching on
        // "A=" keeps a variable such as AB untouched.
        std::string key = kv.substr(0, kv.find('='));
        std::erase_if(env, [&](const std::string& e) { return e.rfind(key + "=", 0) == 0; });
        if (kv.find('=') != std::string::npos)
            env.push_back(kv);
    }
    std::vector<char*> envp, args;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // The spawn call wants char* and argv is const. The pointers in args point into these copies,
    // so the vector must not change after they are taken.
    std::vector<std::string> argvCopy = argv;
    for (auto& a : argvCopy)
        args.push_back(a.data());
    args.push_back(nullptr);

    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent still held out[1] or err[1], its reads would never reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        throw std::runtime_error("spawn failed: " + argv[0] + ": " + std::strerror(rc));
    }
    // A child may exit without reading its input. With the signal ignored, the write returns an
    // error and only that pipe is closed, instead of the test process being killed. The setting
    // stays for the whole process.
    signal(SIGPIPE, SIG_IGN);
    ProcessResult result;
    size_t written = 0;
    int inFd = in[1];
    if (stdinBytes.empty()) {
        // With nothing to send, closing at once lets a child that reads stdin see its end
        // immediately.
        close(inFd);
        inFd = -1;
    }
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<int64_t>(timeoutSeconds * 1000));
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        if (outOpen)
            fds[n++] = {out[0], POLLIN, 0};
        if (errOpen)
            fds[n++] = {err[0], POLLIN, 0};
        if (inFd >= 0)
            fds[n++] = {inFd, POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // The time left is cut to whole milliseconds, so less than one counts as none. What was
        // read before the kill stays in the result.
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        // An interrupted poll is simply repeated; the time left is worked out again, so the
        // deadline does not move.
        if (poll(fds, n, static_cast<int>(left)) < 0)
            continue;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == inFd) {
                ssize_t w = write(inFd, stdinBytes.data() + written, stdinBytes.size() - written);
                if (w > 0)
                    written += static_cast<size_t>(w);
                if (w < 0 || written == stdinBytes.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buffer[65536];
            // A hang-up also sets revents, and read then returns any remaining bytes before it
            // returns 0.
            ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
            bool isOut = fds[i].fd == out[0];
            if (r <= 0) {
                (isOut ? outOpen : errOpen) = false;
            } else {
                (isOut ? result.Stdout : result.Stderr).append(buffer, static_cast<size_t>(r));
            }
        }
    }
    if (inFd >= 0)
        close(inFd);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Follows the shell's convention: exit code 3 stays 3, and a child killed at the deadline by
    // SIGKILL, signal 9, gives 128 + 9 = 137.
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

void InitHermeticEnvironment() {
    // Read before TMPDIR is replaced below, so the root lies in the caller's temporary directory.
    std::string base = EnvOr("TMPDIR", "/tmp");
    std::string pattern = base + "/velloran-test-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed for the test root");
    }
    g_root = pattern;
    auto make = [](const fs::path& p) {
        fs::create_directories(p);
        // create_directories is subject to the umask, so the mode is set explicitly. The runtime
        // directory in particular must be open to its owner only.
        chmod(p.c_str(), 0700);
        return p.string();
    };
    setenv("HOME", make(g_root / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", make(g_root / "home/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", make(g_root / "home/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", make(g_root / "home/.cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", make(g_root / "run").c_str(), 1);
    setenv("TMPDIR", make(g_root / "tmp").c_str(), 1);
    unsetenv("VELLORAN_VERBOSE_LOGGING");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    SeedQuietUpdateReminder(g_root / "home/.local/share");
}

void SeedQuietUpdateReminder(const fs::path& dataHome) {
    // A service started by a test finds the reminder far ahead and never starts the real
    // updater, which would reach out to the update host. Tests of the launch remove it.
    WriteFile(dataHome / "Velloran" / "update_state.json",
              "{\"versionCode\":0,\"remindAfter\":\"9000-01-01T00:00:00Z\","
              "\"lastChecked\":\"2026-01-01T00:00:00Z\"}");
}

void CleanupHermeticEnvironment() {
    // Any value keeps the root for inspection, even an empty one, since only the variable's
    // presence is tested.
    if (g_root.empty() || std::getenv("VELLORAN_KEEP_TEST_ROOT"))
        return;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             g_root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink()) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(g_root, ec);
}

}  // namespace Velloran::Testing
