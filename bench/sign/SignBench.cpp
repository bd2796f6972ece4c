// What the sign listener itself costs around the signing application: a request answered by
// an application that ends at once (start, wait, reply), and the capture of a large output.
// Runs in a private temporary folder (exchange folder and program folder of its own).
//   velloran_bench_sign [REQUESTS] [OUTPUT_MEGABYTES]     (defaults 200 and 64)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Listeners/SignListener.h"
#include "common/Utils.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Velloran::Daemon::Message;
using Velloran::Daemon::MessageAction;
using Velloran::Daemon::SignListener;

namespace {

// The temporary stream is destroyed at the end of its statement, so the script is flushed and
// closed before it is made executable; Linux refuses to execute a file still open for writing.
// Calling it again for the same path replaces the script.
void WriteExecutable(const fs::path& path, const std::string& script) {
    std::ofstream(path) << script;
    fs::permissions(path, fs::perms::owner_all);
}

// The file name must match the PDF that main puts into the exchange folder.
Message SignRequest() {
    Message request;
    request._action = static_cast<int32_t>(MessageAction::Sign);
    request.Data = R"({"pdfFileName":"BENCHBENCHBENCH0_.pdf"})";
    return request;
}

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 200;
    const long megabytes = argc > 2 ? std::atol(argv[2]) : 64;

    std::string root = (fs::temp_directory_path() / "velloran-bench-sign-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so root holds the real folder name from here
    // on.
    if (!::mkdtemp(root.data()))
        return 1;
    ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (fs::path(root) / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (fs::path(root) / "data").c_str(), 1);
    // Runs after the environment is set, so that the exchange folder is made under the private
    // root rather than in the user's own.
    Velloran::Utils::PrepareTempDir();
    std::ofstream(Velloran::Utils::GetTempDir() / "BENCHBENCHBENCH0_.pdf") << "%PDF-1.7\n";
    const fs::path program = fs::path(root) / "program";
    fs::create_directory(program);
    SignListener listener(program);

    // The script does nothing, which leaves the listener's own work plus the start of /bin/sh as
    // the measured time.
    WriteExecutable(program / "Velloran.GUI", "#!/bin/sh\nexit 0\n");
    std::vector<double> times;
    for (int i = 0; i < requests; ++i) {
        const auto start = Clock::now();
        // The call gives back the finished reply itself, so the clock around it covers the whole
        // request.
        listener.ProcessAsync(SignRequest(), {});
        times.push_back(Milliseconds(Clock::now() - start));
    }
    // Sorting lets the figures be read by position: of 200 times, index 100 serves as the median
    // and index 190 as the 95th percentile.
    std::sort(times.begin(), times.end());
    std::printf(
        "sign request, application ends at once (/bin/sh): %d requests, "
        "median %.2f ms, p95 %.2f ms, max %.2f ms\n",
        requests, times[times.size() / 2], times[times.size() * 95 / 100], times.back());

    // Text lines, as the application's failure texts are.
    WriteExecutable(program / "Velloran.GUI",
                    "#!/bin/sh\nyes 'at Velloran::Gui::Frame()' | head -c " +
                        std::to_string(megabytes << 20) + "\n");
    // The listener is the same one as before; only the script behind the program's name has
    // changed. The shift by 20 turns MiB into bytes, so 64 makes head stop after 67108864 bytes.
    const auto start = Clock::now();
    const Message reply = listener.ProcessAsync(SignRequest(), {});
    const double ms = Milliseconds(Clock::now() - start);
    const std::string output(static_cast<std::size_t>(megabytes << 20), 'x');
    const auto encodeStart = Clock::now();
    // Encodes a text of the same size separately to estimate the JSON share of the request. It is
    // only an estimate: this text is one run of x, while the script's output has line breaks that
    // JSON must escape.
    const std::string data = SignListener::ReplyData(0, output);
    const double encodeMs = Milliseconds(Clock::now() - encodeStart);
    // The rate divides the requested output by the whole request time: 64 MiB in 500 ms prints as
    // 128 MiB/s. The reply's size is that of its JSON text, so it can exceed the output's.
    std::printf(
        "output of %ld MiB: whole request %.0f ms (%.0f MiB/s), of which the reply's "
        "JSON about %.0f ms; reply %.0f MiB\n",
        megabytes, ms, megabytes / (ms / 1000), encodeMs, reply.Data->size() / 1048576.0);

    fs::remove_all(root);
    return 0;
}
