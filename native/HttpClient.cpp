/*
 * Carries out HTTP requests over libcurl, with a fresh easy handle for each. The public verbs fill
 * in a Request and hand it to Perform, which sets the options, runs the transfer and turns the
 * outcome into an HttpResponse or an exception. While it runs, the C callbacks share a Transfer on
 * Perform's stack: they collect headers and body, or pass them to the caller's functions, and
 * store exceptions for Perform to rethrow. DownloadToFile builds on GetStreamed and writes through
 * OutputFile. Requests read the default headers without locking, so set those before sharing a
 * client between threads.
 */
#include "native/HttpClient.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include "native/CurlTrust.h"
#include "native/HttpStatusNames.h"

namespace Velloran {

namespace {

using Clock = std::chrono::steady_clock;
using FailureKind = HttpRequestException::FailureKind;

const char* KindName(FailureKind kind) {
    switch (kind) {
        case FailureKind::Timeout:
            return "Timeout";
        case FailureKind::NameResolution:
            return "NameResolution";
        case FailureKind::Connection:
            return "Connection";
        case FailureKind::Tls:
            return "Tls";
        case FailureKind::Status:
            return "Status";
        case FailureKind::Io:
            return "Io";
        case FailureKind::Other:
            break;
    }
    return "Other";
}

FailureKind KindOf(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return FailureKind::Timeout;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return FailureKind::NameResolution;
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return FailureKind::Connection;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return FailureKind::Tls;
        default:
            return FailureKind::Other;
    }
}

// libcurl's global state is set up once for the process and kept; the client's calls then
// never race on curl_global_init from several threads.
void EnsureCurlGlobalInit() {
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_ALL); });
    // The result is static, so a failed initialisation is not retried and each later request
    // throws the same error.
    if (result != CURLE_OK)
        throw HttpRequestException(
            FailureKind::Other,
            std::string("libcurl could not be initialised: ") + curl_easy_strerror(result), result);
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Returns a view into the caller's buffer without copying. A bare line ending trims to empty,
// which OnHeaderLine takes as the end of a header block.
std::string_view TrimLine(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// "Name: value" for libcurl; an empty value needs the "Name;" form to be sent at all.
std::string HeaderLine(const std::string& name, const std::string& value) {
    return value.empty() ? name + ";" : name + ": " + value;
}

}  // namespace

HttpRequestException::HttpRequestException(FailureKind kind, std::string message, int32_t curlCode,
                                           int32_t statusCode)
    : std::runtime_error(std::move(message)),
      _kind(kind),
      _curlCode(curlCode),
      _statusCode(statusCode) {}

std::string HttpRequestException::FullText() const {
    return std::string("HttpRequestException (") + KindName(_kind) + "): " + what();
}

void HttpClient::SetDefaultHeader(std::string name, std::string value) {
    for (auto& [key, existing] : _defaultHeaders) {
        // Equal length turns the prefix test into a full match; without it, setting Accept would
        // overwrite an existing Accept-Language. A match keeps the old spelling and position of
        // the name.
        if (key.size() == name.size() && StartsWithIgnoreCase(key, name)) {
            existing = std::move(value);
            return;
        }
    }
    _defaultHeaders.emplace_back(std::move(name), std::move(value));
}

struct HttpClient::Request {
    enum class Method { Get, Head, Post } Verb = Method::Get;
    std::string Url;
    // Not copied here or by libcurl, so the caller's bytes must stay valid until Perform returns.
    std::string_view Body;
    std::string ContentType;
    HttpCompletionOption Completion = HttpCompletionOption::ResponseContentRead;
    const std::function<bool(const HttpResponse&)>* OnHeaders = nullptr;
    const std::function<void(std::string_view)>* OnBody = nullptr;
};

