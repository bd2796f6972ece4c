#include "Connections/WebSocketConnection.h"

#include <functional>
#include <stdexcept>

#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <unistd.h>

#include <cerrno>

#include "Connections/LoopbackPeer.h"
#include "Infrastructure/AppLogger.h"
#include "Infrastructure/Exceptions.h"
#include "common/Utf8.h"

namespace Velloran::Daemon {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// "60" for a whole number of seconds, "1.5" otherwise.
std::string SecondsText(std::chrono::milliseconds timeout) {
    const auto ms = timeout.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        // Adding 1000 keeps the leading zeros of the fraction: 1050 ms gives "1050", then "050",
        // then "05" without trailing zeros, so the text is "1.05". The remainder is not zero here,
        // so the loop below stops before the string is empty.
        std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
        while (fraction.back() == '0') {
            fraction.pop_back();
        }
        text += "." + fraction;
    }
    return text;
}

// Header values come from outside: keep log lines short and on one line.
std::string ForLog(std::string_view value) {
    std::string text = Utf8::Shortened(value, 200);
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    return text;
}

// Failures of accept() that concern one caller or a passing shortage, not the listener:
// the service goes on accepting.
bool IsPassingAcceptFailure(const error_code& failure) {
    if (failure.category() != boost::system::system_category())
        return false;
    switch (failure.value()) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case EINTR:
        case EAGAIN:
        case ECONNRESET:
        case ETIMEDOUT:
        case ENETDOWN:
        case ENETUNREACH:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
            return true;
        default:
            return false;
    }
}

}  // namespace

// While alive, a cancellation of the token posts `cancel` onto the I/O context, where it
// aborts whatever operation is pending; the posting is the only cross-thread step.
class WebSocketConnection::CancelOnToken {
public:
    // The post puts a copy of `cancel` in the queue, so it may still run after this object is
    // gone. `cancel` must therefore use only members of the connection, not locals of the
    // operation it was made for.
    CancelOnToken(const CancellationToken& token, asio::io_context& ioc,
                  std::function<void()> cancel)
        : _registration(
              token.Register([&ioc, cancel = std::move(cancel)] { asio::post(ioc, cancel); })) {}

private:
    CancellationRegistration _registration;
};

WebSocketConnection::WebSocketConnection(uint16_t port, std::size_t receiveBufferSize,
                                         UpgradePolicy policy)
    : _acceptor(_ioc),
      _keepAlive(_ioc),
      _acceptRetry(_ioc),
      _receiveBuffer(receiveBufferSize == 0 ? 1 : receiveBufferSize),
      _port(port),
      _policy(std::move(policy)) {}

WebSocketConnection::~WebSocketConnection() {
    // Whoever set the handler may be gone already.
    _clientEnded = nullptr;
    CleanupWebSocket();
}

void WebSocketConnection::SetTimeoutsForTesting(std::chrono::milliseconds receive,
                                                std::chrono::milliseconds request) {
    _receiveTimeout = receive;
    _requestTimeout = request;
}

void WebSocketConnection::SetKeepAliveIntervalForTesting(std::chrono::milliseconds interval) {
    _keepAliveInterval = interval;
}

// Gives 0 while the listener is not open, because the failed lookup yields a default endpoint.
uint16_t WebSocketConnection::LocalPort() const {
    error_code ignored;
    return _acceptor.local_endpoint(ignored).port();
}

bool WebSocketConnection::IsConnected() const {
    return _webSocket && _webSocket->is_open();
}

// The handlers write to locals of the calling method by reference, so that method must not return
// normally before `done` is set. One pass may run some other handler, such as a ping or a
// cancellation, hence the loop.
void WebSocketConnection::RunUntil(const bool& done) {
    // A context that ran out of work stays stopped, and run_one would return 0 at once without
    // this restart.
    _ioc.restart();
    while (!done) {
        if (_ioc.run_one() == 0) {
            throw std::logic_error("WebSocket operation ended without completing.");
        }
    }
}

// Failures to open, bind or listen throw. Port 0 lets the system choose a free port, which
// LocalPort then reports.
void WebSocketConnection::StartAsync(const CancellationToken& /*token*/) {
    if (_acceptor.is_open()) {
        return;
    }
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), _port);
    _acceptor.open(endpoint.protocol());
    _acceptor.set_option(asio::socket_base::reuse_address(true));
    _acceptor.bind(endpoint);
    _acceptor.listen(asio::socket_base::max_listen_connections);
    AppLogger::Info("Đã khởi động WebSocket server trên cổng " + std::to_string(LocalPort()));
}

