/*
 * Starts a Python HTTPS server as a child process and talks to it only through files in a private
 * folder. The constructor waits for ports.json, then reads the ports from which the URL methods
 * build their addresses. SetRoute publishes the full table of fixed answers in routes.json, and
 * Requests reads back the log in requests.jsonl. Bodies travel as Base64 in both directions, so
 * they may hold bytes that JSON text can't carry.
 */
#include "native/tests/support/TlsTestServer.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace Velloran::Testing {

namespace {

// Changes ASCII letters only, whatever the locale, which is enough for comparing header names.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Collects 6 bits per symbol and emits a byte whenever 8 are ready. For "TQ==", T = 19 and Q = 16
// give 1232 with 12 bits; shifting right by 4 yields 77, 'M', and the 4 spare bits are dropped.
std::string Base64Decode(std::string_view text) {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        const size_t value = alphabet.find(c);
        if (value == std::string_view::npos)
            continue;  // padding
        // Older bits shift out at the top of the 32-bit value; that does no harm, as at most 13
        // pending bits are ever needed.
        buffer = (buffer << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

std::string Base64Encode(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to uint8_t matter where char is signed: a byte of 0x80 or above would
        // otherwise become negative and spoil the neighbouring bits.
        const uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) |
                           (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                           static_cast<uint8_t>(bytes[i + 2]);
        out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63],
                alphabet[n & 63]};
    }
    // One byte is left: 'M' (77) shifted left by 16 gives indexes 19 and 16, hence "TQ==".
    if (i + 1 == bytes.size()) {
        const uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
        out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const uint32_t n =
            (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
        out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
    }
    return out;
}

std::filesystem::path PythonExecutable() {
    for (const char* candidate : {"/usr/bin/python3", "/usr/local/bin/python3"})
        if (access(candidate, X_OK) == 0)
            return candidate;
    throw std::runtime_error("python3 not found");
}

}  // namespace

// Returns a copy of the first match, or nullopt when the header is absent, which differs from a
// header that is present but empty.
std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
    const std::string wanted = Lower(name);
    for (const auto& [key, value] : Headers)
        if (Lower(key) == wanted)
            return value;
    return std::nullopt;
}

size_t RecordedRequest::HeaderCount(std::string_view name) const {
    const std::string wanted = Lower(name);
    size_t count = 0;
    for (const auto& header : Headers)
        if (Lower(header.first) == wanted)
            ++count;
    return count;
}

TlsTestServer::TlsTestServer() : TlsTestServer(Options{}) {}

TlsTestServer::TlsTestServer(Options options) {
    std::string hosts;
    for (const auto& host : options.Hosts) {
        // A host setting may carry a port; the certificate names only the host.
        const std::string name = host.substr(0, host.rfind(':'));
        hosts += (hosts.empty() ? "" : ",") + name;
    }
    ProcessStartInfo info;
    info.Argv = {PythonExecutable().string(),
                 (SourceDir() / "native" / "tests" / "tls_test_server.py").string(),
                 "--dir",
                 _folder.Path().string(),
                 "--hosts",
                 hosts,
                 "--parent-pid",
                 std::to_string(getpid())};
    if (options.Proxy)
        info.Argv.push_back("--proxy");
    // Lets the script's error output appear in the test output, which helps when the start fails.
    info.Stderr = StdStream::Inherit;
    _process.emplace(Process::Start(info));

    const auto portsFile = _folder.Path() / "ports.json";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(portsFile)) {
        // Polls without waiting, so a script that dies early is reported at once and not after the
        // 30 seconds.
        if (_process->WaitForExit(0))
            throw std::runtime_error("TLS test server failed to start");
        if (std::chrono::steady_clock::now() > deadline) {
            // The destructor does not run when a constructor throws, so the child has to be killed
            // here.
            _process->Kill(SIGKILL);
            throw std::runtime_error("TLS test server did not start in time");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Read once, as soon as the file exists, so it has to appear with its full content.
    const auto ports = nlohmann::json::parse(ReadFile(portsFile));
    _port = ports.at("https").get<int>();
    _untrustedPort = ports.at("untrusted").get<int>();
    _plainPort = ports.at("http").get<int>();
    // The proxy port is optional; 0 stays in place as the mark for "no proxy" that ProxyUrl and
    // TrustEnv test.
    if (ports.contains("proxy"))
        _proxyPort = ports.at("proxy").get<int>();
}

// Asks politely first, then kills after 5 seconds. The members are destroyed after this body, so
// the folder is still there while the server shuts down.
TlsTestServer::~TlsTestServer() {
    if (_process) {
        _process->Kill(SIGTERM);
        if (!_process->WaitForExit(5000))
            _process->Kill(SIGKILL);
        _process->WaitForExit(5000);
    }
}

// The path is appended as it is, so it must begin with a slash.
std::string TlsTestServer::Url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(_port) + std::string(path);
}

