// The real signing application under a real X server, driven only by input events: the
// user drags the signature box, picks the token's certificate, signs, types the PIN and
// closes the success message; or gives up at the PIN and walks back. Screenshots of each
// window are kept in <build>/test-artifacts/windows-e2e/.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "Velloran.GUI/tests/windows/XvfbSession.h"
#include "common/Process.h"
#include "common/Utils.h"
#include "signing/tests/fixtures/SignatureCheck.h"
#include "signing/tests/fixtures/SigningFixture.h"
#include "signing/tests/fixtures/TestImage.h"
#include "signing/tests/fixtures/TestPdf.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace fs = std::filesystem;
using Velloran::Gui::Testing::WindowGeometry;
using Velloran::Gui::Testing::XvfbSession;

namespace {

constexpr const char* AppClass = "Velloran.GUI";

fs::path Artifacts() {
    return Velloran::Testing::BinDir().parent_path() / "test-artifacts" / "windows-e2e";
}

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& overrides) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string key = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& o : overrides) {
            replaced = replaced || o.substr(0, o.find('=')) == key;
        }
        if (!replaced) {
            env.push_back(text);
        }
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

class SigningEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/import"}) {
            if (!fs::exists(tool)) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        Velloran::Sign::Testing::WriteTestPdf(_pdf, 1);
        Velloran::Sign::Testing::WriteSolidImage(_signature, "PNG", 300, 120, "navy", 0.8);
        // The user's NSS database is the fixture's, with its SoftHSM token.
        fs::create_directories(_home / ".pki");
        const std::string db = _fixture.NssDb();
        fs::create_directory_symlink(db.substr(db.find(':') + 1), _home / ".pki" / "nssdb");
        Velloran::Utils::PrepareTempDir();  // the exchange folder the bridge would have made
        _x.emplace(1280, 900);
        ASSERT_FALSE(_x->Display().empty()) << "Xvfb did not start";
    }

    void Start(const std::string& artifacts) {
        _artifacts = Artifacts() / artifacts;
        fs::remove_all(_artifacts);
        Velloran::ProcessStartInfo info;
        info.Argv = {(Velloran::Testing::BinDir() / "Velloran.GUI").string(), _pdf.string(),
                     "--sig", _signature.string()};
        info.Stdout = Velloran::StdStream::Pipe;
        info.Stderr = Velloran::StdStream::Pipe;
        info.Environment =
            ChildEnvironment({"DISPLAY=" + _x->Display(), "QT_QPA_PLATFORM=xcb",
                              "HOME=" + _home.string(), "SOFTHSM2_CONF=" + _fixture.SoftHsmConf()});
        _app.emplace(Velloran::Process::Start(info));
    }

    // Stops the program and says where it was stuck, with what it wrote.
    std::string Fail() {
        _app->Kill(SIGKILL);
        const auto result = _app->WaitForExit();
        _x->Screenshot(_artifacts / ("failed-at-" + _step + ".png"));
        return "stuck at " + _step + "; stdout: " + result.Stdout + "; stderr: " + result.Stderr;
    }

    // Waits for the window, lets it settle and keeps a picture of it.
    std::optional<WindowGeometry> Await(const std::string& title, const std::string& picture,
                                        double seconds = 15) {
        const auto window = _x->FindWindow(AppClass, title, seconds);
        if (!window) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        _x->Screenshot(_artifacts / (picture + ".png"));
        _window = *window;
        return _x->Geometry(*window);
    }

    void Click(int x, int y) const {
        _x->Xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
        _x->Xdotool({"click", "1"});
    }
    void Keys(const std::vector<std::string>& keys) const {
        _x->Xdotool({"windowfocus", "--sync", _window});
        for (const std::string& key : keys) {
            _x->Xdotool({"key", key});
        }
    }

    // Page window: right-drag a rectangle around the middle of page 1.
    void DragRectangle(const WindowGeometry& m) const {
        const int cx = m.X + m.Width / 2;
        const int cy = m.Y + m.Height / 2;
        _x->Xdotool({"mousemove", "--sync", std::to_string(cx - 60), std::to_string(cy + 40)});
        _x->Xdotool({"mousedown", "3"});
        for (int i = 1; i <= 6; ++i) {
            _x->Xdotool({"mousemove", "--sync", std::to_string(cx - 60 + i * 30),
                         std::to_string(cy + 40 + i * 10)});
        }
        _x->Xdotool({"mouseup", "3"});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // Page window buttons: the right third of the bar (margins 10) holds Huỷ | Tiếp theo.
    void ClickMainNext(const WindowGeometry& m) const {
        Click(m.X + 10 + (m.Width - 20) * 11 / 12, m.Y + m.Height - 25);
    }
    void ClickMainCancel(const WindowGeometry& m) const {
        Click(m.X + 10 + (m.Width - 20) * 9 / 12, m.Y + m.Height - 25);
    }
    // Selection window: content margins 25, bar margins 5, Quay lại | Tiếp theo 10 apart.
    void ClickSelect(const WindowGeometry& s, bool next) const {
        const int column = (s.Width - 50 - 10 - 10) / 2;
        const int left = s.X + 25 + 5 + column / 2;
        Click(next ? left + column + 10 : left, s.Y + s.Height - 25 - 5 - 15);
    }
    // Preview: bar margins 5, Quay lại | Ký.
    void ClickPreview(const WindowGeometry& p, bool sign) const {
        Click(p.X + p.Width * (sign ? 3 : 1) / 4, p.Y + p.Height - 5 - 15);
    }

    // Reads the output while waiting; a run that does not end is stopped after 30 s.
    std::optional<Velloran::ProcessResult> WaitForExit() {
        Velloran::CancellationSource watchdog;
        std::thread([watchdog]() mutable {
            std::this_thread::sleep_for(std::chrono::seconds(30));
            watchdog.Cancel();  // shares its state: harmless once the test is over
        }).detach();
        try {
            return _app->WaitForExit(watchdog.Token());
        } catch (const Velloran::OperationCanceledException&) {
            return std::nullopt;
        }
    }

    Velloran::Sign::Testing::SigningFixture& _fixture =
        Velloran::Sign::Testing::SigningFixture::Shared();
    Velloran::Testing::TempDir _dir{"e2e"};
    fs::path _pdf = _dir / "contract.pdf";
    fs::path _signature = _dir / "signature.png";
    fs::path _home = _dir / "home";
    std::optional<XvfbSession> _x;
    std::optional<Velloran::Process> _app;
    fs::path _artifacts;
    std::string _step = "start";
    std::string _window;
};

}  // namespace

