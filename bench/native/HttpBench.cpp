// Cost of one request through the native exports and the HTTP client against a loopback
// TLS server (each call makes a new connection and handshake), bulk transfer rates, and
// one whole crash-reporter run.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/Utils.h"
#include "native/HttpClient.h"
#include "native/LibCURLHelper.h"
#include "native/tests/support/TlsTestServer.h"

using namespace Velloran;
using namespace Velloran::Testing;
using Clock = std::chrono::steady_clock;

namespace {

// Returns the mean over all runs, so a slow first call raises the figure a little instead of being
// dropped. The clock is steady, so a change of the system time cannot bend it. runs is the divisor
// and has to be above zero.
double MillisecondsPerRun(int runs, const std::function<void()>& run) {
    const auto start = Clock::now();
    for (int i = 0; i < runs; ++i)
        run();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs;
}

// Linux gives ru_maxrss in KiB, as a high-water mark: it does not fall when memory is freed.
long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main() {
    // The last argument 0 keeps a value the caller has already set.
    setenv("VELLORAN_SOURCE_DIR", VELLORAN_SOURCE_DIR_DEFAULT, 0);
    // Keeps loopback requests away from a proxy configured in the caller's environment, which
    // would otherwise be measured too.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    InitHermeticEnvironment();
    {
        TlsTestServer server;
        // Held in a variable so that it lasts to the end of the block, past the last request; a
        // discarded temporary would be gone at once.
        auto trust = server.TrustScope();
        const std::string small = server.Url("/bytes/1024");

        std::vector<char> buffer(5 * 1024 * 1024);
        int32_t status = 0;
        const double nativeGet = MillisecondsPerRun(40, [&] {
            LibCURLHelper_GET(small.c_str(), nullptr, 0, buffer.data(),
                              static_cast<int32_t>(buffer.size()), &status);
        });
        std::printf("LibCURLHelper_GET 1 KiB:        %7.2f ms per call (status %d)\n", nativeGet,
                    status);

        HttpClient client;
        const double clientGet = MillisecondsPerRun(40, [&] { client.Get(small); });
        std::printf("HttpClient::Get 1 KiB:          %7.2f ms per call\n", clientGet);

        // The URL and the 8 KiB body are built inside the timed call, so their small cost is in
        // the figure.
        const double clientPost = MillisecondsPerRun(40, [&] {
            client.Post(server.Url("/empty"), std::string(8 * 1024, 'x'), "application/json");
        });
        std::printf("HttpClient::Post 8 KiB:         %7.2f ms per call\n", clientPost);

        // One byte less than the buffer: 5,242,879 against 5,242,880.
        const std::string big(5 * 1024 * 1024 - 1, 'b');
        WriteFile(server.FilesDir() / "big.bin", big);
        const std::string bigUrl = server.Url("/files/big.bin");
        const double nativeBig = MillisecondsPerRun(5, [&] {
            LibCURLHelper_GET(bigUrl.c_str(), nullptr, 0, buffer.data(),
                              static_cast<int32_t>(buffer.size()), &status);
        });
        std::printf("LibCURLHelper_GET 5 MiB:        %7.2f ms per call, %6.1f MiB/s\n", nativeBig,
                    5.0 / (nativeBig / 1000.0));

        const std::string installer(32 * 1024 * 1024, 'i');
        WriteFile(server.FilesDir() / "installer.run", installer);
        TempDir folder;
        // Both download clients write to this path, so after the first run the target already
        // exists.
        const std::string target = (folder / "installer.run").string();
        const std::string installerUrl = server.Url("/files/installer.run");
        const double nativeDownload = MillisecondsPerRun(3, [&] {
            LibCURLHelper_DownloadFile(installerUrl.c_str(), target.c_str(), nullptr, 0, &status);
        });
        std::printf("LibCURLHelper_DownloadFile 32 MiB: %7.1f ms, %6.1f MiB/s\n", nativeDownload,
                    32.0 / (nativeDownload / 1000.0));
        const double clientDownload =
            MillisecondsPerRun(3, [&] { client.DownloadToFile(installerUrl, target); });
        std::printf("HttpClient::DownloadToFile 32 MiB: %7.1f ms, %6.1f MiB/s\n", clientDownload,
                    32.0 / (clientDownload / 1000.0));
        // The receive buffer and the 5 MiB and 32 MiB strings are still alive here and count
        // towards this peak.
        std::printf("peak RSS of the benchmark:      %ld KiB\n", PeakRssKiB());
    }

    const std::string handler = VELLORAN_CRASH_HANDLER_PATH;
    if (!handler.empty()) {
        TlsTestServer server({.Hosts = {VELLORAN_CRASH_API_HOST_DEFAULT}, .Proxy = true});
        const auto env = server.TrustEnv();
        // Encoded once, outside the timing.
        const std::string argument = Utils::ToHexBase64("benchmark crash");
        const double run = MillisecondsPerRun(10, [&] {
            RunProcess({handler, argument}, {}, 30, env);
        });
        std::printf("Velloran.CrashHandler run:      %7.2f ms per report (via proxy)\n", run);
    }
    CleanupHermeticEnvironment();
    return 0;
}
