/*
 * Runs the exported GET, POST, HEAD and download calls against a live local HTTPS server, then
 * compares status, buffer or file with what the server sent and logged. Tests on the fixture each
 * get a fresh server whose CA is trusted through the environment, so their request log starts
 * empty. Failure shows in two ways: GET and POST write status 0 and a zeroed buffer, while HEAD
 * and download return a nonzero code and leave the caller's status alone. Outputs are therefore
 * often preset to values such as -5 or 'X', which reveal both a write and the lack of one.
 */
#include "native/LibCURLHelper.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "native/tests/support/TlsTestServer.h"

using Velloran::Testing::ReadFile;
using Velloran::Testing::RouteResponse;
using Velloran::Testing::TempDir;
using Velloran::Testing::TlsTestServer;
using Velloran::Testing::WriteFile;

namespace {

// A loopback port with nobody listening.
int UnusedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Zero initialisation leaves the port at 0, which asks the kernel to pick a free one when the
    // socket is bound.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    // Reads back the port the kernel chose; without this call the struct would still hold 0.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Must produce the same text as the server's /bytes/<n> route: the alphabet repeated, so n = 28
// gives a to z followed by "ab".
std::string Pattern(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i)
        text += static_cast<char>('a' + i % 26);
    return text;
}

// The status starts at -99 so that a call which never writes it cannot be mistaken for one that
// reports 0 for failure.
struct GetResult {
    std::vector<char> Buffer;
    int32_t Status = -99;
};

// Fills the buffer with 'X' before the call, so any byte the helper neither copies nor zeroes
// stays visible to AllZero. Without headers it passes a null array with count 0.
GetResult Get(const std::string& url, int32_t bufferSize,
              const std::vector<const char*>& headers = {}) {
    GetResult result;
    result.Buffer.assign(static_cast<size_t>(bufferSize), 'X');
    LibCURLHelper_GET(url.c_str(), headers.empty() ? nullptr : headers.data(),
                      static_cast<int32_t>(headers.size()), result.Buffer.data(), bufferSize,
                      &result.Status);
    return result;
}

