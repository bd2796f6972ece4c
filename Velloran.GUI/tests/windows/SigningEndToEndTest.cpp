// The real signing application under a real X server, driven only by input events: the
// user drags the signature box, picks the token's certificate, signs, types the PIN and
// closes the success message; or gives up at the PIN and walks back. At every step only the
// expected windows may be visible. Screenshots of each window are kept in
// <build>/test-artifacts/windows-e2e/.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "Velloran.GUI/tests/windows/XvfbSession.h"
#include "common/Process.h"
#include "common/Utils.h"
#include "signing/tests/fixtures/DamagedPdf.h"
#include "signing/tests/fixtures/HardwareSlot.h"
#include "signing/tests/fixtures/SignatureCheck.h"
#include "signing/tests/fixtures/SigningFixture.h"
#include "signing/tests/fixtures/TestImage.h"
#include "signing/tests/fixtures/TestPdf.h"
#include "signing/tests/fixtures/VirtualSmartCard.h"
#include "tests/support/ImageCompare.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace fs = std::filesystem;
using Velloran::Gui::Testing::WindowGeometry;
using Velloran::Gui::Testing::XvfbSession;
using Velloran::Testing::MeanDifference;
using Titles = std::multiset<std::string>;

namespace {

constexpr const char* AppClass = "Velloran.GUI";
const char* const MainTitle = "Chọn vị trí chữ ký";
const char* const SelectTitle = "Chọn chứng thư số";
const char* const PreviewTitle = "Xem lại trang chứa chữ ký";
const char* const PinTitle = "Nhập mã PIN";
const char* const WaitingTitle = "Đang xử lý";
// The open list of a combo box: a window without a title of its own, so Qt names it after
// the program.
const char* const ListTitle = "Velloran.GUI";
const QRect Screen(0, 0, 1280, 900);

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

// A page the user can read and the test can find: pale yellow all over the media box, lines
// of text, a black and a red square. pageEntries go into the page dictionary.
void WriteReadablePdf(const fs::path& path, const std::string& pageEntries = {}) {
    std::string content =
        "1 1 0.8 rg 0 0 612 792 re f 0 0 0 rg 150 150 50 50 re f "
        "1 0 0 rg 400 600 50 50 re f 0 0 0 rg BT /F1 13 Tf 72 740 Td ";
    for (int line = 0; line < 30; ++line) {
        content += "(Alexis Bienvenue signe ici le contrat n. " + std::to_string(1000 + line) +
                   " - Nguyen Van A) Tj 0 -18 Td ";
    }
    content += "ET";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R "
        ">> >> /Contents 4 0 R " +
            pageEntries + " >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    Velloran::Testing::WriteFile(path, Velloran::Sign::Testing::SerializePdf(objects));
}

// Page 1 as a viewer shows it (crop box, rotation), at 300 dpi, through poppler.
QImage RenderWithPoppler(const fs::path& pdf, const fs::path& folder) {
    const fs::path stem = folder / (pdf.stem().string() + "-poppler");
    const auto result =
        Velloran::Testing::RunProcess({"/usr/bin/pdftoppm", "-r", "300", "-cropbox", "-png", "-f",
                                       "1", "-l", "1", "-singlefile", pdf.string(), stem.string()},
                                      {}, 60);
    EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
    return QImage(QString::fromStdString(stem.string() + ".png"))
        .convertToFormat(QImage::Format_RGB32);
}

// Page 1 at 300 dpi through Ghostscript, as the page window rasterises it.
QImage RenderWithGhostscript(const fs::path& pdf, const fs::path& folder) {
    const fs::path png = folder / (pdf.stem().string() + "-gs.png");
    const auto result = Velloran::Testing::RunProcess(
        {"/usr/bin/gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dUseCropBox", "-r300",
         "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-dFirstPage=1", "-dLastPage=1",
         "-sDEVICE=png16m", "-sOutputFile=" + png.string(), pdf.string()},
        {}, 60);
    EXPECT_EQ(result.ExitCode, 0) << result.Stderr;
    return QImage(QString::fromStdString(png.string())).convertToFormat(QImage::Format_RGB32);
}

bool IsPageYellow(QRgb p) {
    return qRed(p) > 225 && qGreen(p) > 225 && qBlue(p) > 150 && qBlue(p) < 225;
}

// Bounding box of the pixels that pass the test, within the area.
template <typename Test>
QRect BoundingBox(const QImage& image, QRect area, Test test) {
    area &= image.rect();
    int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (test(image.pixel(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// A rectangle as fractions of the page.
QRectF Fraction(const QRectF& rect, QSizeF page) {
    return QRectF(rect.x() / page.width(), rect.y() / page.height(), rect.width() / page.width(),
                  rect.height() / page.height());
}

std::string Describe(const QRectF& r) {
    std::ostringstream out;
    out << "(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ")";
    return out.str();
}

// The box the tests draw, as fractions of the page.
const QRectF MiddleBox(0.35, 0.55, 0.3, 0.1);

class SigningEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool :
             {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/import", "/usr/bin/pdftoppm"}) {
            if (!fs::exists(tool)) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        WriteReadablePdf(_pdf);
        Velloran::Sign::Testing::WriteSolidImage(_signature, "PNG", 300, 120, "navy", 0.8);
        // The user's NSS database is the fixture's, with its SoftHSM token.
        fs::create_directories(_home / ".pki");
        const std::string db = _fixture.NssDb();
        fs::create_directory_symlink(db.substr(db.find(':') + 1), _home / ".pki" / "nssdb");
        Velloran::Utils::PrepareTempDir();  // the exchange folder the bridge would have made
        _x.emplace(Screen.width(), Screen.height());
        ASSERT_FALSE(_x->Display().empty()) << "Xvfb did not start";
    }

    void Start(const std::string& artifacts, const fs::path& pdf, bool withSignature = true) {
        _artifacts = Artifacts() / artifacts;
        fs::remove_all(_artifacts);
        Velloran::ProcessStartInfo info;
        info.Argv = {(Velloran::Testing::BinDir() / "Velloran.GUI").string(), pdf.string()};
        if (withSignature) {
            info.Argv.insert(info.Argv.end(), {"--sig", _signature.string()});
        }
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

    // Waits for the window and until it has drawn itself, and keeps a picture of it.
    std::optional<WindowGeometry> Await(const std::string& title, const std::string& picture,
                                        double seconds = 15) {
        const auto window = _x->FindWindow(AppClass, title, seconds);
        if (!window) {
            return std::nullopt;
        }
        _window = *window;
        const WindowGeometry geometry = _x->Geometry(*window);
        if (ShotWhen(picture, QRect(geometry.X, geometry.Y, geometry.Width, geometry.Height),
                     [](const QImage&) { return true; })
                .isNull()) {
            ADD_FAILURE() << "\"" << title << "\" never settled";
            return std::nullopt;
        }
        return geometry;
    }

    // Screenshots until one shows `ready` in the area and the next shows the area unchanged
    // (the application has finished drawing); that picture, or null after 10 s.
    QImage ShotWhen(const std::string& picture, const QRect& area,
                    const std::function<bool(const QImage&)>& ready) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        QImage previous;
        while (std::chrono::steady_clock::now() < deadline) {
            const QImage shot = Shot(picture);
            if (!shot.isNull() && ready(shot)) {
                if (!previous.isNull() && previous.copy(area) == shot.copy(area)) {
                    return shot;
                }
                previous = shot;
            } else {
                previous = QImage();
            }
        }
        return QImage();
    }

    // Waits until the application's visible windows are exactly these.
    bool AwaitVisible(const Titles& expected) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (VisibleTitles() != expected) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    // The titles of the application's visible windows.
    Titles VisibleTitles() const {
        Titles titles;
        std::istringstream ids(_x->Xdotool({"search", "--onlyvisible", "--class", AppClass}));
        for (std::string id; std::getline(ids, id);) {
            std::string name = _x->Xdotool({"getwindowname", id});
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) {
                name.pop_back();
            }
            titles.insert(name);
        }
        return titles;
    }

    // Exactly these windows are visible, now and still a second later (a window opening by
    // itself, such as a stray question, shows within that second).
    void ExpectOnlyVisible(const Titles& expected) {
        for (int look = 0; look < 2; ++look) {
            const Titles shown = VisibleTitles();
            std::string list;
            for (const std::string& title : shown) {
                list += "\"" + title + "\" ";
            }
            EXPECT_EQ(shown, expected) << "at " << _step << " the visible windows are " << list;
            if (look == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            }
        }
    }

    QImage Shot(const std::string& picture) const {
        const fs::path png = _artifacts / (picture + ".png");
        _x->Screenshot(png);
        return QImage(QString::fromStdString(png.string())).convertToFormat(QImage::Format_RGB32);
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

    // Right-drags a rectangle given as fractions of the page shown in the screenshot.
    void DragOnPage(const QRect& page, const QRectF& fraction) const {
        const int x0 = page.x() + static_cast<int>(fraction.left() * page.width());
        const int y0 = page.y() + static_cast<int>(fraction.top() * page.height());
        const int x1 = page.x() + static_cast<int>(fraction.right() * page.width());
        const int y1 = page.y() + static_cast<int>(fraction.bottom() * page.height());
        _x->Xdotool({"mousemove", "--sync", std::to_string(x0), std::to_string(y0)});
        _x->Xdotool({"mousedown", "3"});
        for (int i = 1; i <= 6; ++i) {
            _x->Xdotool({"mousemove", "--sync", std::to_string(x0 + (x1 - x0) * i / 6),
                         std::to_string(y0 + (y1 - y0) * i / 6)});
        }
        _x->Xdotool({"mouseup", "3"});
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

    // What the walk from the page window to the preview saw.
    struct Walk {
        QImage MainAtFit;  // the page window at the fit zoom, before the drag
        QRect Page;        // where the page is in that picture
        QRectF Selection;  // the drawn rectangle as fractions of the page
        WindowGeometry Preview;
    };

    // Page window (drag the box at `box`, fractions of the page) → selection window (the
    // token's certificate, first in the list) → preview window.
    std::optional<Walk> WalkToPreview(const QRectF& box) {
        Walk walk;
        _step = "main";
        const auto main = Await(MainTitle, "1-main-window-loaded", 30);
        if (!main) {
            return std::nullopt;
        }
        ExpectOnlyVisible({MainTitle});
        walk.MainAtFit = Shot("1-main-window-fit");
        walk.Page = BoundingBox(walk.MainAtFit, QRect(main->X, main->Y, main->Width, main->Height),
                                IsPageYellow);
        EXPECT_FALSE(walk.Page.isEmpty()) << "the page is not on the screen";
        if (walk.Page.isEmpty()) {
            return std::nullopt;
        }
        DragOnPage(walk.Page, box);
        const auto isWash = [](QRgb p) {
            return qBlue(p) > qRed(p) + 60 && qGreen(p) > 100;  // the selection's blue wash
        };
        const QImage dragged = ShotWhen("1-main-window", walk.Page, [&](const QImage& shot) {
            return !BoundingBox(shot, walk.Page, isWash).isEmpty();
        });
        const QRect selection = BoundingBox(dragged, walk.Page, isWash);
        EXPECT_FALSE(selection.isEmpty()) << "no rectangle was drawn";
        walk.Selection = Fraction(QRectF(selection.topLeft() - walk.Page.topLeft(),
                                         QSizeF(selection.width() + 1, selection.height() + 1)),
                                  QSizeF(walk.Page.width() + 1, walk.Page.height() + 1));
        ClickMainNext(*main);

        _step = "select";
        const auto select = Await(SelectTitle, "2-selection-window");
        if (!select) {
            return std::nullopt;
        }
        ExpectOnlyVisible({SelectTitle});
        // Open the certificate list (above the button bar) and take its first entry, the
        // token's; only a token certificate asks for a PIN below.
        Click(select->X + select->Width / 2, select->Y + select->Height - 83);
        if (!AwaitVisible({SelectTitle, ListTitle})) {
            ADD_FAILURE() << "the certificate list did not open";
            return std::nullopt;
        }
        ShotWhen("2b-certificate-list", Screen, [](const QImage&) { return true; });
        _x->Xdotool({"key", "Home"});
        _x->Xdotool({"key", "Return"});
        if (!AwaitVisible({SelectTitle})) {
            ADD_FAILURE() << "the certificate list did not close";
            return std::nullopt;
        }
        ClickSelect(*select, true);

        _step = "preview";
        const auto preview = Await(PreviewTitle, "3-preview-window");
        if (!preview) {
            return std::nullopt;
        }
        ExpectOnlyVisible({PreviewTitle});
        walk.Preview = *preview;
        return walk;
    }

    // Sign in the preview, give the PIN, close the success box; the signed file.
    std::optional<fs::path> SignWithPin(const WindowGeometry& preview) {
        ClickPreview(preview, true);
        _step = "pin";
        if (!Await(PinTitle, "4-pin-dialog", 30)) {
            return std::nullopt;
        }
        ExpectOnlyVisible({PinTitle, WaitingTitle});
        _x->Xdotool({"windowfocus", "--sync", _window});
        _x->Xdotool({"type", "--delay", "30", _fixture.TokenPin()});
        _x->Xdotool({"key", "Return"});

        _step = "success";
        if (!Await("Thành công", "5-success", 60)) {
            return std::nullopt;
        }
        // The waiting window stays behind the box until the run ends; no question opened.
        ExpectOnlyVisible({"Thành công", WaitingTitle});
        Keys({"Return"});

        _step = "exit";
        const auto result = WaitForExit();
        if (!result) {
            return std::nullopt;
        }
        EXPECT_EQ(result->ExitCode, 0) << result->Stderr;
        std::smatch line;
        if (!std::regex_match(result->Stdout, line, std::regex("(/[^\r\n]+\\.pdf)\r\n"))) {
            ADD_FAILURE() << "stdout: " << result->Stdout << "\nstderr: " << result->Stderr;
            return std::nullopt;
        }
        return fs::path(line[1].str());
    }

    void ExpectTheSignatureInTheDrawnBox(const std::string& name, const std::string& pageEntries);
    void SignAsTheTokenUser(const std::string& artifacts);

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
    Start("sign", _pdf);
    const auto walk = WalkToPreview(MiddleBox);
    ASSERT_TRUE(walk) << Fail();
    const auto signedPdf = SignWithPin(walk->Preview);
    ASSERT_TRUE(signedPdf) << Fail();

    EXPECT_EQ(signedPdf->parent_path(), Velloran::Utils::GetTempDir());
    const auto pdfsig = Velloran::Sign::Testing::RunPdfsig(*signedPdf, _fixture.VerifyDbFolder());
    EXPECT_EQ(pdfsig.ExitCode, 0) << pdfsig.Output;
    EXPECT_NE(pdfsig.Output.find("Signature Validation: Signature is Valid."), std::string::npos)
        << pdfsig.Output;
}

// The token user signs through the three windows, with the PIN in the program's dialog,
// and the signature verifies.
void SigningEndToEnd::SignAsTheTokenUser(const std::string& artifacts) {
    Start(artifacts, _pdf);
    const auto walk = WalkToPreview(MiddleBox);
    ASSERT_TRUE(walk) << Fail();
    const auto signedPdf = SignWithPin(walk->Preview);
    ASSERT_TRUE(signedPdf) << Fail();
    const std::string report =
        Velloran::Sign::Testing::ExpectSignaturesVerify(*signedPdf, 1, _fixture, _dir.Path());
    EXPECT_NE(report.find("Signer Certificate Common Name: Nguyễn Văn A"), std::string::npos)
        << report;
}

// A token whose slot reports itself as hardware and removable, as USB tokens and card
// readers do: the selection window lists its certificate first.
TEST_F(SigningEndToEnd, AUserSignsWithACertificateOnAHardwareSlot) {
    // The user's database: a copy of the fixture's, its token behind the hardware slot.
    const fs::path userDb = _home / ".pki" / "nssdb";
    fs::remove(userDb);
    const std::string db = _fixture.NssDb();
    fs::copy(db.substr(db.find(':') + 1), userDb, fs::copy_options::recursive);
    Velloran::Sign::Testing::RouteTokenThroughHardwareSlot("sql:" + userDb.string());
    SignAsTheTokenUser("hardware-slot");
}

// The same with a virtual CAC card read by OpenSC through pcscd.
TEST_F(SigningEndToEnd, AUserSignsWithASmartCard) {
    Velloran::Sign::Testing::VirtualSmartCard card(_fixture, _dir / "card");
    if (!card.SkipReason().empty()) {
        GTEST_SKIP() << card.SkipReason();
    }
    const fs::path userDb = _home / ".pki" / "nssdb";
    fs::remove(userDb);
    fs::create_directory_symlink(card.NssDb().substr(4), userDb);
    SignAsTheTokenUser("smart-card");  // the program inherits the private pcscd's socket
}

// At the fit zoom the page must be readable: what the page window shows is the page
// smoothly scaled down, not sampled (which drops strokes of letters).
TEST_F(SigningEndToEnd, ThePageIsReadableAtTheFitZoom) {
    Start("readable", _pdf, false);
    _step = "main";
    const auto main = Await(MainTitle, "main-window-fit", 30);
    ASSERT_TRUE(main) << Fail();
    const QImage screen = Shot("main-window-fit");
    const QRect page =
        BoundingBox(screen, QRect(main->X, main->Y, main->Width, main->Height), IsPageYellow);
    ASSERT_FALSE(page.isEmpty()) << Fail();
    // Inside the page's edge pixels, which the view may blend with the background.
    const QRect inner = page.adjusted(2, 2, -2, -2);

    const QImage full = RenderWithGhostscript(_pdf, _dir.Path());
    ASSERT_FALSE(full.isNull());
    const QSize onScreen(page.width(), page.height());
    const QRect innerInPage = inner.translated(-page.topLeft());
    const QImage smooth =
        full.scaled(onScreen, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).copy(innerInPage);
    const QImage sampled =
        full.scaled(onScreen, Qt::IgnoreAspectRatio, Qt::FastTransformation).copy(innerInPage);
    const QImage shown = screen.copy(inner);
    const double toSmooth = MeanDifference(shown, smooth);
    const double sampledToSmooth = MeanDifference(sampled, smooth);
    std::cout << "page " << page.width() << " x " << page.height() << " on screen; shown vs smooth "
              << toSmooth << ", sampled vs smooth " << sampledToSmooth << "\n";
    EXPECT_LT(toSmooth, sampledToSmooth * 0.5) << "the page is drawn sampled, not smooth";
    Keys({"Escape"});
    _app->Kill(SIGKILL);
    _app->WaitForExit();
}

// The signature lands where the user drew it on pages whose crop box differs from the
// media box and on turned pages: its pixels lie inside the drawn rectangle, nowhere else.
void SigningEndToEnd::ExpectTheSignatureInTheDrawnBox(const std::string& name,
                                                      const std::string& pageEntries) {
    SCOPED_TRACE(name);
    const fs::path pdf = _dir / (name + ".pdf");
    WriteReadablePdf(pdf, pageEntries);
    Start("placed-" + name, pdf, false);
    const auto walk = WalkToPreview(MiddleBox);
    ASSERT_TRUE(walk) << Fail();
    const auto signedPdf = SignWithPin(walk->Preview);
    ASSERT_TRUE(signedPdf) << Fail();

    // The signature is what differs between the signed page and the page before.
    const QImage before = RenderWithPoppler(pdf, _dir.Path());
    const QImage after = RenderWithPoppler(*signedPdf, _dir.Path());
    ASSERT_EQ(before.size(), after.size());
    QImage difference(before.size(), QImage::Format_RGB32);
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x) {
            const QRgb p = before.pixel(x, y);
            const QRgb q = after.pixel(x, y);
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
            difference.setPixel(x, y, d > 60 ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
        }
    }
    difference.save(QString::fromStdString((_artifacts / "signature-pixels.png").string()));
    const QRect ink =
        BoundingBox(difference, difference.rect(), [](QRgb p) { return qRed(p) == 0; });
    ASSERT_FALSE(ink.isEmpty()) << "no signature on the page";
    const QRectF inkFraction =
        Fraction(QRectF(ink.x(), ink.y(), ink.width() + 1, ink.height() + 1), before.size());
    // One pixel of the screen either way: the box was drawn at the fit zoom.
    const double slackX = 1.5 / walk->Page.width();
    const double slackY = 1.5 / walk->Page.height();
    const QRectF allowed = walk->Selection.adjusted(-slackX, -slackY, slackX, slackY);
    EXPECT_TRUE(allowed.contains(inkFraction))
        << "signature at " << Describe(inkFraction) << " of the page, drawn at "
        << Describe(walk->Selection);
    // Upright text runs along the box, not across it.
    EXPECT_GT(inkFraction.width(), walk->Selection.width() * 0.2) << Describe(inkFraction);
}

TEST_F(SigningEndToEnd, TheSignatureLandsInTheDrawnBoxOnAPageWithACropBox) {
    ExpectTheSignatureInTheDrawnBox("crop-box", "/CropBox [100 100 512 692]");
}

TEST_F(SigningEndToEnd, TheSignatureLandsInTheDrawnBoxOnTurnedPages) {
    for (const int rotate : {90, 180, 270}) {
        ExpectTheSignatureInTheDrawnBox("rotate-" + std::to_string(rotate),
                                        "/Rotate " + std::to_string(rotate));
    }
    ExpectTheSignatureInTheDrawnBox("crop-box-rotate-90", "/CropBox [100 100 512 692] /Rotate 90");
}

TEST_F(SigningEndToEnd, AUserWhoGivesUpAtThePinWalksBackAndCancels) {
    Start("give-up", _pdf);
    const auto walk = WalkToPreview(MiddleBox);
    ASSERT_TRUE(walk) << Fail();
    ClickPreview(walk->Preview, true);

    _step = "pin";
    ASSERT_TRUE(Await(PinTitle, "4-pin-dialog", 30)) << Fail();
    ExpectOnlyVisible({PinTitle, WaitingTitle});
    Keys({"Escape"});

    // One failure message, after which the preview is back and the run goes on (all the
    // chain's windows were hidden while the message was open).
    _step = "failure";
    ASSERT_TRUE(Await("Lỗi", "5-failure")) << Fail();
    ExpectOnlyVisible({"Lỗi"});
    Keys({"Return"});
    _step = "preview again";
    const auto again = Await(PreviewTitle, "6-preview-again");
    ASSERT_TRUE(again) << Fail();
    ExpectOnlyVisible({PreviewTitle});
    ClickPreview(*again, false);
    _step = "select again";
    const auto selectAgain = Await(SelectTitle, "7-selection-again");
    ASSERT_TRUE(selectAgain) << Fail();
    ExpectOnlyVisible({SelectTitle});
    ClickSelect(*selectAgain, false);
    _step = "main again";
    const auto mainAgain = Await(MainTitle, "8-main-again");
    ASSERT_TRUE(mainAgain) << Fail();
    ExpectOnlyVisible({MainTitle});
    ClickMainCancel(*mainAgain);

    _step = "exit";
    const auto result = WaitForExit();
    ASSERT_TRUE(result) << Fail();
    EXPECT_EQ(result->ExitCode, 1) << result->Stderr;
    EXPECT_EQ(result->Stdout, "") << "nothing signed, nothing printed";
}

// A file the reader cannot read (an interrupted download, offsets that are off) is no
// failure of the program: the user reads why, and the starter gets the line and the code of
// an invalid file, not a stack. An encrypted file ends the same way.
TEST_F(SigningEndToEnd, AnUnreadableFileIsReportedAndEndsAsAnInvalidFile) {
    struct Case {
        const char* Name;
        std::function<void(const fs::path&)> Write;
    };
    const Case cases[] = {
        {"cut-short",
         [&](const fs::path& out) { Velloran::Sign::Testing::WriteTruncatedCopy(_pdf, out); }},
        {"offsets-off",
         [&](const fs::path& out) { Velloran::Sign::Testing::WriteShiftedCopy(_pdf, out); }},
        // Readable, but nothing can be written into it: the same ending.
        {"rc4-128",
         [&](const fs::path& out) {
             Velloran::Sign::Testing::WriteEncryptedCopy(_pdf, out,
                                                         {"", "owner", "128", "--use-aes=n"});
         }},
        {"aes-128",
         [&](const fs::path& out) {
             Velloran::Sign::Testing::WriteEncryptedCopy(_pdf, out,
                                                         {"", "owner", "128", "--use-aes=y"});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path damaged = _dir / (std::string(c.Name) + ".pdf");
        c.Write(damaged);
        Start(std::string("unreadable-") + c.Name, damaged, false);
        _step = "message";
        ASSERT_TRUE(Await("Lỗi", "1-message")) << Fail();
        ExpectOnlyVisible({"Lỗi"});
        Keys({"Return"});
        _step = "exit";
        const auto result = WaitForExit();
        ASSERT_TRUE(result) << Fail();
        EXPECT_EQ(result->ExitCode, 5) << result->Stdout << result->Stderr;
        EXPECT_EQ(result->Stdout, "Invalid file.\r\n");
    }
}
