/*
 * Checks the static LibCURLHelperNative calls against a local TLS server shared by the suite. Each
 * call returns its result and also writes the HTTP status through an output argument, which the
 * tests preset to an impossible value to see that it is overwritten.
 */
#include <gtest/gtest.h>

#include "Http/LibCURLHelperNative.h"
#include "native/tests/support/TlsTestServer.h"

using namespace Velloran::Updater;
using Velloran::Testing::ReadFile;
using Velloran::Testing::RouteResponse;
using Velloran::Testing::TempDir;
using Velloran::Testing::TlsTestServer;

namespace {

class Bindings : public ::testing::Test {
protected:
    static void SetUpTestSuite() { _server = new TlsTestServer(); }
    static void TearDownTestSuite() {
        delete _server;
        _server = nullptr;
    }
    static TlsTestServer* _server;
    // Reads _server when the fixture is built, so it relies on SetUpTestSuite having run. It lasts
    // for one test.
    Velloran::Testing::ScopedTrust _trust = _server->TrustScope();
};

TlsTestServer* Bindings::_server = nullptr;

// The byte 0xFF can never occur in UTF-8, so it comes back as U+FFFD, the bytes EF BF BD. Text
// after a NUL byte is cut off.
TEST_F(Bindings, GetDecodesUtf8UpToTheFirstNul) {
    int32_t code = -5;
    _server->SetRoute("/text", RouteResponse{200, "Xin chào \xff!"});
    EXPECT_EQ(LibCURLHelperNative::Get(_server->Url("/text"), {}, code), "Xin chào \xEF\xBF\xBD!");
    EXPECT_EQ(code, 200);
    EXPECT_EQ(LibCURLHelperNative::Get(_server->Url("/nul"), {}, code), "before");
    EXPECT_EQ(LibCURLHelperNative::Get(_server->Url("/empty"), {}, code), "");
    EXPECT_EQ(code, 200);
}

// A refused connection and a certificate that is not trusted look the same to the caller: empty
// text and status 0.
TEST_F(Bindings, GetOfAnUnreachableHostGivesEmptyTextAndCode0) {
    int32_t code = -5;
    EXPECT_EQ(LibCURLHelperNative::Get("https://127.0.0.1:1/x", {}, code), "");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(LibCURLHelperNative::Get(_server->UntrustedUrl("/empty"), {}, code), "");
    EXPECT_EQ(code, 0);
}

TEST_F(Bindings, HeadReportsLengthOrFailure) {
    int32_t code = -5;
    int64_t length = 7;
    EXPECT_EQ(LibCURLHelperNative::Head(_server->Url("/bytes/1234"), {}, code, length), 0);
    EXPECT_EQ(code, 200);
    EXPECT_EQ(length, 1234);
    // The length still holds 1234 from the call before, so -1 proves that a failure resets it.
    EXPECT_NE(LibCURLHelperNative::Head("https://127.0.0.1:1/x", {}, code, length), 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(length, -1);
}

TEST_F(Bindings, DownloadFileWritesTheBodyOrFailsWith2ForAMissingFolder) {
    TempDir dir;
    int32_t code = -5;
    EXPECT_EQ(LibCURLHelperNative::DownloadFile(_server->Url("/bytes/300"),
                                                (dir / "f.bin").string(), {}, code),
              0);
    EXPECT_EQ(code, 200);
    EXPECT_EQ(ReadFile(dir / "f.bin").size(), 300u);
    EXPECT_EQ(LibCURLHelperNative::DownloadFile(_server->Url("/bytes/3"),
                                                (dir / "no" / "f.bin").string(), {}, code),
              2);
    EXPECT_EQ(code, 0);
}

}  // namespace
