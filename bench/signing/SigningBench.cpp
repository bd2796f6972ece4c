// Signing time and peak memory on 1, 50 and 200 MB PDFs, next to podofosign,
// pdfsig -add-signature and the floor (cp + openssl dgst -sha256), each in its own process;
// and what our update appends, also to the same PDF rewritten with object streams.
//
//   signing_bench [sizes in MB...]     default: 1 50 200
// Exits with 1 when our signer fails on one of them, after printing why.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "LargePdf.h"
#include "signing/Services/PdfSignerService.h"
#include "signing/Services/UsbTokenService.h"
#include "signing/tests/fixtures/SigningFixture.h"
#include "tests/support/TestSupport.h"

// POSIX leaves this declaration to the program. Passing it to posix_spawnp gives the children the
// variables that RunBench sets.
extern char** environ;
namespace fs = std::filesystem;
using namespace Velloran::Sign;

namespace {

// The result of one child process. The values of -1 remain when the child could not be started,
// and since -1 is not 0, Print marks such a row as failed.
struct Measure {
    double Seconds = -1;
    long PeakRssKb = -1;
    int ExitCode = -1;
};

// The child's standard error goes to errorPath.
Measure RunMeasured(const std::vector<std::string>& argv,
                    const std::string& errorPath = "/dev/null") {
    // The pointers refer to the strings in argv, which outlive the call. posix_spawnp wants
    // non-const pointers and a null pointer as the end mark.
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Truncating means the file holds only the messages of the latest run that used it.
    posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Measure m;
    // posix_spawnp searches PATH and returns an error number instead of setting errno. A tool that
    // cannot be started thus becomes a failed row and the benchmark goes on.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return m;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage {};
    // wait4 reports the usage of this one child. getrusage with RUSAGE_CHILDREN would give the
    // largest peak among all children so far, and a big early run would hide the later ones.
    wait4(pid, &status, 0, &usage);
    m.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Linux counts ru_maxrss in KiB, which is why Print divides by 1024 to get MB.
    m.PeakRssKb = usage.ru_maxrss;
    // Death by a signal is mapped as shells do it: signal 9 becomes 137, so it can never look like
    // success.
    m.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m;
}

// Child mode: sign one file with the library, as the application does. A failure reaches
// main, which prints it and exits with 1.
int SignOnce(const std::string& db, const std::string& thumbprint, const std::string& in,
             const std::string& out) {
    Services::UsbTokenService store(db);
    auto cert = store.GetCertificateByThumbprint(thumbprint);
    if (!cert) {
        std::cerr << "No certificate with the thumbprint " << thumbprint << "\n";
        // Differs from the 1 that main returns for an exception, so the printed exit code tells
        // the two failures apart.
        return 2;
    }
    Models::SignParams request;
    request.InputPath = in;
    request.OutputPath = out;
    request.X = 200;
    request.Y = 200;
    request.Width = 600;
    request.Height = 200;
    Services::PdfSignerService signer;
    signer.SignPdf(request, *cert, {});
    return 0;
}

// The last figure is peak memory over file size: 300 MB for a 200 MB file prints as 1.50x.
void Print(const std::string& tool, double mb, const Measure& m) {
    std::printf("%-22s %8.0f MB %9.3f s %9.1f MB RSS  %5.2fx file%s\n", tool.c_str(), mb, m.Seconds,
                m.PeakRssKb / 1024.0, m.PeakRssKb / 1024.0 / mb,
                m.ExitCode == 0 ? "" : "  (failed)");
}

// Runs our signer on `in` in a child of its own and prints its row; on failure also why.
bool RunVelloran(const std::string& tool, double mb, const std::vector<std::string>& argv,
                 const fs::path& errorPath) {
    const Measure m = RunMeasured(argv, errorPath.string());
    Print(tool, mb, m);
    if (m.ExitCode == 0) {
        return true;
    }
    // Read only after the child has ended, when its standard error is complete.
    std::ifstream file(errorPath);
    std::stringstream why;
    why << file.rdbuf();
    std::fprintf(stderr, "%s failed (exit %d): %s", tool.c_str(), m.ExitCode,
                 why.str().empty() ? "no message\n" : why.str().c_str());
    return false;
}

// What the incremental update added to the input.
void PrintAppended(const fs::path& in, const fs::path& out) {
    std::error_code ec;
    const auto before = fs::file_size(in, ec);
    const auto after = fs::file_size(out, ec);
    // Also covers a missing input: file_size then returns the largest possible value, and although
    // the second call may clear ec, after cannot reach it. The same test keeps the unsigned
    // subtraction from wrapping.
    if (!ec && after >= before) {
        std::printf("%-22s %11s %9.1f KB appended\n", "", "",
                    static_cast<double>(after - before) / 1024.0);
    }
}

// Prepares the keys and databases once, then runs every tool on a fresh PDF of each size. Only
// failures of our own signer change the exit code; the other tools just get a row marked as
// failed.
int RunBench(int argc, char** argv) {
    // A value already set by the caller is kept. It has to be in place before the fixture is
    // created.
    if (std::getenv("VELLORAN_SOURCE_DIR") == nullptr) {
        setenv("VELLORAN_SOURCE_DIR", VELLORAN_SOURCE_DIR_DEFAULT, 1);
    }
    std::vector<double> sizes;
    for (int i = 1; i < argc; ++i) {
        sizes.push_back(std::atof(argv[i]));
    }
    if (sizes.empty()) {
        sizes = {1, 50, 200};
    }
    // A writable array, because mkdtemp puts the final name into it.
    char pattern[] = "/tmp/velloran-signing-bench-XXXXXX";
    const fs::path work = mkdtemp(pattern);
    const fs::path fixtureDir = work / "fixture";
    Testing::SigningFixture::Create(fixtureDir);
    Testing::SigningFixture fixture(fixtureDir);
    // Set in this process so that the signing children inherit it.
    setenv("SOFTHSM2_CONF", fixture.SoftHsmConf().c_str(), 1);
    // The path of the running binary, whatever argv[0] or the working directory is. The benchmark
    // starts itself again with --sign, so that signing gets a process, and a memory peak, of its
    // own.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string pem = fixture.CertPem("SOFTUSER").string();
    const std::string key = (fixtureDir / "certs" / "SOFTUSER.key").string();

    // pdfsig gets a database of its own without the SoftHSM module (it crashes at exit).
    const fs::path pdfsigDb = work / "pdfsigdb";
    fs::create_directories(pdfsigDb);
    const std::string p12 = (work / "soft.p12").string();
    Velloran::Testing::RunProcess(
        {"certutil", "-N", "-d", "sql:" + pdfsigDb.string(), "--empty-password"});
    // Packs key and certificate into one PKCS#12 file, the form pk12util imports. The name "bench"
    // given here is the nickname pdfsig is later told to use.
    Velloran::Testing::RunProcess({"openssl", "pkcs12", "-export", "-inkey", key, "-in", pem,
                                   "-name", "bench", "-passout", "pass:bench", "-out", p12});
    Velloran::Testing::RunProcess(
        {"pk12util", "-i", p12, "-d", "sql:" + pdfsigDb.string(), "-W", "bench"});

    const fs::path errorPath = work / "velloran.err";
    bool signedAll = true;
    std::printf("%-22s %11s %11s %15s\n", "tool", "file", "time", "peak");
    for (double mb : sizes) {
        const fs::path in = work / "in.pdf";
        WriteLargePdf(in, static_cast<std::size_t>(mb * 1024 * 1024));
        // The generator meets the requested size only roughly, so the rows and memory ratios use
        // the real size.
        const double fileMb = static_cast<double>(fs::file_size(in)) / (1024 * 1024);
        const std::string out = (work / "out.pdf").string();
        // Warm the page cache so every tool reads from memory alike.
        RunMeasured({"cat", in.string()});

        if (RunVelloran(
                "velloran", fileMb,
                {self, "--sign", fixture.NssDb(), fixture.Thumbprint("SOFTUSER"), in.string(), out},
                errorPath)) {
            PrintAppended(in, out);
        } else {
            signedAll = false;
        }
        // Each output is removed before the next tool runs, so nobody meets a file left by
        // another. Removing one that a failed tool never wrote is not an error.
        fs::remove(out);
        // The same document with its objects in object streams and a cross-reference stream.
        const fs::path packed = work / "in-objstm.pdf";
        Velloran::Testing::RunProcess(
            {"qpdf", "--object-streams=generate", in.string(), packed.string()}, {}, 600);
        RunMeasured({"cat", packed.string()});
        if (RunVelloran("velloran, obj. streams", fileMb,
                        {self, "--sign", fixture.NssDb(), fixture.Thumbprint("SOFTUSER"),
                         packed.string(), out},
                        errorPath)) {
            PrintAppended(packed, out);
        } else {
            signedAll = false;
        }
        fs::remove(out);
        fs::remove(packed);
        Print(
            "podofosign", fileMb,
            RunMeasured({"podofosign", "-in", in.string(), "-out", out, "-cert", pem, "-pkey", key,
                         "-digest", "SHA256", "-annot-position", "1,10,10,50,20", "-annot-print"}));
        fs::remove(out);
        Print("pdfsig -add-signature", fileMb,
              RunMeasured({"pdfsig", "-nssdir", "sql:" + pdfsigDb.string(), "-nick", "bench",
                           "-digest", "SHA256", "-add-signature", in.string(), out}));
        fs::remove(out);
        // The copy is hashed after it is written, as two children in sequence. Their times
        // therefore add up, while the peak is the larger of the two: 0.1 s and 0.4 s give 0.5 s.
        Measure cp = RunMeasured({"cp", in.string(), out});
        Measure dgst = RunMeasured({"openssl", "dgst", "-sha256", out});
        Measure floor{cp.Seconds + dgst.Seconds, std::max(cp.PeakRssKb, dgst.PeakRssKb),
                      cp.ExitCode | dgst.ExitCode};
        Print("floor cp + sha256", fileMb, floor);
        fs::remove(out);
    }
    fs::remove_all(work);
    return signedAll ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Six arguments are the program name, --sign and the four values for SignOnce. Anything
        // else is read as a list of sizes.
        if (argc == 6 && std::string(argv[1]) == "--sign") {
            return SignOnce(argv[2], argv[3], argv[4], argv[5]);
        }
        return RunBench(argc, argv);
    } catch (const std::exception& e) {
        // In the --sign child this text goes to the error file, from which RunVelloran prints it
        // as the reason.
        std::cerr << "signing_bench: " << e.what() << "\n";
        return 1;
    }
}
