// Figures of the signing application's page window with A4 pages:
//   1. process start to the main window showing page 1 (the real program under Xvfb,
//      the window found mapped through xdotool; page 1 is rendered before it maps);
//   2. time of a page change (click to the new page shown), in process, offscreen;
//   3. peak RSS after turning through a 20-page document.
//
//   velloran_bench_windows [start-up runs, default 5]
#include <unistd.h>
#include <QApplication>
#include <QPushButton>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Velloran.GUI/App.h"
#include "Velloran.GUI/Windows/MainWindow.h"
#include "Velloran.GUI/tests/windows/XvfbSession.h"
#include "common/Process.h"
#include "signing/tests/fixtures/TestPdf.h"

// POSIX leaves it to the program to declare environ; StartupFigures walks it to build the child's
// environment.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A plain PDF of A4 pages, each with a line of text and a few shapes.
void WriteA4Pdf(const fs::path& path, int pages) {
    // Object n of the file sits at index n - 1, so the catalog, the page tree and the font are
    // objects 1 to 3, and each page then adds a page object followed by its content stream.
    std::vector<std::string> objects;
    std::string kids;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("");  // pages, filled below
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (int i = 0; i < pages; ++i) {
        // The id the next push_back will get: with three objects stored, page 1 is object 4 and
        // its content 5, page 2 is 6 and 7.
        const int pageId = static_cast<int>(objects.size()) + 1;
        std::ostringstream content;
        content << "BT /F1 24 Tf 72 770 Td (Page " << (i + 1) << " of the benchmark) Tj ET\n";
        for (int r = 0; r < 20; ++r) {
            // The grey level runs from 0.0 to 0.9 twice while each bar moves 20 right and 25 up.
            // The last bar ends at y 590, clear of the text line at 770.
            content << "0." << (r % 10) << " g " << 72 + r * 20 << " " << 100 + r * 25
                    << " 200 15 re f\n";
        }
        const std::string stream = content.str();
        objects.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources "
            "<< /Font << /F1 3 0 R >> >> /Contents " +
            std::to_string(pageId + 1) + " 0 R >>");
        // The stream text ends in a newline that is counted in the length, so endstream can follow
        // it directly.
        objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream +
                          "endstream");
        kids += std::to_string(pageId) + " 0 R ";
    }
    // The page tree can only be written now that the ids of the pages are known; its slot was
    // reserved early to keep it object 2.
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    std::ofstream(path, std::ios::binary) << Velloran::Sign::Testing::SerializePdf(objects);
}

// Takes the field name with its colon and matches it at the start of a line. atol skips the blanks
// after it and stops at the unit, so "VmRSS:   51200 kB" gives 51200. Returns -1 when no line
// matches.
long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) {
            return std::atol(line.c_str() + std::strlen(field));
        }
    }
    return -1;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Needs at least one value, since it divides by the count and reads both ends. The vector is a
// copy, so sorting leaves the caller's order alone. The median is the element at n / 2: the third
// of 5, and the upper of the middle two for an even count.
void PrintStats(const char* what, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const double mean = std::accumulate(values.begin(), values.end(), 0.0) / values.size();
    std::printf("%-44s n=%zu  min %.0f ms  median %.0f ms  mean %.0f ms  max %.0f ms\n", what,
                values.size(), values.front(), values[values.size() / 2], mean, values.back());
}

