/*
 * Exercises HttpClient end to end against a local TLS server, checking both what the client
 * returns and what the server recorded. Most tests request a server path that selects the
 * behaviour, while a few install their own route with SetRoute. Failures are examined by kind
 * through KindOfFailure, or in a try block when the status or text matters too. The time-out tests
 * depend on real delays being well above the configured limit.
 */
#include "native/HttpClient.h"

#include <gtest/gtest.h>

#include <string>

#include "native/tests/support/TlsTestServer.h"

using Velloran::HttpClient;
using Velloran::HttpRequestException;
using Velloran::HttpResponse;
using Velloran::Testing::ReadFile;
using Velloran::Testing::RouteResponse;
using Velloran::Testing::TempDir;
using Velloran::Testing::TlsTestServer;
using Velloran::Testing::WriteFile;
using FailureKind = Velloran::HttpRequestException::FailureKind;

namespace {

// GoogleTest builds a new fixture for each test, so request counts start from zero and client
// settings do not carry over.
class HttpClientTest : public ::testing::Test {
protected:
    // The failure kind of a call that must throw.
    template <typename Call>
    static FailureKind KindOfFailure(Call call) {
        // Only HttpRequestException is caught; another exception type escapes and GoogleTest
        // reports it as a failure.
        try {
            call();
        } catch (const HttpRequestException& error) {
            return error.Kind();
        }
        // The recorded failure is what fails the test, since the returned Other could equal the
        // kind a caller expects.
        ADD_FAILURE() << "no HttpRequestException";
        return FailureKind::Other;
    }

    TlsTestServer _server;
    // Initialised from _server, so it must be declared after it; reverse destruction then ends it
    // before the server goes away.
    Velloran::Testing::ScopedTrust _trust = _server.TrustScope();
    HttpClient _client;
};

TEST_F(HttpClientTest, GetFollowsRedirectsAndReportsTheFinalResponse) {
    const HttpResponse response = _client.Get(_server.Url("/redirect/302?to=/bytes/10"));
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_EQ(response.Body, "abcdefghij");
    EXPECT_EQ(response.EffectiveUrl, _server.Url("/bytes/10"));
    EXPECT_EQ(response.ContentLength(), 10);
    // One request for the redirect and one for its target.
    EXPECT_EQ(_server.Requests().size(), 2u);
}

TEST_F(HttpClientTest, WithoutRedirectsTheRedirectIsTheAnswer) {
    _client.SetFollowRedirects(false);
    const HttpResponse response = _client.Get(_server.Url("/redirect/302?to=/bytes/10"));
    EXPECT_EQ(response.StatusCode, 302);
    // A count of one shows that the target was never fetched, not merely that its answer was
    // hidden.
    EXPECT_EQ(_server.Requests().size(), 1u);
}

TEST_F(HttpClientTest, ARedirectFromHttpsToHttpIsRefused) {
    const std::string plain = "http://127.0.0.1:" + std::to_string(_server.Port()) + "/bytes/1";
    EXPECT_EQ(KindOfFailure([&] { _client.Get(_server.Url("/redirect/302?to=" + plain)); }),
              FailureKind::Other);
    // The server did answer the redirect, so the refusal happened in the client before a plain
    // HTTP request went out.
    EXPECT_EQ(_server.Requests().size(), 1u);
}

TEST_F(HttpClientTest, ErrorStatusesAreResponsesUntilEnsured) {
    const HttpResponse response = _client.Get(_server.Url("/status/404"));
    EXPECT_EQ(response.StatusCode, 404);
    EXPECT_FALSE(response.IsSuccessStatusCode());
    EXPECT_EQ(response.BodyText(), "status 404");
    try {
        response.EnsureSuccessStatusCode();
        // Without this, a call that failed to throw would skip the handler and the test would
        // pass.
        FAIL();
    } catch (const HttpRequestException& error) {
        EXPECT_EQ(error.Kind(), FailureKind::Status);
        EXPECT_EQ(error.StatusCode(), 404);
        EXPECT_NE(std::string(error.what()).find("404 (NotFound)"), std::string::npos);
    }
}

TEST_F(HttpClientTest, DefaultHeadersGoWithEveryRequestAndNothingElseIsAdded) {
    _client.SetDefaultHeader("x-api-key", "first");
    // The same name in another case must replace the first value; appending it would make the
    // header count below 2.
    _client.SetDefaultHeader("X-Api-Key", "second");
    _client.SetDefaultHeader("User-Agent", "Velloran-Updater/v1.0.1+abc");
    _client.Get(_server.Url("/empty"));
    _client.Head(_server.Url("/empty"));
    const auto requests = _server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.HeaderCount("x-api-key"), 1u);
        EXPECT_EQ(request.Header("x-api-key"), "second");
        EXPECT_EQ(request.Header("User-Agent"), "Velloran-Updater/v1.0.1+abc");
        // libcurl sends this header only when asked to, so its absence shows the client does not
        // request compressed bodies.
        EXPECT_FALSE(request.Header("Accept-Encoding").has_value());
    }
    // Default headers belong to one client object; a new one starts with none.
    EXPECT_FALSE(HttpClient().DefaultHeaders().size());
}