namespace {

// State that Perform and the C callbacks share through libcurl's user pointer. ParsedStatus
// belongs to the header block being read, while Response.StatusCode is set when a block counts as
// final. BodySkipped, HeaderTimedOut and CallbackError record why a callback stopped the transfer,
// which the libcurl code alone cannot tell.
struct Transfer {
    CURL* Handle = nullptr;
    const std::function<bool(const HttpResponse&)>* OnHeaders = nullptr;
    const std::function<void(std::string_view)>* OnBody = nullptr;
    HttpResponse Response;
    int32_t ParsedStatus = 0;
    bool FinalHeadersDone = false;
    bool BodySkipped = false;
    bool HeaderDeadlineApplies = false;
    Clock::time_point HeaderDeadline;
    bool HeaderTimedOut = false;
    std::exception_ptr CallbackError;
};

// Relies on the block's headers having been collected already, since it looks for Location. A 304,
// or a 302 without Location, counts as a final response.
bool IsFollowedRedirect(int32_t status, const HttpResponse& response) {
    const bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    return redirect && response.Header("Location").has_value();
}

// libcurl calls this for each header line. Returning the full size continues the transfer;
// returning 0 aborts it with CURLE_WRITE_ERROR.
size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t total = size * count;
    const std::string_view line(data, total);
    try {
        if (StartsWithIgnoreCase(line, "HTTP/")) {
            // A new response in the chain (1xx, redirect hop or the final one).
            transfer->Response.Headers.clear();
            transfer->ParsedStatus = 0;
            const size_t space = line.find(' ');
            // For "HTTP/1.1 200 OK" the space is at 8, so the three characters from 9 give 200.
            // The copy supplies the terminator atoi needs.
            if (space != std::string_view::npos)
                transfer->ParsedStatus = std::atoi(std::string(line.substr(space + 1, 3)).c_str());
            return total;
        }
        const std::string_view trimmed = TrimLine(line);
        if (trimmed.empty()) {
            const int32_t status = transfer->ParsedStatus;
            // Interim 1xx blocks and redirects with a Location fall through, and the next status
            // line clears their headers.
            if (status >= 200 && !IsFollowedRedirect(status, transfer->Response)) {
                transfer->FinalHeadersDone = true;
                // Set before OnHeaders runs so that the callback can judge by status, as
                // DownloadToFile does.
                transfer->Response.StatusCode = status;
                if (transfer->OnHeaders != nullptr && !(*transfer->OnHeaders)(transfer->Response)) {
                    // Marks the abort as wanted, so Perform does not report it as a failure.
                    transfer->BodySkipped = true;
                    return 0;
                }
            }
            return total;
        }
        // Splitting at the first colon keeps later ones in the value, as in a Location URL.
        // Repeated names stay as separate entries.
        const size_t colon = trimmed.find(':');
        if (colon != std::string_view::npos) {
            transfer->Response.Headers.emplace_back(
                std::string(TrimLine(trimmed.substr(0, colon))),
                std::string(TrimLine(trimmed.substr(colon + 1))));
        }
        return total;
    } catch (...) {
        // An exception must not unwind through libcurl's C frames, so it is parked here and
        // Perform rethrows it.
        transfer->CallbackError = std::current_exception();
        return 0;
    }
}

// Stops on an exception the same way as OnHeaderLine. With no OnBody the whole body gathers in
// memory, so large downloads are better served by GetStreamed.
size_t OnBodyBytes(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t total = size * count;
    try {
        if (transfer->OnBody != nullptr)
            (*transfer->OnBody)(std::string_view(data, total));
        else
            transfer->Response.Body.append(data, total);
        return total;
    } catch (...) {
        transfer->CallbackError = std::current_exception();
        return 0;
    }
}

// libcurl calls this regularly, also while no data arrives, so a silent server is noticed. A
// nonzero return aborts the transfer. Once the final headers are in, the deadline no longer counts
// and the body may take as long as it needs.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->HeaderDeadlineApplies && !transfer->FinalHeadersDone &&
        Clock::now() >= transfer->HeaderDeadline) {
        transfer->HeaderTimedOut = true;
        return 1;
    }
    return 0;
}

}  // namespace

