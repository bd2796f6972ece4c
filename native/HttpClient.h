#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "native/HttpResponse.h"

namespace Velloran {

// A failed exchange: no answer (name resolution, connection, TLS, time-out) or, from
// EnsureSuccessStatusCode and DownloadToFile, an answer outside 200-299.
class HttpRequestException : public std::runtime_error {
public:
    enum class FailureKind { Timeout, NameResolution, Connection, Tls, Status, Io, Other };

    HttpRequestException(FailureKind kind, std::string message, int32_t curlCode = 0,
                         int32_t statusCode = 0);
    FailureKind Kind() const { return _kind; }
    // libcurl's CURLcode, 0 when the failure is not libcurl's.
    int32_t CurlCode() const { return _curlCode; }
    // The answer's status for kind Status, else 0.
    int32_t StatusCode() const { return _statusCode; }
    // "HttpRequestException (<kind>): <message>", for logs.
    std::string FullText() const;

private:
    FailureKind _kind;
    int32_t _curlCode;
    int32_t _statusCode;
};

// What the time-out bounds: the whole exchange, or only the wait for the response headers
// (the body then streams without a limit).
enum class HttpCompletionOption { ResponseContentRead, ResponseHeadersRead };

// The platform HTTP client: a small client over libcurl with the defaults users expect
// (redirects followed, to https only once on https, at most 50; system trust store or
// SSL_CERT_FILE / SSL_CERT_DIR; proxy from the usual environment variables; peer and host
// always verified; only http and https). Configure it first; after that its const members
// may run on several threads at once, each call making its own connection.
class HttpClient {
public:
    static constexpr std::chrono::milliseconds DefaultTimeout{100'000};

    HttpClient() = default;

    // Zero or negative: no time-out.
    void SetTimeout(std::chrono::milliseconds timeout) { _timeout = timeout; }
    std::chrono::milliseconds Timeout() const { return _timeout; }

    // On by default. A client that sends a secret header turns it off: libcurl would send
    // that header to whatever host a redirect names.
    void SetFollowRedirects(bool follow) { _followRedirects = follow; }

    // Sent with every request; setting a name again replaces its value.
    void SetDefaultHeader(std::string name, std::string value);
    const std::vector<std::pair<std::string, std::string>>& DefaultHeaders() const {
        return _defaultHeaders;
    }

    // Each returns the final response whatever its status; it throws HttpRequestException
    // only when no answer came. The time-out bounds the whole exchange.
    HttpResponse Get(std::string_view url) const;
    HttpResponse Post(std::string_view url, std::string_view body,
                      std::string_view contentType) const;
    // The time-out bounds the wait for the headers.
    HttpResponse Head(std::string_view url) const;

    // GET whose body goes to onBody as it arrives. onHeaders sees the final response's
    // status and headers first (Body empty) and returns false to skip the body. The
    // time-out bounds the wait for the headers only. An exception thrown by a callback
    // ends the transfer and propagates.
    HttpResponse GetStreamed(std::string_view url,
                             const std::function<bool(const HttpResponse&)>& onHeaders,
                             const std::function<void(std::string_view)>& onBody) const;

    // GET into a file: throws HttpRequestException (kind Status) for a status outside
    // 200-299 before the file is touched; otherwise creates or truncates the file (mode
    // 0600) and streams the body into it. A failed transfer leaves the partial file.
    HttpResponse DownloadToFile(std::string_view url, const std::filesystem::path& path) const;

private:
    struct Request;
    HttpResponse Perform(const Request& request) const;

    std::chrono::milliseconds _timeout = DefaultTimeout;
    bool _followRedirects = true;
    std::vector<std::pair<std::string, std::string>> _defaultHeaders;
};

}  // namespace Velloran