// Returns one message, however many clients come and go before it arrives. Cancellation is the
// loop's only normal way out, and it surfaces as EndOfInputException.
Message WebSocketConnection::ReceiveMessageAsync(const CancellationToken& token) {
    while (!token.IsCancellationRequested()) {
        if (!IsConnected()) {
            AcceptConnectionAsync(token);
            // Accepting returns without a client only when the token was cancelled, which the loop
            // condition then sees.
            if (!IsConnected()) {
                continue;
            }
        }
        if (std::optional<std::string> bytes = TryReadMessageAsync(token)) {
            return DeserializeMessage(*bytes);
        }
    }
    // The service ends: so does the client being served.
    CleanupWebSocket();
    throw EndOfInputException();
}

// Unreadable input throws but leaves the socket alone, so the client stays connected and the
// caller may receive again.
Message WebSocketConnection::DeserializeMessage(std::string_view bytes) {
    std::optional<Message> message = AppJsonCtx::ReadMessage(bytes);
    if (!message) {
        throw InvalidDataException("Failed to deserialize message. Output is null.");
    }
    return std::move(*message);
}

void WebSocketConnection::AcceptConnectionAsync(const CancellationToken& token) {
    const CancelOnToken cancelAccept(token, _ioc, [this] {
        error_code ignored;
        _acceptor.cancel(ignored);
        _acceptRetry.cancel();
    });
    while (!token.IsCancellationRequested()) {
        _waitingLog.Log(LogLevel::Info, "Đang chờ kết nối WebSocket mới...");
        tcp::socket socket(_ioc);
        bool done = false;
        error_code failure;
        _acceptor.async_accept(socket, [&](error_code ec) {
            failure = ec;
            done = true;
        });
        RunUntil(done);
        if (failure == asio::error::operation_aborted) {
            continue;
        }
        if (failure && !IsPassingAcceptFailure(failure)) {
            throw boost::system::system_error(failure, "Accepting a WebSocket client failed");
        }
        if (failure) {
            // The caller stays queued; a full descriptor table must not be spun on.
            _acceptFailureLog.Log(
                LogLevel::Warn,
                "Accepting a WebSocket client failed, trying again: " + failure.message());
            PauseAfterFailedAccept();
            continue;
        }
        if (!IsPeerOfThisUser(socket)) {
            error_code ignored;
            socket.close(ignored);
            continue;
        }
        socket.set_option(tcp::no_delay(true), failure);  // replies go out whole, not held by Nagle
        if (ServeRequest(std::move(socket))) {
            // What a flood left out is told once a client is served.
            _waitingLog.Flush();
            _otherUserLog.Flush();
            _upgradeRefusalLog.Flush();
            _acceptFailureLog.Flush();
            AppLogger::Info("Client đã kết nối WebSocket.");
            return;
        }
    }
}

void WebSocketConnection::PauseAfterFailedAccept() {
    bool done = false;
    _acceptRetry.expires_after(AcceptRetryDelay);
    _acceptRetry.async_wait([&](error_code) { done = true; });
    RunUntil(done);
}

bool WebSocketConnection::IsPeerOfThisUser(const tcp::socket& socket) {
    error_code failure;
    const tcp::endpoint local = socket.local_endpoint(failure);
    const tcp::endpoint remote = failure ? tcp::endpoint() : socket.remote_endpoint(failure);
    if (failure) {
        return false;  // already gone
    }
    // Any local program of any user can reach the port; only this user's may talk to it.
    const std::optional<uid_t> owner = LoopbackPeer::OwnerUid(local, remote);
    if (owner == ::geteuid()) {
        return true;
    }
    _otherUserLog.Log(
        LogLevel::Warn,
        "Refused a WebSocket connection from port " + std::to_string(remote.port()) +
            (owner ? " of user " + std::to_string(*owner) : std::string(" of an unknown user")));
    return false;
}