// An empty range counts as zero, so from == bytes.size() returns true.
bool AllZero(const std::vector<char>& bytes, size_t from = 0) {
    for (size_t i = from; i < bytes.size(); ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

class LibCURLHelperTest : public ::testing::Test {
protected:
    TlsTestServer _server;
    // Declared after the server because its initialiser needs the server's CA file; members are
    // built in declaration order and destroyed in reverse, so trust ends before the server stops.
    Velloran::Testing::ScopedTrust _trust = _server.TrustScope();
};

TEST_F(LibCURLHelperTest, GetFillsTheBufferUpToSizeLessOneAndZeroesTheRest) {
    struct Case {
        size_t BodyLength;
        int32_t BufferSize;
        size_t Expected;
    };
    // The last buffer byte is kept for a terminating zero: 99 bytes fit whole into 100, 100 bytes
    // lose their last one, and a buffer of 1 holds only the terminator, though the status is still
    // 200.
    for (const Case& c :
         {Case{99, 100, 99}, Case{100, 100, 99}, Case{0, 16, 0}, Case{5, 1, 0}, Case{5, 64, 5}}) {
        SCOPED_TRACE(std::to_string(c.BodyLength) + " bytes into " + std::to_string(c.BufferSize));
        const auto result =
            Get(_server.Url("/bytes/" + std::to_string(c.BodyLength)), c.BufferSize);
        EXPECT_EQ(result.Status, 200);
        EXPECT_EQ(std::string(result.Buffer.data(), c.Expected), Pattern(c.Expected));
        // Starts at the first byte after the body, so it covers both the terminator and the rest
        // of the 'X' fill.
        EXPECT_TRUE(AllZero(result.Buffer, c.Expected));
    }
}

TEST_F(LibCURLHelperTest, GetCopiesBodiesWithNulBytesWhole) {
    const auto result = Get(_server.Url("/nul"), 64);
    EXPECT_EQ(result.Status, 200);
    // The length 12 is explicit on both sides (6 + 1 + 5 bytes), because a plain C string
    // comparison would stop at the NUL and miss "after".
    EXPECT_EQ(std::string(result.Buffer.data(), 12), std::string("before\0after", 12));
    EXPECT_STREQ(result.Buffer.data(), "before");
}

TEST_F(LibCURLHelperTest, GetReturnsErrorPagesWithTheirStatus) {
    const auto result = Get(_server.Url("/status/500"), 64);
    EXPECT_EQ(result.Status, 500);
    EXPECT_STREQ(result.Buffer.data(), "status 500");
}

TEST_F(LibCURLHelperTest, GetDoesNotFollowRedirects) {
    const auto result = Get(_server.Url("/redirect/301?to=/bytes/10"), 64);
    EXPECT_EQ(result.Status, 301);
    EXPECT_STREQ(result.Buffer.data(), "moved");
    // A followed redirect would have left a second entry in the log.
    EXPECT_EQ(_server.Requests().size(), 1u);
}

TEST_F(LibCURLHelperTest, GetWithoutHeaderLinesSendsOnlyLibcurlDefaults) {
    // A negative count must not read the array at all.
    const char* garbage = reinterpret_cast<const char*>(1);
    std::vector<char> buffer(16);
    int32_t status = 0;
    // The array's only element is an invalid address, so treating it as a header string would most
    // likely crash the test instead of failing quietly.
    LibCURLHelper_GET(_server.Url("/empty").c_str(), &garbage, -1, buffer.data(), 16, &status);
    EXPECT_EQ(status, 200);
    const auto get = Get(_server.Url("/empty"), 16);
    EXPECT_EQ(get.Status, 200);

    // Covers both requests above, the one with the negative count and the one with a null array.
    for (const auto& request : _server.Requests()) {
        EXPECT_EQ(request.Method, "GET");
        EXPECT_FALSE(request.Header("User-Agent").has_value());
        EXPECT_FALSE(request.Header("Accept-Encoding").has_value());
        EXPECT_TRUE(request.Header("Host").has_value());
    }
}

TEST_F(LibCURLHelperTest, PostWithEmptyBodySendsLengthZeroAsAFormPost) {
    // The 'X' fill matters here because the reply is empty: only the helper's own zeroing can make
    // the buffer pass AllZero.
    std::vector<char> buffer(64, 'X');
    int32_t status = -1;
    LibCURLHelper_POST(_server.Url("/empty").c_str(), "", nullptr, 0, buffer.data(), 64, &status);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(AllZero(buffer));

    const auto requests = _server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, "POST");
    EXPECT_EQ(requests[0].Header("Content-Length"), "0");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].Body, "");
}

TEST_F(LibCURLHelperTest, PostHeaderLinesReplaceContentTypeAndAddTheirOwn) {
    // Holds a non-ASCII letter that takes several bytes in UTF-8, so the Content-Length check
    // below only passes when bytes are counted, not characters.
    const std::string body = "{\"Message\":\"Lỗi\"}";
    const std::vector<const char*> headers = {"Content-Type: application/json", "x-api-key: K1"};
    _server.SetRoute("/api", RouteResponse{.Status = 201, .Body = "created"});
    std::vector<char> buffer(64);
    int32_t status = 0;
    LibCURLHelper_POST(_server.Url("/api").c_str(), body.c_str(), headers.data(), 2, buffer.data(),
                       64, &status);
    EXPECT_EQ(status, 201);
    EXPECT_STREQ(buffer.data(), "created");

    const auto requests = _server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Body, body);
    // Header() returns just the first match, so the count is needed to prove that the caller's
    // line replaced the default Content-Type instead of being sent beside it.
    EXPECT_EQ(requests[0].HeaderCount("Content-Type"), 1u);
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].Header("x-api-key"), "K1");
    EXPECT_EQ(requests[0].Header("Content-Length"), std::to_string(body.size()));
}

TEST_F(LibCURLHelperTest, HeadReportsContentLengthOrMinusOneWhenChunked) {
    int32_t status = 0;
    int64_t length = 0;
    EXPECT_EQ(LibCURLHelper_HEAD(_server.Url("/bytes/1234").c_str(), nullptr, 0, &status, &length),
              0);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(length, 1234);

    // Both outputs are reset so that values left by the first call cannot satisfy the checks on
    // the second.
    status = 0;
    length = 0;
    EXPECT_EQ(LibCURLHelper_HEAD(_server.Url("/chunked/50").c_str(), nullptr, 0, &status, &length),
              0);
    EXPECT_EQ(status, 200);
    // A chunked reply carries no Content-Length, and -1 keeps that apart from a real length of 0.
    EXPECT_EQ(length, -1);

    for (const auto& request : _server.Requests())
        EXPECT_EQ(request.Method, "HEAD");
}