void StartupFigures(const fs::path& program, const fs::path& pdf, const fs::path& work, int runs) {
    Velloran::Gui::Testing::XvfbSession x(1280, 900);
    if (x.Display().empty()) {
        std::printf("start-up: Xvfb did not start, skipped\n");
        return;
    }
    fs::create_directories(work / "runtime");
    fs::permissions(work / "runtime", fs::perms::owner_all);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // rfind gives 0 when the entry starts with the prefix, so an entry is kept only if it
        // matches none of the four names. Each of them then occurs once, with the value set below.
        if (entry.rfind("DISPLAY=", 0) && entry.rfind("QT_QPA_PLATFORM=", 0) &&
            entry.rfind("HOME=", 0) && entry.rfind("XDG_RUNTIME_DIR=", 0)) {
            env.push_back(entry);
        }
    }
    env.push_back("DISPLAY=" + x.Display());
    env.push_back("QT_QPA_PLATFORM=xcb");
    // A home inside the work folder keeps the user's own settings out of the measurement, and main
    // deletes it at the end.
    env.push_back("HOME=" + work.string());
    env.push_back("XDG_RUNTIME_DIR=" + (work / "runtime").string());

    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        Velloran::ProcessStartInfo info;
        info.Argv = {program.string(), pdf.string()};
        info.Environment = env;
        // Taken before the process is created, so the figure includes the cost of starting it.
        const auto start = Clock::now();
        Velloran::Process app = Velloran::Process::Start(info);
        std::optional<std::string> window;
        // The first window of the program to map is the main window.
        while (!window && Clock::now() - start < std::chrono::seconds(30)) {
            // Each poll is an xdotool call, so the time measured is rounded up by that call and by
            // the 2 ms pause between polls.
            const std::string ids =
                x.Xdotool({"search", "--onlyvisible", "--class", "Velloran.GUI"});
            if (!ids.empty()) {
                window = ids;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        const auto shown = Clock::now();
        // The time is already taken, so ending the program does not count. It has to be gone
        // before the next run, or that run's search could find the old window.
        app.Kill(SIGKILL);
        app.WaitForExit(5000);
        if (!window) {
            std::printf("start-up run %d: no window within 30 s\n", run + 1);
            // A run without a window adds no value, so the n printed can be lower than the number
            // of runs asked for.
            continue;
        }
        times.push_back(Ms(shown - start));
    }
    if (!times.empty()) {
        PrintStats("process start -> main window with page 1", times);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, which max lifts to 1, as it does negative
    // counts.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path work =
        fs::temp_directory_path() / ("velloran-bench-windows-" + std::to_string(::getpid()));
    fs::create_directories(work);
    const fs::path one = work / "a4-1.pdf";
    const fs::path twenty = work / "a4-20.pdf";
    WriteA4Pdf(one, 1);
    WriteA4Pdf(twenty, 20);
    // The program is looked up relative to this executable: from /build/bench/x it is
    // /build/bin/Velloran.GUI.
    const fs::path self = fs::canonical("/proc/self/exe");
    const fs::path program = self.parent_path().parent_path() / "bin" / "Velloran.GUI";

    StartupFigures(program, one, work, runs);

    // In process, offscreen: page changes through the page window's own button.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plugin in this constructor, so the variable has to be set before it.
    QApplication application(argc, argv);
    Velloran::Gui::App::Initialize(application);
    // Create takes no path, so the document has to be set here first.
    Velloran::Gui::App::InputPath = twenty.string();
    // Read after Qt and the application are set up, so their memory is part of the "before"
    // figure.
    const long rssBefore = StatusKb("VmRSS:");
    const auto createStart = Clock::now();
    Velloran::Gui::MainWindow* window = Velloran::Gui::MainWindow::Create();
    window->show();
    // windowHandle is null until the native window exists, and the expose event only arrives while
    // events are processed.
    while (!window->windowHandle() || !window->windowHandle()->isExposed()) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::printf("%-44s %.0f ms\n", "in process: Create (page 1) + show",
                Ms(Clock::now() - createStart));

    std::vector<double> changes;
    // Page 1 is already showing, so 20 pages give 19 changes.
    for (int page = 2; page <= 20; ++page) {
        const auto start = Clock::now();
        window->btnNextPage()->click();
        // The wait ends the first time IsBusy is false, so the figure relies on the click having
        // made the window busy by the time click() returns.
        while (window->IsBusy()) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        changes.push_back(Ms(Clock::now() - start));
    }
    PrintStats("page change (click -> page shown), A4 300 dpi", changes);
    // VmHWM is the peak of the whole process since it started, Qt's start-up included. The
    // division drops fractions of a MB, and a missing field (-1) prints as 0.
    std::printf("%-44s %ld MB (RSS before the window %ld MB, now %ld MB)\n",
                "peak RSS after 20 pages", StatusKb("VmHWM:") / 1024, rssBefore / 1024,
                StatusKb("VmRSS:") / 1024);
    // Widgets have to be destroyed before the QApplication, which lives until main returns.
    delete window;
    fs::remove_all(work);
    return 0;
}
