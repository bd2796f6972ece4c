#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Velloran::Testing {

// A fresh folder below the test process's private temporary root, removed on destruction.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "t");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return _path; }
    std::filesystem::path operator/(std::string_view name) const { return _path / name; }

private:
    std::filesystem::path _path;
};

// Sets (or, with nullopt, unsets) an environment variable for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string _name;
    std::optional<std::string> _old;
};

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view bytes);
void WriteExecutable(const std::filesystem::path& path, std::string_view script);

// Folder of the built programs (build/bin) and the source tree, as CTest passes them.
std::filesystem::path BinDir();
std::filesystem::path SourceDir();
// The private root every TempDir lives in; HOME, XDG_* and TMPDIR point inside it.
std::filesystem::path TestRoot();

// Result of a child process run to completion.
struct ProcessResult {
    int ExitCode = -1;  // 128 + signal when killed by a signal
    std::string Stdout;
    std::string Stderr;
};

// Runs argv (no shell) with optional stdin bytes, waits at most timeoutSeconds (then kills).
ProcessResult RunProcess(const std::vector<std::string>& argv, std::string_view stdinBytes = {},
                         double timeoutSeconds = 60, const std::vector<std::string>& extraEnv = {});

// Sets up the hermetic environment; called by the test mains before any test.
void InitHermeticEnvironment();
void CleanupHermeticEnvironment();
// Writes an update-reminder state below `dataHome` (an XDG_DATA_HOME) that keeps every
// service started with it from starting the updater; the hermetic environment has one.
void SeedQuietUpdateReminder(const std::filesystem::path& dataHome);

}  // namespace Velloran::Testing