HttpResponse HttpClient::Perform(const Request& request) const {
    EnsureCurlGlobalInit();
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle)
        throw HttpRequestException(FailureKind::Other, "No libcurl handle.", 2);
    CURL* curl = handle.get();

    curl_slist* rawList = nullptr;
    auto append = [&rawList](const std::string& line) {
        if (curl_slist* extended = curl_slist_append(rawList, line.c_str()))
            rawList = extended;
    };
    for (const auto& [name, value] : _defaultHeaders)
        append(HeaderLine(name, value));
    if (request.Verb == Request::Method::Post) {
        append(HeaderLine("Content-Type", request.ContentType));
        append("Expect:");  // no 100-continue round trip
    }
    // libcurl keeps only the pointer, so the list must stay alive until the transfer ends; the
    // owner also frees it when a later step throws.
    std::unique_ptr<curl_slist, SlistDeleter> headers(rawList);

    Transfer transfer;
    transfer.Handle = curl;
    transfer.OnHeaders = request.OnHeaders;
    transfer.OnBody = request.OnBody;
    char errorText[CURL_ERROR_SIZE] = {};

    const bool secureOrigin = StartsWithIgnoreCase(request.Url, "https:");
    curl_easy_setopt(curl, CURLOPT_URL, request.Url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Never downgrade from https on a redirect.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secureOrigin ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, _followRedirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 50L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for time-outs, which would disturb a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    if (CURLcode trust = CurlTrust::ApplyEnvironmentTrust(curl); trust != CURLE_OK)
        throw HttpRequestException(
            FailureKind::Tls, std::string("Trust store not usable: ") + curl_easy_strerror(trust),
            trust);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBodyBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

    switch (request.Verb) {
        case Request::Method::Get:
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
            break;
        case Request::Method::Head:
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
            break;
        case Request::Method::Post:
            // The length is explicit because Body need not end in a NUL and may contain them.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.Body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.Body.data());
            break;
    }

    const bool limited = _timeout.count() > 0;
    if (limited) {
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(_timeout.count()));
        // With 30 s set, a buffered response must be complete within 30 s, while a streamed one
        // needs only its final headers by then.
        if (request.Completion == HttpCompletionOption::ResponseContentRead) {
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(_timeout.count()));
        } else {
            transfer.HeaderDeadlineApplies = true;
            transfer.HeaderDeadline = Clock::now() + _timeout;
            // The progress callback is off by default and would not run without this.
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
        }
    }

    const CURLcode result = curl_easy_perform(curl);
    // Comes first because libcurl itself reports only a write error here; the caller gets the real
    // cause, such as an Io failure from OutputFile.
    if (transfer.CallbackError)
        std::rethrow_exception(transfer.CallbackError);

    // A false return from OnHeaders shows up as a write error, but it is a normal outcome: the
    // caller still gets status and headers.
    const bool skipped = transfer.BodySkipped && result == CURLE_WRITE_ERROR;
    if (result != CURLE_OK && !skipped) {
        const std::string detail = errorText[0] != '\0' ? errorText : curl_easy_strerror(result);
        // A missed header deadline ends with libcurl's aborted-by-callback code, so the flag is
        // needed to report both kinds of time-out alike.
        if (result == CURLE_OPERATION_TIMEDOUT || transfer.HeaderTimedOut) {
            const double seconds = static_cast<double>(_timeout.count()) / 1000.0;
            char secondsText[32];
            // %g drops trailing zeros: 1500 ms prints as 1.5 and 30000 ms as 30.
            std::snprintf(secondsText, sizeof secondsText, "%g", seconds);
            throw HttpRequestException(FailureKind::Timeout,
                                       std::string("The request to ") + request.Url +
                                           " was canceled due to the configured time-out of " +
                                           secondsText + " seconds elapsing (" + detail + ").",
                                       CURLE_OPERATION_TIMEDOUT);
        }
        throw HttpRequestException(KindOf(result),
                                   "The request to " + request.Url + " failed: " + detail +
                                       " (libcurl code " + std::to_string(result) + ").",
                                   result);
    }

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    transfer.Response.StatusCode = static_cast<int32_t>(status);
    // The string belongs to the handle, so it is copied before the handle is cleaned up.
    if (const char* effective = nullptr;
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        transfer.Response.EffectiveUrl = effective;
    return std::move(transfer.Response);
}