bool WebSocketConnection::ServeRequest(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(64 * 1024);

    bool done = false;
    error_code failure;
    stream.expires_after(_requestTimeout);
    http::async_read(stream, buffer, parser, [&](error_code ec, std::size_t) {
        failure = ec;
        done = true;
    });
    RunUntil(done);
    if (failure) {
        // Not HTTP, too large, or too slow: drop it and serve the next caller.
        return false;
    }
    const http::request<http::string_body>& request = parser.get();

    const auto answer = [&](http::status status) {
        http::response<http::empty_body> response{status, request.version()};
        response.keep_alive(false);
        response.prepare_payload();
        bool written = false;
        stream.expires_after(_requestTimeout);
        http::async_write(stream, response, [&](error_code, std::size_t) { written = true; });
        RunUntil(written);
        error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.socket().close(ignored);
    };

    if (!websocket::is_upgrade(request)) {
        answer(http::status::bad_request);
        return false;
    }
    const auto field = [&](http::field name) -> std::optional<std::string_view> {
        const auto found = request.find(name);
        if (found == request.end()) {
            return std::nullopt;
        }
        return std::string_view(found->value().data(), found->value().size());
    };
    const std::optional<std::string_view> host = field(http::field::host);
    if (!host || !UpgradePolicy::IsLoopbackHost(*host)) {
        _upgradeRefusalLog.Log(LogLevel::Warn, "Refused a WebSocket upgrade for host '" +
                                                   ForLog(host.value_or("")) + "'");
        answer(http::status::forbidden);
        return false;
    }
    const std::optional<std::string_view> origin = field(http::field::origin);
    if (origin && !_policy.IsAllowedOrigin(*origin)) {
        _upgradeRefusalLog.Log(LogLevel::Warn,
                               "Refused a WebSocket upgrade from origin '" + ForLog(*origin) + "'");
        answer(http::status::forbidden);
        return false;
    }

    CleanupWebSocket();
    auto webSocket = std::make_unique<WebSocket>(std::move(stream));
    webSocket->read_message_max(MaxMessageSize);
    webSocket->auto_fragment(false);
    webSocket->control_callback(
        [socket = webSocket.get()](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::close) {
                socket->next_layer().ExpectCloseReply(1000, "Client closed connection");
            }
        });
    done = false;
    beast::get_lowest_layer(*webSocket).expires_after(_requestTimeout);
    webSocket->async_accept(request, [&](error_code ec) {
        failure = ec;
        done = true;
    });
    RunUntil(done);
    if (failure) {
        // Wrong upgrade headers: Beast has answered with its error status. Only this caller
        // is dropped; the service goes on serving.
        _upgradeRefusalLog.Log(
            LogLevel::Warn, "Refused a malformed WebSocket upgrade: " + ForLog(failure.message()));
        return false;
    }
    beast::get_lowest_layer(*webSocket).expires_never();
    _webSocket = std::move(webSocket);
    _pingInFlight = std::make_shared<bool>(false);
    return true;
}

// Gathers the pieces of one message under a single deadline. Each way of losing the client goes
// through `lost`, which logs, drops the socket and yields nullopt, so the caller can accept the
// next client.
std::optional<std::string> WebSocketConnection::TryReadMessageAsync(
    const CancellationToken& token) {
    const auto lost = [this](LogLevel level, const std::string& text) {
        AppLogger::Log(level, text);
        CleanupWebSocket();
        return std::nullopt;
    };
    if (!_webSocket) {
        return lost(LogLevel::Error,
                    "Lỗi không mong đợi khi nhận dữ liệu WebSocket: "
                    "WebSocket is not connected.");
    }
    const CancelOnToken cancelRead(token, _ioc, [this] {
        // The posted call may run after the socket was dropped, so it has to check.
        if (_webSocket) {
            beast::get_lowest_layer(*_webSocket).cancel();
        }
    });
    // One deadline for the whole message, however many frames and pieces it comes in.
    const auto deadline = std::chrono::steady_clock::now() + _receiveTimeout;
    // Ties the pinging to the scope of the read: every exit, including an exception, clears the
    // flag and cancels the timer.
    struct KeepAlive {
        WebSocketConnection& connection;
        explicit KeepAlive(WebSocketConnection& c) : connection(c) {
            connection._waitingForMessage = true;
            connection.ArmKeepAlive();
        }
        ~KeepAlive() {
            connection._waitingForMessage = false;
            connection._keepAlive.cancel();
        }
    };
    const KeepAlive keepAlive(*this);
    std::string message;
    error_code failure;
    while (!token.IsCancellationRequested()) {
        bool done = false;
        std::size_t received = 0;
        // The same absolute time is set on each pass. With 60 s, a piece that arrives after 50 s
        // leaves 10 s for the rest.
        beast::get_lowest_layer(*_webSocket).expires_at(deadline);
        _webSocket->async_read_some(asio::buffer(_receiveBuffer),
                                    [&](error_code ec, std::size_t n) {
                                        failure = ec;
                                        received = n;
                                        done = true;
                                    });
        RunUntil(done);
        if (failure) {
            break;
        }
        // Only text is kept; a binary message is read to its end and comes back as an empty
        // string.
        if (_webSocket->got_text()) {
            message.append(reinterpret_cast<const char*>(_receiveBuffer.data()), received);
        }
        // A 10,000-byte message read through a 4,096-byte buffer needs at least three passes
        // before this holds.
        if (_webSocket->is_message_done()) {
            beast::get_lowest_layer(*_webSocket).expires_never();
            return message;
        }
    }
    // The order matters: a cancelled read also fails with an error code, so the token is checked
    // before the time-out and the general case, or a shutdown would be logged as a lost
    // connection.
    if (failure == websocket::error::closed) {
        return lost(LogLevel::Info, "Client gửi tín hiệu đóng. Đang ngắt kết nối.");
    }
    if (token.IsCancellationRequested()) {
        return lost(LogLevel::Error, "Lỗi không mong đợi khi nhận dữ liệu WebSocket: " +
                                         std::string(OperationCanceledException().what()));
    }
    if (failure == beast::error::timeout) {
        return lost(LogLevel::Warn, "Client không phản hồi sau " + SecondsText(_receiveTimeout) +
                                        "s. Ngắt kết nối zombie.");
    }
    return lost(LogLevel::Warn, "Mất kết nối WebSocket: " + failure.message());
}