std::string TlsTestServer::UntrustedUrl(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(_untrustedPort) + std::string(path);
}

std::string TlsTestServer::PlainUrl(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(_plainPort) + std::string(path);
}

std::string TlsTestServer::ProxyUrl() const {
    return _proxyPort != 0 ? "http://127.0.0.1:" + std::to_string(_proxyPort) : "";
}

std::vector<std::string> TlsTestServer::TrustEnv() const {
    std::vector<std::string> env = {"SSL_CERT_FILE=" + CaFile().string(), "SSL_CERT_DIR="};
    // Sets both spellings because programs differ in which one they read.
    if (_proxyPort != 0) {
        env.push_back("https_proxy=" + ProxyUrl());
        env.push_back("HTTPS_PROXY=" + ProxyUrl());
    }
    return env;
}

// Adds the route, or replaces an earlier one for the same path, in the table kept in _routesJson,
// then writes the whole table again.
void TlsTestServer::SetRoute(std::string_view path, const RouteResponse& response) {
    auto routes = nlohmann::json::parse(_routesJson);
    nlohmann::json headers = nlohmann::json::array();
    // Each header becomes a [name, value] array, which keeps the order and allows repeated names;
    // a JSON object would do neither.
    for (const auto& [name, value] : response.Headers)
        headers.push_back({name, value});
    routes[std::string(path)] = {{"status", response.Status},
                                 {"body_b64", Base64Encode(response.Body)},
                                 {"headers", headers},
                                 {"chunked", response.Chunked},
                                 {"no_length", response.NoLength},
                                 {"delay_ms", response.DelayMs},
                                 {"body_delay_ms", response.BodyDelayMs}};
    _routesJson = routes.dump();
    const auto temporary = _folder.Path() / "routes.json.tmp";
    WriteFile(temporary, _routesJson);
    // The rename replaces the old file in one step within the same folder, so the server reads
    // either the old or the new table, never half of one.
    std::filesystem::rename(temporary, _folder.Path() / "routes.json");
}

std::vector<RecordedRequest> TlsTestServer::Requests() const {
    std::vector<RecordedRequest> requests;
    // If the log does not exist yet, the loop reads nothing and the result is empty.
    std::ifstream log(_folder.Path() / "requests.jsonl");
    std::string line;
    while (std::getline(log, line)) {
        // Passing false turns parse exceptions off; bad input gives a discarded value instead.
        const auto entry = nlohmann::json::parse(line, nullptr, false);
        if (entry.is_discarded())
            continue;  // a line still being written
        RecordedRequest request;
        request.Method = entry.at("method").get<std::string>();
        request.Path = entry.at("path").get<std::string>();
        for (const auto& header : entry.at("headers"))
            request.Headers.emplace_back(header.at(0).get<std::string>(),
                                         header.at(1).get<std::string>());
        request.Body = Base64Decode(entry.at("body_b64").get<std::string>());
        requests.push_back(std::move(request));
    }
    return requests;
}

std::vector<RecordedRequest> TlsTestServer::WaitForRequests(size_t count,
                                                            double timeoutSeconds) const {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int64_t>(timeoutSeconds * 1000));
    // Reads once before looking at the clock, so even a timeout of 0 returns what is already
    // logged. On timeout the shorter list is returned without an error, and callers must check its
    // size.
    auto requests = Requests();
    while (requests.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        requests = Requests();
    }
    return requests;
}

}  // namespace Velloran::Testing
