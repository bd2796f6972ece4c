// The command line, exit codes and standard output of the real program.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Velloran.GUI/UnhandledFailure.h"
#include "Velloran.GUI/tests/GuiProcess.h"
#include "Velloran.GUI/tests/TestPdf.h"
#include "common/Process.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace Velloran::Gui::Testing;
using Velloran::Testing::RunProcess;
using Velloran::Testing::TempDir;

namespace {

// A path that exists, is not a folder, and that nobody (root included) can open.
void MakeSocketFile(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit the fixed array with its closing zero, so an equal length is already too
    // long. The folder's path therefore has to stay short.
    ASSERT_LT(path.string().size(), sizeof(address.sun_path));
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // Binding creates the file. Closing the descriptor afterwards does not remove it, so the path
    // stays in the folder for the test.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
}

// Gives each test a fresh folder with one valid PDF, an image file, a socket that cannot be opened
// and a FIFO. Tests combine these paths to reach one particular refusal.
class ProcessContractTest : public ::testing::Test {
protected:
    void SetUp() override {
        _pdf = _dir / "document.pdf";
        WritePdf(_pdf, {BlackSquarePage()});
        _image = _dir / "signature.png";
        // The command-line check does not look at the content, so plain text will do for an image.
        Velloran::Testing::WriteFile(_image, "not parsed at start");
        _unopenable = _dir / "socket.pdf";
        MakeSocketFile(_unopenable);
        _fifo = _dir / "fifo.pdf";
        // Opening a FIFO to read normally blocks until a writer comes, and none ever does here. A
        // program that opened it that way would hang.
        ASSERT_EQ(::mkfifo(_fifo.c_str(), 0600), 0);
    }

    TempDir _dir{"contract"};
    fs::path _pdf, _image, _unopenable, _fifo;
};

// Reads from fd until the text has appeared or the time is up; returns what was read.
std::string ReadUntil(int fd, const std::string& text, std::chrono::milliseconds limit) {
    std::string got;
    // Fixed once before the loop, so output arriving in small pieces cannot stretch the total wait
    // beyond the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (got.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd entry{fd, POLLIN, 0};
        // Waits only for the time that is left. With a limit of 20 s and 15 s gone, poll gets
        // about 5000 ms. Both a timeout and an error end the loop.
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero means the other end has closed its output, a negative value is a read error. Either
        // way no more text can be expected.
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<size_t>(n));
    }
    // Also returned when the text never came, so callers have to search it again and can show what
    // did arrive.
    return got;
}

// One refused command line: the arguments after the program's name, the line expected without its
// CR LF, and the exit code.
struct RefusalCase {
    const char* Name;
    std::vector<std::string> Args;
    const char* Line;
    int Code;
};

}  // namespace

TEST_F(ProcessContractTest, RefusedCommandLinesWriteOneLineAndExitWithTheirCode) {
    const std::string pdf = _pdf.string(), image = _image.string();
    const std::string missing = (_dir / "missing.pdf").string();
    const std::string missingImage = (_dir / "missing.png").string();
    // Cases with two faults pin down the order of the checks. A missing PDF with a missing image
    // gives 4, so the PDF's existence is tested first. An unopenable PDF with a missing image
    // gives 6, so the image's existence is tested before the PDF is opened. Of several plain paths
    // the last one counts: an empty argument after the PDF leads to code 3, and "--SIG" is just
    // another path.
    const std::vector<RefusalCase> cases = {
        {"no arguments", {}, "Missing file path.", 3},
        {"--sig alone", {"--sig"}, "Missing file path.", 3},
        {"--sig consumes the only path", {"--sig", pdf}, "Missing file path.", 3},
        {"empty argument replaces the PDF", {pdf, ""}, "Missing file path.", 3},
        {"missing PDF", {missing}, "File does not exist.", 4},
        {"folder is not a file", {_dir.Path().string()}, "File does not exist.", 4},
        {"PDF checked before image", {missing, "--sig", missingImage}, "File does not exist.", 4},
        {"case of the option matters", {"--SIG", image, missing}, "File does not exist.", 4},
        {"missing image", {pdf, "--sig", missingImage}, "Signature image file does not exist.", 6},
        {"image existence before PDF openability",
         {_unopenable.string(), "--sig", missingImage},
         "Signature image file does not exist.",
         6},
        {"unopenable PDF", {_unopenable.string()}, "Invalid file.", 5},
        {"a FIFO is no file to sign and must not hang", {_fifo.string()}, "Invalid file.", 5},
        {"unopenable image",
         {pdf, "--sig", _unopenable.string()},
         "Invalid signature image file.",
         7},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> argv = {GuiExecutable().string()};
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        const auto result = RunProcess(argv, {}, 30);
        // Compares the whole output, so an extra line or a bare LF would fail as well.
        EXPECT_EQ(result.Stdout, std::string(c.Line) + "\r\n");
        EXPECT_EQ(result.ExitCode, c.Code);
    }
}

