/*
 * Checks where Utils puts its temporary and data folders, and how PrepareTempDir and EnsureTempDir
 * treat what already lies there. The choice of folder follows environment variables, so the tests
 * first point these at folders of their own, then ask Utils for the path and plant files, links or
 * modes under it. PrepareTempDir is expected to empty a folder the user owns, EnsureTempDir to
 * keep its files.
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

// Uses lstat, so for a link it reports the link's own mode and not the target's. The mask drops
// the file type and keeps the permission, setuid, setgid and sticky bits. If lstat fails, the
// zeroed struct gives 0.
mode_t ModeOf(const fs::path& p) {
    struct stat st {};
    lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// A private runtime folder of the test's own.
struct RuntimeDir {
    // Dir must be declared before Env, whose initializer reads Dir.Path(). The mode of 0700
    // matters too: with 0755 GetTempDir passes over the folder, as the fallback test shows.
    TempDir Dir{"run"};
    ScopedEnv Env{"XDG_RUNTIME_DIR", Dir.Path().string()};
    RuntimeDir() { chmod(Dir.Path().c_str(), 0700); }
};

}  // namespace

TEST(TempDir, LivesInThePrivateRuntimeFolder) {
    RuntimeDir run;
    EXPECT_EQ(Utils::GetTempDir(), run.Dir.Path() / "Velloran");
}

TEST(TempDir, FallsBackToAPerUserFolderWhenTheRuntimeFolderIsUnusable) {
    TempDir tmp("tmp");
    ScopedEnv tmpdir("TMPDIR", tmp.Path().string());
    // The fallback name carries the user id, so users who share one TMPDIR get separate folders.
    std::string expected = (tmp.Path() / ("Velloran-" + std::to_string(getuid()))).string();
    {
        ScopedEnv unset("XDG_RUNTIME_DIR", std::nullopt);
        EXPECT_EQ(Utils::GetTempDir(), expected);
    }
    {
        ScopedEnv relative("XDG_RUNTIME_DIR", "relative/run");
        EXPECT_EQ(Utils::GetTempDir(), expected);
    }
    {
        RuntimeDir open;
        chmod(open.Dir.Path().c_str(), 0755);  // readable by others: not a runtime folder
        EXPECT_EQ(Utils::GetTempDir(), expected);
    }
    {
        ScopedEnv unset("XDG_RUNTIME_DIR", std::nullopt);
        ScopedEnv noTmp("TMPDIR", std::nullopt);
        EXPECT_EQ(Utils::GetTempDir(), "/tmp/Velloran-" + std::to_string(getuid()));
    }
}

TEST(PrepareTempDir, EmptiesAPopulatedFolder) {
    RuntimeDir run;
    fs::path dir = Utils::GetTempDir();
    WriteFile(dir / "a.pdf", "x");
    WriteFile(dir / "sub/deeper/b.txt", "y");
    // Widens the mode on purpose, so that the 0700 expected below can only come from
    // PrepareTempDir.
    chmod(dir.c_str(), 0755);
    Utils::PrepareTempDir();
    ASSERT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_EQ(ModeOf(dir), 0700u);
    EXPECT_TRUE(Utils::IsTempDirTrusted());
}

TEST(PrepareTempDir, CreatesAMissingFolder) {
    RuntimeDir run;
    Utils::PrepareTempDir();
    EXPECT_TRUE(fs::is_directory(Utils::GetTempDir()));
    EXPECT_TRUE(Utils::IsTempDirTrusted());
}

TEST(PrepareTempDir, RemovesLinksAsLinksAndNeverFollowsThem) {
    RuntimeDir run;
    TempDir victim("victim");
    WriteFile(victim / "precious.txt", "keep me");
    // The exchange folder itself is a link to someone's folder.
    fs::create_directory_symlink(victim.Path(), Utils::GetTempDir());
    Utils::PrepareTempDir();
    EXPECT_EQ(ReadFile(victim / "precious.txt"), "keep me");
    EXPECT_FALSE(fs::is_symlink(Utils::GetTempDir()));
    EXPECT_TRUE(Utils::IsTempDirTrusted());

    // A link inside the folder is removed, its target is left alone.
    fs::create_directory_symlink(victim.Path(), Utils::GetTempDir() / "inner");
    Utils::PrepareTempDir();
    EXPECT_EQ(ReadFile(victim / "precious.txt"), "keep me");
    EXPECT_TRUE(fs::is_empty(Utils::GetTempDir()));
}

TEST(PrepareTempDir, LeavesAFolderOfAnotherUserAloneAndDistrustsIt) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a folder to another user";
    TempDir tmp("tmp");
    chmod(tmp.Path().c_str(), 01777);
    ScopedEnv unset("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tmpdir("TMPDIR", tmp.Path().string());
    fs::path dir = Utils::GetTempDir();
    WriteFile(dir / "planted.pdf", "x");
    // The test runs as root, which could delete the planted file whatever its mode. That the file
    // survives therefore shows that ownership decides, not a refused delete.
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((dir / "planted.pdf").c_str(), 65534, 65534), 0);
    Utils::PrepareTempDir();
    EXPECT_TRUE(fs::exists(dir / "planted.pdf"));
    EXPECT_FALSE(Utils::IsTempDirTrusted());
}

TEST(PrepareTempDir, NeverFailsWhenTheFolderCannotBeCreated) {
    TempDir tmp("tmp");
    ScopedEnv unset("XDG_RUNTIME_DIR", std::nullopt);
    // Two levels of the path are missing, so the folder has no parent to be created in.
    ScopedEnv tmpdir("TMPDIR", (tmp.Path() / "missing/deeper").string());
    EXPECT_NO_THROW(Utils::PrepareTempDir());
    EXPECT_FALSE(Utils::IsTempDirTrusted());
}

TEST(DataDir, FollowsXdgDataHomeAndIsCreated) {
    TempDir data("data");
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
    // The path leads through a regular file, so creating a folder below it must fail.
    ScopedEnv env("XDG_DATA_HOME", (data.Path() / "file").string());
    EXPECT_THROW(Utils::GetDataDir(), fs::filesystem_error);
}

TEST(CurrentDir, IsTheFolderOfTheRunningProgram) {
    fs::path exe = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(Utils::GetCurrentDir(), exe.parent_path());
}

TEST(EnsureTempDir, CreatesAMissingFolderPrivately) {
    RuntimeDir run;
    // With a umask of 0 nothing is masked out, so the 0700 has to come from EnsureTempDir itself.
    // The umask belongs to the whole process and is put back right after the call.
    const mode_t old = umask(0);
    Utils::EnsureTempDir();
    umask(old);
    ASSERT_TRUE(fs::is_directory(Utils::GetTempDir()));
    EXPECT_EQ(ModeOf(Utils::GetTempDir()), 0700u);
    EXPECT_TRUE(Utils::IsTempDirTrusted());
}

TEST(EnsureTempDir, KeepsExistingFilesAndMakesTheFolderPrivate) {
    RuntimeDir run;
    const fs::path dir = Utils::GetTempDir();
    WriteFile(dir / "ABC_.pdf", "uploaded");
    chmod(dir.c_str(), 0755);
    Utils::EnsureTempDir();
    EXPECT_EQ(ReadFile(dir / "ABC_.pdf"), "uploaded");
    EXPECT_EQ(ModeOf(dir), 0700u);
    EXPECT_TRUE(Utils::IsTempDirTrusted());
}

TEST(EnsureTempDir, ReplacesALinkOfOursAndNeverFollowsIt) {
    RuntimeDir run;
    TempDir victim("victim");
    WriteFile(victim / "precious.txt", "keep me");
    // A mode other than 0700 makes it visible if the call changed the link's target instead of the
    // link.
    chmod(victim.Path().c_str(), 0755);
    fs::create_directory_symlink(victim.Path(), Utils::GetTempDir());
    Utils::EnsureTempDir();
    EXPECT_EQ(ModeOf(victim.Path()), 0755u);
    EXPECT_EQ(ReadFile(victim / "precious.txt"), "keep me");
    EXPECT_FALSE(fs::is_symlink(Utils::GetTempDir()));
    EXPECT_TRUE(Utils::IsTempDirTrusted());
}