TEST_F(HttpClientTest, PostSendsTheBodyWithExactlyTheGivenContentType) {
    // The size is 2,097,155 bytes. For a body this large libcurl may send "Expect: 100-continue"
    // by itself, which the last check rules out.
    const std::string body(2 * 1024 * 1024 + 3, 'z');  // above libcurl's Expect threshold
    const HttpResponse response = _client.Post(_server.Url("/echo"), body, "application/json");
    EXPECT_EQ(response.StatusCode, 200);
    const auto requests = _server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, "POST");
    EXPECT_EQ(requests[0].Body, body);
    // libcurl adds a form content type to a POST by default, so the count shows that the given
    // type replaced it instead of joining it.
    EXPECT_EQ(requests[0].HeaderCount("Content-Type"), 1u);
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
    EXPECT_FALSE(requests[0].Header("Expect").has_value());
}

TEST_F(HttpClientTest, HeadReportsLengthOnlyWhenTheServerSendsOne) {
    EXPECT_EQ(_client.Head(_server.Url("/bytes/4321")).ContentLength(), 4321);
    // A chunked answer carries no Content-Length, so the optional must be empty, not 0.
    const HttpResponse chunked = _client.Head(_server.Url("/chunked/10"));
    EXPECT_EQ(chunked.StatusCode, 200);
    EXPECT_FALSE(chunked.ContentLength().has_value());
    EXPECT_TRUE(chunked.Body.empty());
}

TEST_F(HttpClientTest, TransportFailuresThrowByKind) {
    EXPECT_EQ(KindOfFailure([&] { _client.Get(_server.UntrustedUrl("/bytes/1")); }),
              FailureKind::Tls);
    // Relies on nothing listening on port 1 of the loopback address, so the connection is refused.
    EXPECT_EQ(KindOfFailure([&] { _client.Get("https://127.0.0.1:1/x"); }),
              FailureKind::Connection);
    // The scheme is rejected although the path may well exist locally; that has no kind of its own
    // and counts as Other.
    EXPECT_EQ(KindOfFailure([&] { _client.Get("file:///etc/hostname"); }), FailureKind::Other);
}

TEST_F(HttpClientTest, TheTimeOutBoundsTheWholeExchange) {
    _client.SetTimeout(std::chrono::milliseconds(300));
    try {
        _client.Post(_server.Url("/slow/3000"), "{}", "application/json");
        FAIL();
    } catch (const HttpRequestException& error) {
        EXPECT_EQ(error.Kind(), FailureKind::Timeout);
        EXPECT_NE(error.FullText().find("HttpRequestException (Timeout)"), std::string::npos);
    }
}

TEST_F(HttpClientTest, AStreamedBodyIsNotBoundByTheTimeOut) {
    _client.SetTimeout(std::chrono::milliseconds(400));
    // The 1200 ms body delay is three times the limit, while the headers are not delayed. A limit
    // on the whole exchange would therefore fail here, as the Get at the end does.
    _server.SetRoute("/late-body", RouteResponse{.Body = "payload", .BodyDelayMs = 1200});
    std::string streamed;
    const HttpResponse response = _client.GetStreamed(
        _server.Url("/late-body"), [](const HttpResponse&) { return true; },
        [&](std::string_view bytes) { streamed.append(bytes); });
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_EQ(streamed, "payload");
    // The same answer read whole is bound by the time-out.
    EXPECT_EQ(KindOfFailure([&] { _client.Get(_server.Url("/late-body")); }), FailureKind::Timeout);
}