TEST_F(ProcessContractTest, PdfLockedUnreadableIsAnInvalidFile) {
    // Permission bits stop an ordinary user, so taking them all away is enough here.
    if (::geteuid() != 0) {
        fs::permissions(_pdf, fs::perms::none);
        const auto result = RunProcess({GuiExecutable().string(), _pdf.string()}, {}, 30);
        EXPECT_EQ(result.Stdout, "Invalid file.\r\n");
        EXPECT_EQ(result.ExitCode, 5);
        return;
    }
    // Root reads any file, so the program runs as nobody in a folder of nobody's.
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    char pattern[] = "/tmp/velloran-gui-locked-XXXXXX";
    // mkdtemp replaces the X letters in the array itself, so the pattern must be a writable array
    // and holds the real path afterwards.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const fs::path pdf = dir / "locked.pdf";
    fs::copy_file(_pdf, pdf);
    // The folder was created with access for its owner only. Without this change the other user
    // could not reach the PDF at all, and the test would meet a missing file instead of a locked
    // one.
    ASSERT_EQ(::chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chown(pdf.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // Comes after the copy and the change of owner. Owning the file does not help the program, as
    // the owner has no read permission either.
    fs::permissions(pdf, fs::perms::none);
    const std::string uid = std::to_string(nobody->pw_uid), gid = std::to_string(nobody->pw_gid);
    const auto result = RunProcess(
        {"/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + gid, "--clear-groups",
         GuiExecutable().string(), pdf.string()},
        {}, 30,
        {"XDG_RUNTIME_DIR=" + dir.string(), "HOME=" + dir.string(), "TMPDIR=" + dir.string()});
    fs::remove_all(dir);
    EXPECT_EQ(result.Stdout, "Invalid file.\r\n") << result.Stderr;
    EXPECT_EQ(result.ExitCode, 5);
}

TEST_F(ProcessContractTest, SecondInstanceIsRefusedAndActivatesTheFirst) {
    Velloran::ProcessStartInfo info;
    info.Argv = {GuiExecutable().string(), _pdf.string()};
    info.Stdout = Velloran::StdStream::Pipe;
    info.Stderr = Velloran::StdStream::Pipe;
    Velloran::Process first = Velloran::Process::Start(info);
    // The second program may start only when the first is up. Otherwise either of them could win
    // the guard.
    ASSERT_TRUE(WaitForUi()) << "the first instance did not start its UI";

    // Any arguments, even invalid ones: the guard comes first.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{_pdf.string()}}) {
        std::vector<std::string> argv = {GuiExecutable().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto second = RunProcess(argv, {}, 30);
        EXPECT_EQ(second.Stdout, "Another instance is already running.\r\n");
        // Without arguments a lone program ends with 3, so getting 2 for the empty list shows that
        // the running instance is noticed before the arguments are checked.
        EXPECT_EQ(second.ExitCode, 2);
    }

    // The first instance handles the requests once its event loop runs.
    const std::string log = ReadUntil(first.StderrFd(), "Activation requested by another instance",
                                      std::chrono::seconds(20));
    EXPECT_NE(log.find("Activation requested by another instance"), std::string::npos) << log;
    // An accepted start keeps its window open and would not end by itself, so it is stopped before
    // its output is collected.
    first.Kill(SIGTERM);
    const Velloran::ProcessResult firstResult = first.WaitForExit();
    EXPECT_EQ(firstResult.Stdout, "") << "an accepted start writes nothing";
}

TEST_F(ProcessContractTest, UnhandledFailureWritesItsTextAndTheLargestCode) {
    // A readable PDF whose first page the image library refuses to rasterise (its pixel
    // limit is below the page's size): nothing handles that.
    const auto result =
        RunProcess({GuiExecutable().string(), _pdf.string()}, {}, 60, {"MAGICK_WIDTH_LIMIT=10"});

    EXPECT_EQ(result.ExitCode, Velloran::Gui::ExitCodeUnhandledFailure & 0xFF) << result.Stderr;
    const std::string& out = result.Stdout;
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
    size_t lines = 0;
    for (size_t pos = out.find("\r\n"); pos != std::string::npos; pos = out.find("\r\n", pos + 2)) {
        ++lines;
    }
    EXPECT_GE(lines, 3u) << out;
    EXPECT_EQ(out.find('\n'), out.find("\r\n") + 1) << "lines end with CR LF";
    EXPECT_NE(out.find("Magick::Error"), std::string::npos) << "the failure's type: " << out;
    EXPECT_NE(out.find("   at "), std::string::npos) << "a stack: " << out;
}

TEST_F(ProcessContractTest, NoDisplayIsAnUnhandledFailureWithText) {
    // The PDF is valid, so the start fails only because the X11 platform plugin is asked for with
    // a display name that does not work.
    const auto result = RunProcess({GuiExecutable().string(), _pdf.string()}, {}, 60,
                                   {"QT_QPA_PLATFORM=xcb", "DISPLAY=:velloran-none"});
    EXPECT_EQ(result.ExitCode, Velloran::Gui::ExitCodeUnhandledFailure & 0xFF) << result.Stderr;
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(result.Stdout.rfind("QtFatal: ", 0), 0u) << result.Stdout;
}
