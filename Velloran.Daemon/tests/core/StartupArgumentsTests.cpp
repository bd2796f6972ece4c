/*
 * Checks how command-line arguments settle the daemon's transport and port, and how the URI and
 * query text behind them is read. Each table row goes through StartupArguments::Parse once, and
 * the parsed result is then asked for its port and its transport. Two plain tests follow: one for
 * velloran URIs that must already fail in Parse, one for query decoding by itself.
 */
#include <gtest/gtest.h>

#include "Program/StartupArguments.h"
#include "Program/VelloranUri.h"

namespace Velloran::Daemon {
namespace {

struct ArgumentCase {
    const char* Name;
    std::vector<std::string> Arguments;
    std::optional<TransportKind> Transport;  // nullopt: no connection method
    // Checked in each row, even when no transport is expected: 60211 without a start-ws argument,
    // 0 when start-ws carries no usable port.
    uint16_t Port;
};

class StartupTable : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(StartupTable, ChoosesTransportAndPort) {
    const auto& c = GetParam();
    const StartupArguments parsed = StartupArguments::Parse(c.Arguments);
    EXPECT_EQ(parsed.ListenerPort(), c.Port);
    if (c.Transport) {
        EXPECT_EQ(parsed.ChooseTransport(), *c.Transport);
    } else {
        // Parse has already succeeded here; the missing method is reported only when the transport
        // is asked for. A try block is used because the exact text matters too.
        try {
            parsed.ChooseTransport();
            FAIL() << "expected no connection method";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "No valid connection method specified.");
        }
    }
}

constexpr auto WS = TransportKind::WebSocket;
constexpr auto NM = TransportKind::NativeMessaging;
constexpr auto URL = TransportKind::UrlProtocol;

// Ports are narrowed, not range-checked: 70000 - 65536 = 4464, and -1 becomes 65535. Text that
// does not parse as a 32-bit integer gives 0, which covers 2147483648 and the repeated port,
// joined to "5000,6000".
INSTANTIATE_TEST_SUITE_P(
    Table, StartupTable,
    ::testing::Values(
        ArgumentCase{"None", {}, std::nullopt, 60211},
        ArgumentCase{"Ignored", {"--foo", "http://start-ws?port=1"}, std::nullopt, 60211},
        ArgumentCase{"Native", {"chrome-extension://abc/"}, NM, 60211},
        ArgumentCase{"NativeAnyCase", {"Chrome-Extension://abc/"}, NM, 60211},
        ArgumentCase{"NativeWinsOverWebSocket",
                     {"velloran://start-ws?port=5000", "chrome-extension://x/"},
                     NM,
                     5000},
        ArgumentCase{"WebSocket", {"velloran://start-ws?port=5000"}, WS, 5000},
        ArgumentCase{"WebSocketUpperCase", {"VELLORAN://START-WS?port=5000"}, WS, 5000},
        ArgumentCase{"WebSocketNoPort", {"velloran://start-ws"}, WS, 0},
        ArgumentCase{"WebSocketNonNumericPort", {"velloran://start-ws?port=abc"}, WS, 0},
        ArgumentCase{"PortTruncatedTo16Bits", {"velloran://start-ws?port=70000"}, WS, 4464},
        ArgumentCase{"NegativePortWraps", {"velloran://start-ws?port=-1"}, WS, 65535},
        ArgumentCase{
            "RepeatedPortJoinsAndFails", {"velloran://start-ws?port=5000&port=6000"}, WS, 0},
        ArgumentCase{"PortWithBlanksAndSign", {"velloran://start-ws?port=%20+5001%20"}, WS, 5001},
        ArgumentCase{"PortBeyondInt32", {"velloran://start-ws?port=2147483648"}, WS, 0},
        ArgumentCase{"PortNameIsExact", {"velloran://start-ws?Port=5000"}, WS, 0},
        ArgumentCase{"LastWebSocketArgumentWins",
                     {"velloran://start-ws?port=1", "velloran://start-ws?port=2"},
                     WS,
                     2},
        ArgumentCase{"WebSocketBeforeUrlProtocol",
                     {"velloran://start", "velloran://start-ws?port=7"},
                     WS,
                     7},
        ArgumentCase{"UrlProtocol", {"velloran://start"}, URL, 60211},
        ArgumentCase{"UrlProtocolWithPath", {"velloran://Start/anything?x=1"}, URL, 60211},
        ArgumentCase{"OtherHostDoesNothing", {"velloran://open?port=9"}, std::nullopt, 60211}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(StartupArguments, InvalidVelloranUriIsAStartupFailure) {
    for (const char* bad :
         {"velloran://", "velloran://bad host", "velloran://start:99999", "velloran://start:12ab",
          "velloran:///start", "velloran://[::1", "velloran://st\\art", "velloran://%zz"}) {
        EXPECT_THROW(StartupArguments::Parse({bad}), UriFormatException) << bad;
    }
    // An explicit port within range is valid, so 99999 and 12ab above fail for their value, not
    // for having a port.
    EXPECT_NO_THROW(StartupArguments::Parse({"velloran://start:8080/"}));
}

TEST(Query, DecodesPercentEscapesAsUtf8AndJoinsRepeats) {
    // The empty piece in "&&" adds nothing, while "c" without an equals sign is a value under the
    // empty name. %ZZ is no escape and stays as text; %FF is not valid UTF-8 and becomes U+FFFD.
    const auto query = QueryParameters::Parse("a=1&b=%C3%A9+x&a=2&&c&d=%ZZ&e=%FF");
    EXPECT_EQ(query.Get("a"), "1,2");
    EXPECT_EQ(query.Get("b"), "\xC3\xA9 x");
    EXPECT_EQ(query.Get(""), "c");
    EXPECT_EQ(query.Get("d"), "%ZZ");
    EXPECT_EQ(query.Get("e"), "\xEF\xBF\xBD");
    EXPECT_EQ(query.Get("zz"), std::nullopt);
}

}  // namespace
}  // namespace Velloran::Daemon
