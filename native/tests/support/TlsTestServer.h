#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Process.h"
#include "tests/support/TestSupport.h"

namespace Velloran::Testing {

// One request as the test server received it.
struct RecordedRequest {
    std::string Method;
    std::string Path;                                          // with query
    std::vector<std::pair<std::string, std::string>> Headers;  // in arrival order
    std::string Body;
    // First header of that name (case-insensitive).
    std::optional<std::string> Header(std::string_view name) const;
    size_t HeaderCount(std::string_view name) const;
};

// A fixed answer for one path.
struct RouteResponse {
    int Status = 200;
    std::string Body{};
    std::vector<std::pair<std::string, std::string>> Headers{};
    bool Chunked = false;   // Transfer-Encoding: chunked, no Content-Length
    bool NoLength = false;  // neither: the body ends when the connection closes
    int DelayMs = 0;        // wait before answering
    int BodyDelayMs = 0;    // wait between the headers and the body
};

// Trusts one CA file in this process (SSL_CERT_FILE; SSL_CERT_DIR unset) while alive.
class ScopedTrust {
public:
    explicit ScopedTrust(const std::filesystem::path& caFile)
        : _file("SSL_CERT_FILE", caFile.string()), _dir("SSL_CERT_DIR", std::nullopt) {}

private:
    ScopedEnv _file;
    ScopedEnv _dir;
};

// A real HTTPS server on 127.0.0.1 (native/tests/tls_test_server.py) with a test CA made
// at start in a private folder. Trust it in-process with TrustScope(), or pass TrustEnv()
// to child processes. Stopped and removed on destruction.
class TlsTestServer {
public:
    struct Options {
        // Extra DNS names in the server certificate (e.g. a program's built-in API host).
        std::vector<std::string> Hosts;
        // Also run a CONNECT proxy that tunnels every host to this server.
        bool Proxy = false;
    };

    TlsTestServer();
    explicit TlsTestServer(Options options);
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    int Port() const { return _port; }
    // https://127.0.0.1:<port><path>
    std::string Url(std::string_view path) const;
    // The same paths, served with a certificate of a CA nobody trusts.
    std::string UntrustedUrl(std::string_view path) const;
    // The same paths over plain HTTP: http://127.0.0.1:<plain port><path>.
    std::string PlainUrl(std::string_view path) const;
    // http://127.0.0.1:<proxy port>, when Options::Proxy.
    std::string ProxyUrl() const;

    // The test CA (PEM) and its key, e.g. to issue further certificates in a test.
    std::filesystem::path CaFile() const { return _folder.Path() / "ca.pem"; }
    std::filesystem::path CaKeyFile() const { return _folder.Path() / "ca.key"; }
    // The server's private folder (certificates, requests.jsonl, routes.json, files/).
    const std::filesystem::path& Folder() const { return _folder.Path(); }
    // Files served under /files/<name>.
    std::filesystem::path FilesDir() const { return _folder.Path() / "files"; }

    // Trusts the test CA in this process: `auto trust = server.TrustScope();`
    ScopedTrust TrustScope() const { return ScopedTrust(CaFile()); }
    // "SSL_CERT_FILE=..." (and with the proxy "https_proxy=..."), for RunProcess's extraEnv.
    std::vector<std::string> TrustEnv() const;

    // Answers `path` (without query) with `response` from now on.
    void SetRoute(std::string_view path, const RouteResponse& response);
    // Every request so far, oldest first.
    std::vector<RecordedRequest> Requests() const;
    // Waits up to timeoutSeconds for at least `count` requests.
    std::vector<RecordedRequest> WaitForRequests(size_t count, double timeoutSeconds = 10) const;

private:
    TempDir _folder{"tls"};
    std::optional<Process> _process;
    int _port = 0;
    int _untrustedPort = 0;
    int _plainPort = 0;
    int _proxyPort = 0;
    std::string _routesJson = "{}";
};

}  // namespace Velloran::Testing
