/*
 * Checks the folder lookups of Utils against the real file system. The functions read the
 * environment on each call, so the tests point HOME, TMPDIR and the XDG variables at temporary
 * folders and must keep those ScopedEnv objects alive during the calls. The checks then look at
 * location, mode, content and links, with IsTempDirTrusted giving the final word on the exchange
 * folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Utils.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace Velloran;
using namespace Velloran::Testing;

namespace {

// Uses lstat, so a link reports its own mode and not its target's. A missing path gives 0, because
// st starts zeroed.
mode_t ModeOf(const fs::path& p) {
    struct stat st {};
    lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// A cache folder of the test's own (the exchange folder lives below it).
struct CacheDir {
    // Declared before Env, whose initialiser reads its path; the reverse order of destruction ends
    // the variable's override first.
    TempDir Dir{"cache"};
    ScopedEnv Env{"XDG_CACHE_HOME", Dir.Path().string()};
};

}  // namespace

// On disk, not in the runtime folder: that is a small tmpfs in RAM.
TEST(TempDir, LivesInTheCacheFolder) {
    TempDir home("home");
    ScopedEnv h("HOME", home.Path().string());
    // Set to an existing folder so that a lookup which wrongly preferred it would be noticed.
    const ScopedEnv runtime("XDG_RUNTIME_DIR", home.Path().string());
    {
        CacheDir cache;
        EXPECT_EQ(Utils::GetTempDir(), cache.Dir.Path() / "Velloran");
    }
    // Unset, empty and relative values are all ignored in favour of HOME.
    for (const std::optional<std::string>& cacheHome :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("relative/cache")}) {
        ScopedEnv env("XDG_CACHE_HOME", cacheHome);
        EXPECT_EQ(Utils::GetTempDir(), home.Path() / ".cache/Velloran") << cacheHome.value_or("-");
    }
}

TEST(RuntimeDir, IsThePrivateRuntimeFolderOrAPrivatePerUserFolder) {
    TempDir run("run");
    // IsPrivateFolder refuses a folder with any permission for group or others, so the mode is set
    // explicitly.
    chmod(run.Path().c_str(), 0700);
    TempDir tmp("tmp");
    ScopedEnv tmpdir("TMPDIR", tmp.Path().string());
    {
        ScopedEnv env("XDG_RUNTIME_DIR", run.Path().string());
        EXPECT_EQ(Utils::GetRuntimeDir(), run.Path());
    }
    const fs::path fallback = tmp.Path() / ("Velloran-" + std::to_string(getuid()));
    {
        ScopedEnv unset("XDG_RUNTIME_DIR", std::nullopt);
        EXPECT_EQ(Utils::GetRuntimeDir(), fallback);
        // GetRuntimeDir has already made the folder during the call above.
        EXPECT_TRUE(Utils::IsPrivateFolder(fallback));
    }
    {
        ScopedEnv relative("XDG_RUNTIME_DIR", "relative/run");
        EXPECT_EQ(Utils::GetRuntimeDir(), fallback);
    }
    {
        // 0755 & 077 leaves 055, which is not zero, so the folder is refused although this user
        // owns it.
        chmod(run.Path().c_str(), 0755);  // readable by others: not a runtime folder
        ScopedEnv env("XDG_RUNTIME_DIR", run.Path().string());
        EXPECT_EQ(Utils::GetRuntimeDir(), fallback);
    }
}

TEST(PrepareTempDir, EmptiesAPopulatedFolder) {
    CacheDir run;
    fs::path dir = Utils::GetTempDir();
    WriteFile(dir / "a.pdf", "x");
    WriteFile(dir / "sub/deeper/b.txt", "y");
    // Opened up first, so the 0700 found later must come from PrepareTempDir.
    chmod(dir.c_str(), 0755);
    Utils::PrepareTempDir();
    ASSERT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_EQ(ModeOf(dir), 0700u);
    EXPECT_TRUE(Utils::IsTempDirTrusted());
}

TEST(PrepareTempDir, CreatesAMissingFolderAndTheCacheFolderAbove) {
    TempDir home("home");
    ScopedEnv h("HOME", home.Path().string());
    ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
    // With no umask, the 0700 found below can only come from the code. The umask belongs to the
    // whole process, hence the restore right after the call.
    const mode_t old = umask(0);
    Utils::PrepareTempDir();
    umask(old);
    EXPECT_TRUE(fs::is_directory(Utils::GetTempDir()));
    EXPECT_EQ(ModeOf(home.Path() / ".cache"), 0700u);
    EXPECT_EQ(ModeOf(Utils::GetTempDir()), 0700u);
    EXPECT_TRUE(Utils::IsTempDirTrusted());
}

TEST(PrepareTempDir, RemovesLinksAsLinksAndNeverFollowsThem) {
    CacheDir run;
    TempDir victim("victim");
    WriteFile(victim / "precious.txt", "keep me");
    // The exchange folder itself is a link to someone's folder.
    fs::create_directory_symlink(victim.Path(), Utils::GetTempDir());
    // lstat sees a link owned by this user, not a folder, so the link is unlinked and a real
    // folder made in its place.
    Utils::PrepareTempDir();
    EXPECT_EQ(ReadFile(victim / "precious.txt"), "keep me");
    EXPECT_FALSE(fs::is_symlink(Utils::GetTempDir()));
    EXPECT_TRUE(Utils::IsTempDirTrusted());

    // A link inside the folder is removed, its target is left alone.
    fs::create_directory_symlink(victim.Path(), Utils::GetTempDir() / "inner");
    // This time the folder is real and goes through remove_all, which deletes the inner link
    // without entering it.
    Utils::PrepareTempDir();
    EXPECT_EQ(ReadFile(victim / "precious.txt"), "keep me");
    EXPECT_TRUE(fs::is_empty(Utils::GetTempDir()));
}

TEST(PrepareTempDir, LeavesAFolderOfAnotherUserAloneAndDistrustsIt) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a folder to another user";
    TempDir tmp("tmp");
    chmod(tmp.Path().c_str(), 01777);
    ScopedEnv cache("XDG_CACHE_HOME", tmp.Path().string());
    fs::path dir = Utils::GetTempDir();
    WriteFile(dir / "planted.pdf", "x");
    // The id only has to differ from this user's: PrepareTempDir compares the owner and returns
    // before it removes anything.
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((dir / "planted.pdf").c_str(), 65534, 65534), 0);
    Utils::PrepareTempDir();
    // Root could have deleted the file, so its survival shows the owner check at work and not a
    // lack of permission.
    EXPECT_TRUE(fs::exists(dir / "planted.pdf"));
    EXPECT_FALSE(Utils::IsTempDirTrusted());
}

TEST(PrepareTempDir, NeverFailsWhenTheFolderCannotBeCreated) {
    TempDir tmp("tmp");
    WriteFile(tmp / "file", "not a folder");
    // A regular file stands where a parent folder is needed, so mkdir fails even for root.
    // PrepareTempDir ignores that, and only IsTempDirTrusted reveals it.
    ScopedEnv cache("XDG_CACHE_HOME", (tmp.Path() / "file/deeper").string());
    EXPECT_NO_THROW(Utils::PrepareTempDir());
    EXPECT_FALSE(Utils::IsTempDirTrusted());
}

TEST(DataDir, FollowsXdgDataHomeAndIsCreated) {
    TempDir data("data");
    // "share" does not exist yet, so GetDataDir has to make two levels.
    ScopedEnv env("XDG_DATA_HOME", (data.Path() / "share").string());
    EXPECT_EQ(Utils::GetDataDir(), data.Path() / "share/Velloran");
    EXPECT_TRUE(fs::is_directory(data.Path() / "share/Velloran"));
}

TEST(DataDir, DefaultsToTheHomeShareFolder) {
    TempDir home("home");
    ScopedEnv h("HOME", home.Path().string());
    ScopedEnv x("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(Utils::GetDataDir(), home.Path() / ".local/share/Velloran");
}

TEST(DataDir, ReportsACreationFailure) {
    TempDir data("data");
    WriteFile(data / "file", "not a folder");
    ScopedEnv env("XDG_DATA_HOME", (data.Path() / "file").string());
    // Unlike PrepareTempDir, GetDataDir passes the failure on to its caller.
    EXPECT_THROW(Utils::GetDataDir(), fs::filesystem_error);
}

TEST(CurrentDir, IsTheFolderOfTheRunningProgram) {
    // The same link GetCurrentDir tries first, so the argv[0] fallback plays no part here.
    fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(Utils::GetCurrentDir(), exe.parent_path());
}

TEST(EnsureTempDir, CreatesAMissingFolderPrivately) {
    CacheDir run;
    // Rules the umask out as the source of the private mode, as in the PrepareTempDir test.
    const mode_t old = umask(0);
    Utils::EnsureTempDir();
    umask(old);
    ASSERT_TRUE(fs::is_directory(Utils::GetTempDir()));
    EXPECT_EQ(ModeOf(Utils::GetTempDir()), 0700u);
    EXPECT_TRUE(Utils::IsTempDirTrusted());
}

TEST(EnsureTempDir, KeepsExistingFilesAndMakesTheFolderPrivate) {
    CacheDir run;
    const fs::path dir = Utils::GetTempDir();
    WriteFile(dir / "ABC_.pdf", "uploaded");
    // The folder must be tightened in place, since wiping and remaking it would lose the uploaded
    // file.
    chmod(dir.c_str(), 0755);
    Utils::EnsureTempDir();
    EXPECT_EQ(ReadFile(dir / "ABC_.pdf"), "uploaded");
    EXPECT_EQ(ModeOf(dir), 0700u);
    EXPECT_TRUE(Utils::IsTempDirTrusted());
}

TEST(EnsureTempDir, ReplacesALinkOfOursAndNeverFollowsIt) {
    CacheDir run;
    TempDir victim("victim");
    WriteFile(victim / "precious.txt", "keep me");
    // Makes following the link visible: a mode change that went through it would turn the target's
    // 0755 into 0700.
    chmod(victim.Path().c_str(), 0755);
    fs::create_directory_symlink(victim.Path(), Utils::GetTempDir());
    Utils::EnsureTempDir();
    EXPECT_EQ(ModeOf(victim.Path()), 0755u);
    EXPECT_EQ(ReadFile(victim / "precious.txt"), "keep me");
    EXPECT_FALSE(fs::is_symlink(Utils::GetTempDir()));
    EXPECT_TRUE(Utils::IsTempDirTrusted());
}
