/*
 * Checks the small helpers of Utils: splitting a full version at its plus sign, turning a version
 * into one number, reading the verbose switch from the environment, and drawing random names. The
 * first three run from tables, where a row holds an input and its expected result. The random
 * tests can't know the output, so they check length, alphabet, rough distribution and that names
 * differ between threads and across a fork.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <thread>

#include "common/Utils.h"
#include "tests/support/TestSupport.h"

using namespace Velloran;
using Velloran::Testing::ScopedEnv;

struct SplitCase {
    const char* Full;
    const char* Version;
    const char* Commit;
};

class VersionSplitTest : public testing::TestWithParam<SplitCase> {};

// Both halves come from the last plus, so "a+b+c" gives "a+b" and "c". With no plus, or nothing
// after it, both are empty: "v1.0.1+" doesn't yield "v1.0.1". An empty front part is allowed, as
// "+x" shows.
TEST_P(VersionSplitTest, SplitsAtTheLastPlus) {
    EXPECT_EQ(Utils::VersionBeforePlus(GetParam().Full), GetParam().Version);
    EXPECT_EQ(Utils::VersionAfterPlus(GetParam().Full), GetParam().Commit);
}

INSTANTIATE_TEST_SUITE_P(Table, VersionSplitTest,
                         testing::Values(SplitCase{"v1.0.1+abc", "v1.0.1", "abc"},
                                         SplitCase{"v1.0.1", "", ""}, SplitCase{"v1.0.1+", "", ""},
                                         SplitCase{"a+b+c", "a+b", "c"}, SplitCase{"+x", "", "x"},
                                         SplitCase{"", "", ""}));

struct CodeCase {
    Version V;
    int64_t Code;
};

class VersionCodeTest : public testing::TestWithParam<CodeCase> {};

TEST_P(VersionCodeTest, UsesTheManifestScale) {
    EXPECT_EQ(Utils::GetVersionCode(GetParam().V), GetParam().Code);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VersionCodeTest,
    testing::Values(CodeCase{{0, 9, 0, 0}, -1}, CodeCase{{1, 0, 0, 0}, 0},
                    CodeCase{{1, 0, 1, 0}, 1000}, CodeCase{{2, 3, 4, 5}, 1'003'004'005},
                    // Undefined parts count as -1.
                    CodeCase{{1, 2, -1, -1}, 2'000'000 - 1000 - 1},
                    // No range check: large parts overflow into the next field, in 64 bits.
                    CodeCase{{2147483647, 2147483647, 2147483647, 2147483647},
                             int64_t{2147483646} * 1'000'000'000 + int64_t{2147483647} * 1'000'000 +
                                 int64_t{2147483647} * 1000 + 2147483647}));

struct VerboseCase {
    const char* Value;  // nullptr = unset
    bool Enabled;
};

class VerboseSwitchTest : public testing::TestWithParam<VerboseCase> {};

TEST_P(VerboseSwitchTest, OnlyTheTextOneEnables) {
    // Stays empty for a null Value, which keeps an unset variable apart from one set to empty
    // text.
    std::optional<std::string> value;
    if (GetParam().Value)
        value = GetParam().Value;
    ScopedEnv env("VELLORAN_VERBOSE_LOGGING", value);
    EXPECT_EQ(Utils::IsVerboseLoggingEnabled(), GetParam().Enabled);
}

INSTANTIATE_TEST_SUITE_P(Table, VerboseSwitchTest,
                         testing::Values(VerboseCase{nullptr, false}, VerboseCase{"", false},
                                         VerboseCase{"0", false}, VerboseCase{"true", false},
                                         VerboseCase{" 1", false}, VerboseCase{"1 ", false},
                                         VerboseCase{"01", false}, VerboseCase{"1", true}));

TEST(VerboseSwitch, IsReadAtEveryCall) {
    ScopedEnv off("VELLORAN_VERBOSE_LOGGING", "0");
    EXPECT_FALSE(Utils::IsVerboseLoggingEnabled());
    setenv("VELLORAN_VERBOSE_LOGGING", "1", 1);
    EXPECT_TRUE(Utils::IsVerboseLoggingEnabled());
}

TEST(RandomString, DrawsFromTheAlphabet) {
    EXPECT_EQ(Utils::RandomString(0), "");
    EXPECT_THROW(Utils::RandomString(-1), std::invalid_argument);
    std::string s = Utils::RandomString(16);
    ASSERT_EQ(s.size(), 16u);
    for (char c : s) {
        EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << c;
    }
}

TEST(RandomString, IsRoughlyUniformAndDiffersAcrossThreads) {
    std::map<char, int> counts;
    // 72,000 draws over 36 characters give the 2000 expected for each.
    for (char c : Utils::RandomString(36 * 2000))
        counts[c]++;
    EXPECT_EQ(counts.size(), 36u);
    for (auto [c, n] : counts) {
        EXPECT_GT(n, 1600) << c;  // expected 2000; 9 sigma away is a broken generator
        EXPECT_LT(n, 2400) << c;
    }
    std::set<std::string> seen;
    std::mutex m;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int k = 0; k < 100; ++k) {
                auto s = Utils::RandomString(16);
                // Taken after the draw, so the threads draw at the same time and only the insert
                // is serialized.
                std::lock_guard lock(m);
                seen.insert(s);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    // 8 threads with 100 names each; a single duplicate would make the set smaller.
    EXPECT_EQ(seen.size(), 800u);
}

// Names of stored files must not be predictable from one another: a generator whose state
// is copied into a forked child (or recovered from a 32-bit seed) gives names away.
TEST(RandomString, ForkedChildDrawsDifferentNames) {
    // Makes sure the parent has already drawn once, so any generator state exists before fork and
    // is there for the child to inherit.
    const std::string warmUp = Utils::RandomString(16);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string name = Utils::RandomString(32);
        const ssize_t written = write(pipeFds[1], name.data(), name.size());
        // _exit ends the child without running exit handlers or the rest of the test program,
        // whose state it shares as a copy.
        _exit(written == static_cast<ssize_t>(name.size()) ? 0 : 1);
    }
    // With the parent's write end closed, read returns 0 if the child ends without writing; left
    // open, it would wait forever.
    close(pipeFds[1]);
    const std::string mine = Utils::RandomString(32);
    std::string theirs(32, '\0');
    ASSERT_EQ(read(pipeFds[0], theirs.data(), theirs.size()), 32);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_NE(mine, theirs) << "parent and child drew the same name after fork";
}