TEST_F(LibCURLHelperTest, HeadOfARedirectReportsTheRedirect) {
    int32_t status = 0;
    int64_t length = 0;
    EXPECT_EQ(LibCURLHelper_HEAD(_server.Url("/redirect/302?to=/bytes/9").c_str(), nullptr, 0,
                                 &status, &length),
              0);
    EXPECT_EQ(status, 302);
    EXPECT_EQ(_server.Requests().size(), 1u);
}

TEST_F(LibCURLHelperTest, DownloadTruncatesAnExistingFileAndStoresTheBody) {
    TempDir folder;
    const auto path = folder / "Tải xuống ñ.bin";  // non-ASCII path
    // Longer than the new body on purpose: without truncation the five new bytes would be followed
    // by the old tail, giving "abcdeder and much longer content".
    WriteFile(path, "an older and much longer content");
    int32_t status = 0;
    EXPECT_EQ(LibCURLHelper_DownloadFile(_server.Url("/bytes/5").c_str(), path.c_str(), nullptr, 0,
                                         &status),
              0);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(ReadFile(path), "abcde");

    // An HTTP error is still a completed transfer: the call returns 0, the error page replaces the
    // file, and only the status tells the caller about the 404.
    EXPECT_EQ(LibCURLHelper_DownloadFile(_server.Url("/status/404").c_str(), path.c_str(), nullptr,
                                         0, &status),
              0);
    EXPECT_EQ(status, 404);
    EXPECT_EQ(ReadFile(path), "status 404");
}

TEST_F(LibCURLHelperTest, DownloadIntoAMissingFolderFailsWithTwoAndSendsNothing) {
    TempDir folder;
    // The local file is opened before anything is sent, so a missing folder ends the call with the
    // status untouched and an empty request log.
    int32_t status = -5;
    EXPECT_EQ(
        LibCURLHelper_DownloadFile(_server.Url("/bytes/5").c_str(),
                                   (folder / "missing" / "file.bin").c_str(), nullptr, 0, &status),
        2);
    EXPECT_EQ(status, -5);
    EXPECT_TRUE(_server.Requests().empty());
}

TEST_F(LibCURLHelperTest, FailedDownloadLeavesTheTruncatedFile) {
    TempDir folder;
    const auto path = folder / "file.bin";
    WriteFile(path, "old");
    int32_t status = -5;
    const std::string url = "https://127.0.0.1:" + std::to_string(UnusedPort()) + "/x";
    // The old content is lost even though no connection was made, because the file is truncated
    // before the transfer starts. Callers can't rely on the previous file surviving a failed
    // download.
    EXPECT_EQ(LibCURLHelper_DownloadFile(url.c_str(), path.c_str(), nullptr, 0, &status), 7);
    EXPECT_EQ(status, -5);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(ReadFile(path), "");
}

