// How the command line is read (in-process; the process contract is tested on the program).
#include <gtest/gtest.h>

#include "Velloran.GUI/App.h"
#include "Velloran.GUI/Program.h"
#include "tests/support/TestSupport.h"

using Velloran::Gui::App;
using Velloran::Gui::Program;

namespace {

// A command line that must be accepted, with the two paths it must leave in App. An empty path
// means the argument was not given.
struct ParseCase {
    const char* Name;
    std::vector<std::string> Args;
    std::string Pdf;    // expected App::InputPath
    std::string Image;  // expected App::SignatureImagePath
};

}  // namespace

TEST(CommandLineTest, AcceptedCommandLinesSetBothPaths) {
    Velloran::Testing::TempDir dir("args");
    const std::string a = (dir / "a.pdf").string(), b = (dir / "b.pdf").string();
    const std::string x = (dir / "x.png").string(), y = (dir / "y.png").string();
    const std::string dash = (dir / "-").string();
    // The files must exist because LoadArgs refuses a PDF path it cannot open.
    for (const auto& path : {a, b, x, y}) {
        Velloran::Testing::WriteFile(path, "%PDF-1.4\n");
    }
    // Where --SIG is not recognised, x is taken as a PDF path and then replaced by a, since the
    // last one wins. That is why the image stays empty there.
    const std::vector<ParseCase> cases = {
        {"PDF and image", {a, "--sig", x}, a, x},
        {"image first", {"--sig", x, a}, a, x},
        {"trailing --sig is ignored", {a, "--sig"}, a, ""},
        {"--SIG is an unknown option; the next argument is not consumed", {"--SIG", x, a}, a, ""},
        {"the last PDF path wins", {a, b}, b, ""},
        {"a later --sig replaces an earlier one", {a, "--sig", x, "--sig", y}, a, y},
        {"unknown option before the PDF", {"--verbose", a}, a, ""},
        {"a text file named .pdf passes (only openability is checked)", {x}, x, ""},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both paths are static and carry over between cases. The stale values prove that LoadArgs
        // resets the image path, the message and the code even when an argument is absent.
        App::InputPath = "stale";
        App::SignatureImagePath = "stale";
        std::string message = "stale";
        int code = -1;
        ASSERT_TRUE(Program::LoadArgs(c.Args, message, code)) << message;
        EXPECT_EQ(App::InputPath, c.Pdf);
        EXPECT_EQ(App::SignatureImagePath, c.Image);
        EXPECT_EQ(message, "");
        EXPECT_EQ(code, 0);
    }
}

TEST(CommandLineTest, RefusalLeavesTheApplicationStateAlone) {
    // A recognisable old value shows that a refused command line does not overwrite the path.
    App::InputPath = "kept";
    std::string message;
    int code = 0;
    EXPECT_FALSE(Program::LoadArgs({"-"}, message, code));  // a lone dash is a PDF path
    EXPECT_EQ(message, "File does not exist.");
    EXPECT_EQ(code, 4);
    EXPECT_EQ(App::InputPath, "kept");
}