// Each wait arms the next one, so pings repeat until the read ends. They do not extend the read
// deadline: with the defaults a silent client is pinged after 30 s and still dropped at 60 s.
void WebSocketConnection::ArmKeepAlive() {
    // Setting a new expiry cancels a wait still pending on this timer, so two chains of pings
    // cannot run side by side.
    _keepAlive.expires_after(_keepAliveInterval);
    _keepAlive.async_wait([this](error_code ec) {
        // A wait that expired just as the read ended may still run: check it is wanted.
        if (ec || !_waitingForMessage || !IsConnected()) {
            return;
        }
        // One ping at a time: a client that stops reading leaves the last one unwritten.
        if (!*_pingInFlight) {
            *_pingInFlight = true;
            // The handler shares ownership of the flag because it may run after this socket has
            // been replaced.
            _webSocket->async_ping({}, [inFlight = _pingInFlight](error_code) {
                // A ping that cannot be written shows up as a failed read.
                *inFlight = false;
            });
        }
        ArmKeepAlive();
    });
}

// Blocks until the whole message is written. Without a client it throws at once; a failed,
// timed-out or cancelled write drops the client first and then throws.
void WebSocketConnection::SendMessageAsync(const Message& message, const CancellationToken& token) {
    if (!IsConnected()) {
        throw std::logic_error("WebSocket is not connected or already closed.");
    }
    const std::string text = AppJsonCtx::Write(message);
    const CancelOnToken cancelWrite(token, _ioc, [this] {
        if (_webSocket) {
            beast::get_lowest_layer(*_webSocket).cancel();
        }
    });
    bool done = false;
    error_code failure;
    _webSocket->text(true);
    // A client that stops reading must not hold the service forever.
    beast::get_lowest_layer(*_webSocket).expires_after(_receiveTimeout);
    // The write refers to `text` without copying it, so the string must live until RunUntil
    // returns.
    _webSocket->async_write(asio::buffer(text), [&](error_code ec, std::size_t) {
        failure = ec;
        done = true;
    });
    RunUntil(done);
    if (failure) {
        CleanupWebSocket();
        throw boost::system::system_error(failure, "Sending over the WebSocket failed");
    }
    beast::get_lowest_layer(*_webSocket).expires_never();
}

void WebSocketConnection::SetClientEndedHandler(std::function<void()> handler) {
    _clientEnded = std::move(handler);
}

// Closes the TCP socket without a WebSocket closing handshake. Further calls do nothing until
// there is a new socket, so the handler runs once for each client.
void WebSocketConnection::CleanupWebSocket() {
    if (_webSocket) {
        error_code ignored;
        beast::get_lowest_layer(*_webSocket).socket().close(ignored);
        // Reset before the handler is called, so that the handler already finds IsConnected false.
        _webSocket.reset();
        if (_clientEnded)
            _clientEnded();
    }
}

}  // namespace Velloran::Daemon