TEST_F(HttpClientTest, TheWaitForStreamedHeadersIsBoundByTheTimeOut) {
    _client.SetTimeout(std::chrono::milliseconds(300));
    // DelayMs holds back the headers as well, unlike BodyDelayMs in the test above.
    _server.SetRoute("/late-headers", RouteResponse{.Body = "x", .DelayMs = 3000});
    TempDir folder;
    EXPECT_EQ(
        KindOfFailure([&] { _client.DownloadToFile(_server.Url("/late-headers"), folder / "f"); }),
        FailureKind::Timeout);
    // The file is created only after a successful status has been seen, so a time-out before the
    // headers leaves nothing behind.
    EXPECT_FALSE(std::filesystem::exists(folder / "f"));
}

TEST_F(HttpClientTest, BodyTextDecodesByTheDeclaredCharset) {
    struct Case {
        std::string ContentType;
        std::string Body;
        std::string Text;
    };
    // In order: a Latin-1 byte E9 becomes the two UTF-8 bytes C3 A9; a quoted charset is unquoted
    // and the byte-order mark dropped; an invalid byte without a charset becomes U+FFFD; an
    // unknown charset falls back to UTF-8.
    const Case cases[] = {
        {"text/plain; charset=ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
        {"text/plain; charset=\"utf-8\"", "\xEF\xBB\xBFok", "ok"},
        {"application/json", "bad \xFF byte", "bad \xEF\xBF\xBD byte"},
        {"text/plain; charset=no-such-set", "plain", "plain"},
    };
    for (const Case& c : cases) {
        // Names the content type in any failure message, since all cases share the same
        // assertions.
        SCOPED_TRACE(c.ContentType);
        _server.SetRoute(
            "/text", RouteResponse{.Body = c.Body, .Headers = {{"Content-Type", c.ContentType}}});
        EXPECT_EQ(_client.Get(_server.Url("/text")).BodyText(), c.Text);
    }
}

TEST_F(HttpClientTest, GetStreamedHandsOverTheBodyOnlyWhenTheHeadersAreAccepted) {
    std::string streamed;
    int seenStatus = 0;
    const HttpResponse response = _client.GetStreamed(
        _server.Url("/chunked/70000"),
        [&](const HttpResponse& headers) {
            seenStatus = headers.StatusCode;
            return true;
        },
        [&](std::string_view bytes) { streamed.append(bytes); });
    EXPECT_EQ(seenStatus, 200);
    EXPECT_EQ(response.StatusCode, 200);
    EXPECT_EQ(streamed.size(), 70000u);
    // The bytes went to the callback alone; the returned response keeps only status and headers.
    EXPECT_TRUE(response.Body.empty());

    // Emptied so that the final check can detect bytes from the second request.
    streamed.clear();
    // Declining the body is not an error: the call returns normally with the status it saw.
    const HttpResponse refused = _client.GetStreamed(
        _server.Url("/status/503"), [](const HttpResponse&) { return false; },
        [&](std::string_view bytes) { streamed.append(bytes); });
    EXPECT_EQ(refused.StatusCode, 503);
    EXPECT_TRUE(streamed.empty());
}

TEST_F(HttpClientTest, AFailureInsideTheBodyCallbackPropagates) {
    // std::logic_error is unrelated to HttpRequestException, which derives from
    // std::runtime_error, so this also shows that the callback's exception is not wrapped or
    // converted.
    EXPECT_THROW(_client.GetStreamed(
                     _server.Url("/bytes/100"), [](const HttpResponse&) { return true; },
                     [](std::string_view) { throw std::logic_error("disk full"); }),
                 std::logic_error);
}

TEST_F(HttpClientTest, DownloadToFileWritesSuccessfulBodiesOnly) {
    TempDir folder;
    const auto path = folder / "installer.run";
    // The redirect answer must not end up in the file; only the final body of 5000 bytes may.
    _client.DownloadToFile(_server.Url("/redirect/301?to=/chunked/5000"), path);
    EXPECT_EQ(ReadFile(path).size(), 5000u);
    // Exactly owner read and write, mode 0600; the mask limits the comparison to the ordinary
    // permission bits.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Known content makes a truncation visible: opening the file before checking the 404 would
    // empty it.
    WriteFile(path, "kept");
    EXPECT_EQ(KindOfFailure([&] { _client.DownloadToFile(_server.Url("/status/404"), path); }),
              FailureKind::Status);
    EXPECT_EQ(ReadFile(path), "kept");

    // The parent folder does not exist, so opening the file fails after a good status, which is
    // reported as Io, not Status.
    EXPECT_EQ(KindOfFailure([&] {
                  _client.DownloadToFile(_server.Url("/bytes/3"), folder / "missing" / "f");
              }),
              FailureKind::Io);
}

}  // namespace