TEST_F(LibCURLHelperTest, AnUntrustedCertificateIsRefusedByEveryExport) {
    const auto get = Get(_server.UntrustedUrl("/bytes/5"), 32);
    EXPECT_EQ(get.Status, 0);
    EXPECT_TRUE(AllZero(get.Buffer));

    std::vector<char> buffer(32, 'X');
    int32_t status = -5;
    LibCURLHelper_POST(_server.UntrustedUrl("/echo").c_str(), "x", nullptr, 0, buffer.data(), 32,
                       &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(AllZero(buffer));

    // POST has just written 0, so the marker is set again before checking that HEAD leaves the
    // status alone.
    status = -5;
    int64_t length = 0;
    EXPECT_EQ(
        LibCURLHelper_HEAD(_server.UntrustedUrl("/bytes/5").c_str(), nullptr, 0, &status, &length),
        60);  // CURLE_PEER_FAILED_VERIFICATION
    EXPECT_EQ(status, -5);
    // Unlike the status, the length is written on failure too, with the same -1 that stands for an
    // unknown length.
    EXPECT_EQ(length, -1);

    TempDir folder;
    EXPECT_EQ(LibCURLHelper_DownloadFile(_server.UntrustedUrl("/bytes/5").c_str(),
                                         (folder / "f").c_str(), nullptr, 0, &status),
              60);
    EXPECT_EQ(status, -5);
}

TEST(LibCURLHelperTrust, TheTestCaIsTrustedOnlyThroughSslCertFile) {
    TlsTestServer server;
    // Clears settings inherited from the shell running the tests, which could otherwise decide the
    // outcome of the first request.
    Velloran::Testing::ScopedEnv noFile("SSL_CERT_FILE", std::nullopt);
    Velloran::Testing::ScopedEnv noDir("SSL_CERT_DIR", std::nullopt);
    EXPECT_EQ(Get(server.Url("/bytes/3"), 8).Status, 0);
    // The same process fails first and succeeds after this line, so the trust variables have to
    // take effect per call and not be read once and kept.
    auto trust = server.TrustScope();
    EXPECT_EQ(Get(server.Url("/bytes/3"), 8).Status, 200);
}

TEST(LibCURLHelperTrust, SslCertDirIsHonoured) {
    TlsTestServer server;
    TempDir certs;
    // OpenSSL looks certificates up by subject-hash file names.
    std::filesystem::copy_file(server.CaFile(), certs / "test-ca.pem");
    // Creates the hash-named entries; the copied test-ca.pem alone would not be found by a
    // directory lookup.
    ASSERT_EQ(Velloran::Testing::RunProcess({"/usr/bin/openssl", "rehash", certs.Path().string()})
                  .ExitCode,
              0);
    // With the file variable unset, the directory is the only place the test CA can come from.
    Velloran::Testing::ScopedEnv noFile("SSL_CERT_FILE", std::nullopt);
    Velloran::Testing::ScopedEnv dir("SSL_CERT_DIR", certs.Path().string());
    EXPECT_EQ(Get(server.Url("/bytes/3"), 8).Status, 200);
}

TEST_F(LibCURLHelperTest, AnUnreachablePortGivesStatusZero) {
    const std::string url = "https://127.0.0.1:" + std::to_string(UnusedPort()) + "/bytes/5";
    const auto get = Get(url, 32);
    EXPECT_EQ(get.Status, 0);
    EXPECT_TRUE(AllZero(get.Buffer));

    int32_t status = -5;
    int64_t length = 0;
    EXPECT_EQ(LibCURLHelper_HEAD(url.c_str(), nullptr, 0, &status, &length), 7);
    EXPECT_EQ(status, -5);
    EXPECT_EQ(length, -1);
}

TEST_F(LibCURLHelperTest, OnlyHttpAndHttpsUrlsAreFetched) {
    TempDir folder;
    // The file really exists, so status 0 comes from the refused scheme and not from a missing
    // path.
    WriteFile(folder / "secret.txt", "local file");
    const auto result = Get("file://" + (folder / "secret.txt").string(), 32);
    EXPECT_EQ(result.Status, 0);
    EXPECT_TRUE(AllZero(result.Buffer));
}

TEST_F(LibCURLHelperTest, CallsFromSeveralThreadsAtOnceAreIndependent) {
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes its own elements and the vectors never
    // reallocate; no lock is needed.
    std::vector<int32_t> statuses(8, 0);
    std::vector<std::string> bodies(8);
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value because the loop changes it while the threads run. Each
        // thread asks for a different length, 100 to 107 bytes, so a mixed-up reply would show.
        threads.emplace_back([&, i] {
            const auto result = Get(_server.Url("/bytes/" + std::to_string(100 + i)), 256);
            statuses[i] = result.Status;
            bodies[i] = result.Buffer.data();
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(statuses[i], 200);
        EXPECT_EQ(bodies[i], Pattern(100 + i));
    }
}

TEST(LibCURLHelperLibrary, ExportsTheFourFunctionsByNameAndHidesTheRest) {
    // RTLD_NOW resolves the library's undefined symbols at load, so a missing dependency fails
    // here and not at a later call.
    void* library =
        dlopen((Velloran::Testing::BinDir() / "libVelloranNative.so").c_str(), RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : {"LibCURLHelper_GET", "LibCURLHelper_POST", "LibCURLHelper_HEAD",
                             "LibCURLHelper_DownloadFile"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    // dlsym finds only symbols in the dynamic table, so a null result for this mangled C++ name
    // shows that the internals stay hidden.
    EXPECT_EQ(dlsym(library, "_ZN8Velloran9CurlTrust21ApplyEnvironmentTrustEPv"), nullptr);
    dlclose(library);
}

}  // namespace