HttpResponse HttpClient::Get(std::string_view url) const {
    Request request;
    request.Url = std::string(url);
    return Perform(request);
}

HttpResponse HttpClient::Head(std::string_view url) const {
    Request request;
    request.Verb = Request::Method::Head;
    request.Url = std::string(url);
    return Perform(request);
}

HttpResponse HttpClient::Post(std::string_view url, std::string_view body,
                              std::string_view contentType) const {
    Request request;
    request.Verb = Request::Method::Post;
    request.Url = std::string(url);
    request.Body = body;
    request.ContentType = std::string(contentType);
    return Perform(request);
}

HttpResponse HttpClient::GetStreamed(std::string_view url,
                                     const std::function<bool(const HttpResponse&)>& onHeaders,
                                     const std::function<void(std::string_view)>& onBody) const {
    Request request;
    request.Url = std::string(url);
    request.Completion = HttpCompletionOption::ResponseHeadersRead;
    request.OnHeaders = &onHeaders;
    request.OnBody = &onBody;
    return Perform(request);
}

namespace {

class OutputFile {
public:
    // Closes what an exception left open; an error here goes unreported, which is why the normal
    // path calls Close.
    ~OutputFile() {
        if (_fd >= 0)
            ::close(_fd);
    }
    void Open(const std::filesystem::path& path) {
        _path = path;
        // Existing content is discarded. Mode 0600 limits a newly created file to its owner; a
        // file already there keeps its permissions.
        _fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (_fd < 0)
            Fail("cannot be created");
    }
    bool IsOpen() const { return _fd >= 0; }
    void Write(std::string_view bytes) {
        while (!bytes.empty()) {
            // write may take fewer bytes than asked: if 4 of 10 go out, the loop goes on with the
            // other 6. A call interrupted before writing is retried.
            const ssize_t written = ::write(_fd, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                Fail("cannot be written");
            bytes.remove_prefix(static_cast<size_t>(written));
        }
    }
    void Close() {
        const int fd = _fd;
        // Cleared first so the destructor cannot close the same descriptor again when Fail throws.
        _fd = -1;
        if (fd >= 0 && ::close(fd) != 0)
            Fail("cannot be closed");
    }

private:
    // Reads errno, so it must be called straight after the failing system call.
    [[noreturn]] void Fail(const char* what) {
        throw HttpRequestException(FailureKind::Io, "The file " + _path.string() + " " + what +
                                                        ": " + std::strerror(errno) + ".");
    }
    std::filesystem::path _path;
    int _fd = -1;
};

}  // namespace

HttpResponse HttpClient::DownloadToFile(std::string_view url,
                                        const std::filesystem::path& path) const {
    OutputFile file;
    HttpResponse response = GetStreamed(
        url,
        [&](const HttpResponse& headers) {
            // Refusing before Open keeps an error page from replacing a file already at path.
            if (!headers.IsSuccessStatusCode())
                return false;
            file.Open(path);
            return true;
        },
        [&](std::string_view bytes) { file.Write(bytes); });
    response.EnsureSuccessStatusCode();
    // A success without a final header block seen (unusual servers) still yields the file.
    if (!file.IsOpen())
        file.Open(path);
    // Called explicitly because a late write error may surface only at close.
    file.Close();
    return response;
}

}  // namespace Velloran
