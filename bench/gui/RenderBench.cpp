// Render time and peak memory of one A4 page at 300 dpi: the signing application's
// renderer next to the PNG round trip it replaces and to pdftoppm and gs on the same page.
//
//   velloran_bench_gui_render [repetitions]
//
// Every measurement runs in a fresh child process, so peak RSS belongs to that one
// measurement; Ghostscript, which ImageMagick starts, is reported as the child's child.
// For pdftoppm and gs the first RSS column is only the measuring process itself.
#include <Magick++.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Velloran.GUI/MagickSetup.h"
#include "Velloran.GUI/Utilities.h"
#include "common/Process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The result of one measurement. Both memory figures are peaks in kilobytes, the unit Linux uses
// for ru_maxrss, and a negative Seconds marks a failed measurement.
struct Figures {
    double Seconds = 0;
    long SelfRssKb = 0;
    // The peak of the largest descendant that was waited for, not a sum over all of them.
    long ChildRssKb = 0;
};

// Runs a tool to its end and returns its exit code. A failure is printed but not thrown, so the
// caller has to check the code where it matters.
int Run(const std::vector<std::string>& argv) {
    Velloran::ProcessStartInfo info;
    info.Argv = argv;
    // In child mode standard output carries the line of figures, so the tool's own output must not
    // get mixed into it.
    info.Stdout = Velloran::StdStream::Pipe;
    info.Stderr = Velloran::StdStream::Pipe;
    auto process = Velloran::Process::Start(info);
    const auto result = process.WaitForExit();
    if (result.ExitCode != 0) {
        std::fprintf(stderr, "%s failed (%d): %s\n", argv[0].c_str(), result.ExitCode,
                     result.Stderr.c_str());
    }
    return result.ExitCode;
}

void MakePages(const fs::path& dir) {
    // A text page: 60 lines of 11 pt Times.
    {
        // The inner block closes the stream, and so flushes the file, before Ghostscript reads it
        // below.
        std::ofstream ps(dir / "text.ps");
        ps << "%!PS\n<< /PageSize [595 842] >> setpagedevice\n/Times-Roman findfont 11 scalefont "
              "setfont\n";
        const char* words[] = {"lorem", "ipsum", "dolor",  "sit",   "amet",   "consectetur",
                               "elit",  "sed",   "tempor", "magna", "aliqua", "veniam"};
        unsigned seed = 7;
        for (int y = 800; y > 40; y -= 13) {
            ps << "50 " << y << " moveto (";
            for (int w = 0; w < 14; ++w) {
                // A fixed seed gives the same text on every run. Unsigned overflow wraps by
                // definition, and the upper bits are used because the low bits of such a generator
                // repeat quickly. From seed 7 the first step gives 3429651764; shifted by 16 that
                // is 52332, and 52332 % 12 = 0 picks "lorem".
                seed = seed * 1103515245 + 12345;
                ps << words[(seed >> 16) % 12] << ' ';
            }
            ps << ") show\n";
        }
        ps << "showpage\n";
    }
    // A photo page: a noisy gradient as a full-page JPEG.
    {
        Magick::Image photo(Magick::Geometry(2480, 3508), Magick::Color("white"));
        photo.read("gradient:#3a6ea5-#e8c07d");
        // The "!" forces the exact size regardless of proportions. It has to agree with the Width
        // and Height written into the PostScript below.
        photo.resize(Magick::Geometry("2480x3508!"));
        photo.addNoise(Magick::GaussianNoise);
        photo.quality(85);
        photo.write((dir / "photo.jpg").string());
        std::ofstream ps(dir / "photo.ps");
        // The scale makes the unit square cover the page. PostScript's y axis points up while
        // image rows run downwards, so the matrix flips them: y = 1 at the top gives -3508 + 3508
        // = row 0.
        ps << "%!PS\n<< /PageSize [595 842] >> setpagedevice\n/DeviceRGB setcolorspace\n"
              "595 842 scale\n<< /ImageType 1 /Width 2480 /Height 3508 /BitsPerComponent 8 "
              "/Decode [0 1 0 1 0 1] /ImageMatrix [2480 0 0 -3508 0 3508] /DataSource ("
           << (dir / "photo.jpg").string() << ") (r) file /DCTDecode filter >> image\nshowpage\n";
    }
    for (const char* name : {"text", "photo"}) {
        const std::string ps = (dir / (std::string(name) + ".ps")).string();
        // -dSAFER restricts file access, and photo.ps opens photo.jpg while it runs, so reading
        // from this folder has to be permitted explicitly.
        Run({"/usr/bin/gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER",
             "--permit-file-read=" + dir.string() + "/", "-sDEVICE=pdfwrite",
             "-sOutputFile=" + (dir / (std::string(name) + ".pdf")).string(), ps});
    }
}

