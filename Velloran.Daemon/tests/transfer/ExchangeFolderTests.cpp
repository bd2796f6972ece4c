#include <gtest/gtest.h>

#include <filesystem>

#include "Infrastructure/ExchangeFolder.h"
#include "tests/support/TestSupport.h"

namespace Velloran::Testing {
namespace {

namespace fs = std::filesystem;
using Daemon::ExchangeFolder;

class ExchangeFolderResolve : public ::testing::Test {
protected:
    ExchangeFolderResolve() {
        fs::create_directory(_root / "exchange");
        WriteFile(Exchange() / "good.pdf", "good");
        fs::create_directory(Exchange() / "sub");
        WriteFile(Exchange() / "sub" / "nested.pdf", "nested");
        WriteFile(_root / "outside.pdf", "outside");
        fs::create_symlink(_root / "outside.pdf", Exchange() / "escape.pdf");
        fs::create_symlink(Exchange() / "good.pdf", Exchange() / "alias.pdf");
        fs::create_directory_symlink(_root.Path(), Exchange() / "up");
        // The folder itself reached through a link still resolves to the same place.
        fs::create_directory_symlink(Exchange(), _root / "exchange-link");
    }
    fs::path Exchange() const { return _root / "exchange"; }
    std::optional<fs::path> Resolve(const std::string& name) const {
        return ExchangeFolder::ResolveFile(name, Exchange());
    }

    TempDir _root{"exchange"};
};

TEST_F(ExchangeFolderResolve, AcceptsOnlyRegularFilesStrictlyInside) {
    const fs::path good = fs::canonical(Exchange() / "good.pdf");
    EXPECT_EQ(Resolve("good.pdf"), good);
    EXPECT_EQ(Resolve(good.string()), good);
    EXPECT_EQ(Resolve("sub/nested.pdf"), fs::canonical(Exchange() / "sub" / "nested.pdf"));
    EXPECT_EQ(Resolve("sub/../good.pdf"), good);
    EXPECT_EQ(Resolve("alias.pdf"), good);
    EXPECT_EQ(ExchangeFolder::ResolveFile("good.pdf", _root / "exchange-link"), good);

    const std::vector<std::string> refused = {
        "",
        "missing.pdf",
        "../outside.pdf",
        "../x",
        (_root / "outside.pdf").string(),
        "/etc/hostname",
        "escape.pdf",
        "up/outside.pdf",
        "up/exchange/good.pdf/..",
        ".",
        "sub",
        Exchange().string(),
        Exchange().string() + "/",
        std::string("good.pdf\0.txt", 13),
    };
    for (const std::string& name : refused) {
        EXPECT_EQ(Resolve(name), std::nullopt) << name;
    }
    // A file reached through a link that leaves and re-enters is still inside.
    EXPECT_EQ(Resolve("up/exchange/good.pdf"), good);
}

TEST_F(ExchangeFolderResolve, MissingFolderResolvesNothing) {
    EXPECT_EQ(ExchangeFolder::ResolveFile("good.pdf", _root / "nowhere"), std::nullopt);
}

// Where the cache folder is shared, another user may have created the exchange folder first:
// files in it are not the page's uploads and must not be handed to the application or page.
TEST(ExchangeFolderRoot, ResolvesNothingWhileTheFolderIsNotPrivate) {
    TempDir base("shared-cache");
    const ScopedEnv cache("XDG_CACHE_HOME", base.Path().string());
    const fs::path root = ExchangeFolder::Root();
    ASSERT_EQ(root.parent_path(), base.Path());
    fs::create_directory(root);
    WriteFile(root / "planted.pdf", "planted");

    fs::permissions(root, fs::perms::all);
    EXPECT_EQ(ExchangeFolder::ResolveFile("planted.pdf"), std::nullopt);
    EXPECT_EQ(ExchangeFolder::ResolveFile((root / "planted.pdf").string()), std::nullopt);

    fs::permissions(root, fs::perms::owner_all);
    EXPECT_EQ(ExchangeFolder::ResolveFile("planted.pdf"), fs::canonical(root / "planted.pdf"));
}

}  // namespace
}  // namespace Velloran::Testing