TEST_F(SigningEndToEnd, AUserSignsWithTheTokenThroughTheThreeWindows) {
    Start("sign");

    _step = "main";
    const auto main = Await("Chọn vị trí chữ ký", "1-main-window-loaded", 30);
    ASSERT_TRUE(main) << Fail();
    DragRectangle(*main);
    _x->Screenshot(_artifacts / "1-main-window.png");
    ClickMainNext(*main);

    _step = "select";
    const auto select = Await("Chọn chứng thư số", "2-selection-window");
    ASSERT_TRUE(select) << Fail();
    // Open the certificate list (above the button bar) and take its first entry, the
    // token's; only a token certificate asks for a PIN below.
    Click(select->X + select->Width / 2, select->Y + select->Height - 83);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    _x->Screenshot(_artifacts / "2b-certificate-list.png");
    _x->Xdotool({"key", "Home"});
    _x->Xdotool({"key", "Return"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ClickSelect(*select, true);

    _step = "preview";
    const auto preview = Await("Xem lại trang chứa chữ ký", "3-preview-window");
    ASSERT_TRUE(preview) << Fail();
    ClickPreview(*preview, true);

    _step = "pin";
    ASSERT_TRUE(Await("Nhập mã PIN", "4-pin-dialog", 30)) << Fail();
    _x->Xdotool({"windowfocus", "--sync", _window});
    _x->Xdotool({"type", "--delay", "30", _fixture.TokenPin()});
    _x->Xdotool({"key", "Return"});

    _step = "success";
    ASSERT_TRUE(Await("Thành công", "5-success", 60)) << Fail();
    Keys({"Return"});

    _step = "exit";
    const auto result = WaitForExit();
    ASSERT_TRUE(result) << Fail();
    EXPECT_EQ(result->ExitCode, 0) << result->Stderr;
    std::smatch line;
    ASSERT_TRUE(std::regex_match(result->Stdout, line, std::regex("(/[^\r\n]+\\.pdf)\r\n")))
        << "stdout: " << result->Stdout << "\nstderr: " << result->Stderr;
    const fs::path signedPdf = line[1].str();
    EXPECT_EQ(signedPdf.parent_path(), Velloran::Utils::GetTempDir());
    const auto pdfsig = Velloran::Sign::Testing::RunPdfsig(signedPdf, _fixture.VerifyDbFolder());
    EXPECT_EQ(pdfsig.ExitCode, 0) << pdfsig.Output;
    EXPECT_NE(pdfsig.Output.find("Signature Validation: Signature is Valid."), std::string::npos)
        << pdfsig.Output;
}

TEST_F(SigningEndToEnd, AUserWhoGivesUpAtThePinWalksBackAndCancels) {
    Start("give-up");

    _step = "main";
    const auto main = Await("Chọn vị trí chữ ký", "1-main-window", 30);
    ASSERT_TRUE(main) << Fail();
    DragRectangle(*main);
    ClickMainNext(*main);
    _step = "select";
    const auto select = Await("Chọn chứng thư số", "2-selection-window");
    ASSERT_TRUE(select) << Fail();
    ClickSelect(*select, true);
    _step = "preview";
    const auto preview = Await("Xem lại trang chứa chữ ký", "3-preview-window");
    ASSERT_TRUE(preview) << Fail();
    ClickPreview(*preview, true);

    _step = "pin";
    ASSERT_TRUE(Await("Nhập mã PIN", "4-pin-dialog", 30)) << Fail();
    Keys({"Escape"});

    // One failure message, after which the preview is back and the run goes on (all the
    // chain's windows were hidden while the message was open).
    _step = "failure";
    ASSERT_TRUE(Await("Lỗi", "5-failure")) << Fail();
    Keys({"Return"});
    _step = "preview again";
    const auto again = Await("Xem lại trang chứa chữ ký", "6-preview-again");
    ASSERT_TRUE(again) << Fail();
    ClickPreview(*again, false);
    _step = "select again";
    const auto selectAgain = Await("Chọn chứng thư số", "7-selection-again");
    ASSERT_TRUE(selectAgain) << Fail();
    ClickSelect(*selectAgain, false);
    _step = "main again";
    const auto mainAgain = Await("Chọn vị trí chữ ký", "8-main-again");
    ASSERT_TRUE(mainAgain) << Fail();
    ClickMainCancel(*mainAgain);

    _step = "exit";
    const auto result = WaitForExit();
    ASSERT_TRUE(result) << Fail();
    EXPECT_EQ(result->ExitCode, 1) << result->Stderr;
    EXPECT_EQ(result->Stdout, "") << "nothing signed, nothing printed";
}