// The page through a PNG round trip: composite, PNG out, decode again.
QImage RenderWithPngRoundTrip(const std::string& pdf) {
    // ImageMagick has to be set up before the first Magick object is created.
    Velloran::Gui::MagickSetup::EnsureInitialized();
    Magick::Image page;
    // Must come before read, because the PDF is turned into pixels while it is being read.
    page.density(Magick::Geometry(300, 300));
    page.antiAlias(true);
    page.read(pdf + "[0]");
    Magick::Image canvas(Magick::Geometry(page.columns(), page.rows()), Magick::Color("white"));
    // Laying the page over white removes its transparency.
    canvas.composite(page, 0, 0, Magick::OverCompositeOp);
    Magick::Blob png;
    canvas.magick("PNG");
    canvas.write(&png);
    return QImage::fromData(static_cast<const uchar*>(png.data()), static_cast<int>(png.length()),
                            "PNG");
}

// Child mode: one measurement, figures on standard output.
int Measure(const std::string& mode, const std::string& pdf, const fs::path& work) {
    // The clock starts inside the child, so launching the measuring process isn't counted, while
    // launching pdftoppm or gs is.
    const auto start = Clock::now();
    if (mode == "renderer") {
        const QImage image = Velloran::Gui::Utilities::RenderPdfPageToBitmap(pdf, 1);
        if (image.isNull()) {
            return 1;
        }
    } else if (mode == "pngroundtrip") {
        if (RenderWithPngRoundTrip(pdf).isNull()) {
            return 1;
        }
    } else if (mode == "pdftoppm") {
        if (Run({"/usr/bin/pdftoppm", "-r", "300", "-f", "1", "-l", "1", pdf,
                 (work / "pdftoppm").string()}) != 0) {
            return 1;
        }
    } else if (mode == "gs") {
        if (Run({"/usr/bin/gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-r300", "-sDEVICE=ppmraw",
                 "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-dFirstPage=1", "-dLastPage=1",
                 "-sOutputFile=" + (work / "gs.ppm").string(), pdf}) != 0) {
            return 1;
        }
    } else {
        return 2;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    // Covers only children that have ended and been waited for, which Run does before it returns.
    getrusage(RUSAGE_CHILDREN, &children);
    // MeasureInChild parses this line with sscanf, so the order and number of the fields must stay
    // the same in both places.
    std::printf("%.4f %ld %ld\n", seconds, self.ru_maxrss, children.ru_maxrss);
    return 0;
}

// Starts exe again in its --measure mode and reads the figures back from its standard output. The
// caller chooses exe so that the same mode can run from either copy of the program.
Figures MeasureInChild(const fs::path& exe, const std::string& mode, const fs::path& pdf,
                       const fs::path& work) {
    Velloran::ProcessStartInfo info;
    info.Argv = {exe.string(), "--measure", mode, pdf.string(), work.string()};
    info.Stdout = Velloran::StdStream::Pipe;
    info.Stderr = Velloran::StdStream::Pipe;
    auto process = Velloran::Process::Start(info);
    const auto result = process.WaitForExit();
    Figures figures;
    if (result.ExitCode != 0 || std::sscanf(result.Stdout.c_str(), "%lf %ld %ld", &figures.Seconds,
                                            &figures.SelfRssKb, &figures.ChildRssKb) != 3) {
        std::fprintf(stderr, "measurement %s failed: %s\n", mode.c_str(), result.Stderr.c_str());
        // It also keeps a failed gs median from being used as a divisor in main.
        figures.Seconds = -1;
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    // Both internal modes are handled first, because this program starts itself with these
    // arguments. Without the early returns a child would start the whole benchmark again.
    if (argc == 5 && std::string(argv[1]) == "--measure") {
        return Measure(argv[2], argv[3], argv[4]);
    }
    if (argc == 3 && std::string(argv[1]) == "--make-pages") {
        Magick::InitializeMagick(nullptr);
        MakePages(argv[2]);
        return 0;
    }
    // atoi gives 0 for text that isn't a number, and max raises that to 1; without an argument
    // there are 3 repetitions.
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/velloran-bench-gui-XXXXXX";
    if (!mkdtemp(pattern)) {
        return 1;
    }
    const fs::path work = pattern;
    // The link gives the program's real path, so the children start whatever the working directory
    // or argv[0] is.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // In a child of its own: a child's peak RSS starts from its parent's (posix_spawn
    // shares the parent's memory until exec), so this process stays small.
    if (Run({self.string(), "--make-pages", work.string()}) != 0) {
        return 1;
    }
    // The same program without its ImageMagick delegates beside it: the system's PNG path.
    const fs::path bare = work / "bare" / self.filename();
    fs::create_directories(bare.parent_path());
    // copy_file carries the permissions over as well, so the copy can be executed.
    fs::copy_file(self, bare);

    struct Variant {
        const char* Label;
        fs::path Exe;
        const char* Mode;
    };
    const std::vector<Variant> variants = {
        {"renderer (own delegate: gs -> PPM, direct pixel copy)", self, "renderer"},
        {"renderer, system delegate (gs -> PNG with alpha)", bare, "renderer"},
        {"PNG round trip, system delegate (the steps as written)", bare, "pngroundtrip"},
        {"pdftoppm -r 300 (PPM out)", self, "pdftoppm"},
        {"gs -r300 ppmraw, alpha bits 4", self, "gs"},
    };

    std::printf("A4 page at 300 dpi, median of %d runs, each in a fresh process\n", repetitions);
    std::printf("%-58s %6s %10s %12s %12s\n", "", "page", "seconds", "RSS MB", "child RSS MB");
    for (const char* page : {"text", "photo"}) {
        const fs::path pdf = work / (std::string(page) + ".pdf");
        double gsSeconds = 0;
        // Rows are collected first and printed later, since each is compared with gs, the last
        // variant to be measured.
        std::vector<std::pair<std::string, Figures>> rows;
        for (const Variant& variant : variants) {
            std::vector<Figures> runs;
            for (int i = 0; i < repetitions; ++i) {
                runs.push_back(MeasureInChild(variant.Exe, variant.Mode, pdf, work));
            }
            // Whole records are sorted by time, so the memory figures come from the run with the
            // median time and aren't medians themselves. With 3 runs index 1 is taken, with 4 the
            // upper middle one, index 2.
            std::sort(runs.begin(), runs.end(),
                      [](const Figures& a, const Figures& b) { return a.Seconds < b.Seconds; });
            const Figures median = runs[runs.size() / 2];
            // Mode is a char pointer, so it is wrapped in a string to compare the text and not the
            // address.
            if (std::string(variant.Mode) == "gs") {
                gsSeconds = median.Seconds;
            }
            rows.emplace_back(variant.Label, median);
        }
        for (const auto& [label, figures] : rows) {
            // The ratio is above 1 for a variant slower than gs, and prints as 0.00 when gs has no
            // valid time.
            std::printf("%-58s %6s %10.3f %12.1f %12.1f   %.2f x gs\n", label.c_str(), page,
                        figures.Seconds, figures.SelfRssKb / 1024.0, figures.ChildRssKb / 1024.0,
                        gsSeconds > 0 ? figures.Seconds / gsSeconds : 0.0);
        }
    }
    fs::remove_all(work);
    return 0;
}
