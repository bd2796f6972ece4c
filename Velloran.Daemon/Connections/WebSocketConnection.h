#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "Connections/CloseReplyStream.h"
#include "Connections/IConnection.h"
#include "Connections/UpgradePolicy.h"
#include "Infrastructure/LogRateLimit.h"

namespace Velloran::Daemon {

// The transport for pages that reach the service over ws://127.0.0.1:PORT/. One client at a
// time: while one is connected no further connection is accepted, so a second client waits
// in the listen backlog. Every operation runs the private I/O context on the calling thread.
class WebSocketConnection : public IConnection {
public:
    // The longest wait for one whole message from the client.
    static constexpr std::chrono::seconds ReceiveTimeout{60};
    // The longest wait for the HTTP request of a new connection.
    static constexpr std::chrono::seconds RequestTimeout{10};
    // Largest message the service assembles; a larger one drops the client (close 1009).
    static constexpr std::size_t MaxMessageSize = std::size_t{64} << 20;
    // While waiting for a message the service pings this often, so that proxies and
    // browsers keep an idle page connected until the receive time-out.
    static constexpr std::chrono::seconds KeepAliveInterval{30};
    // After an accept that failed for a passing reason (no descriptor free, a connection
    // aborted while queued) the service waits this long before it accepts again.
    static constexpr std::chrono::milliseconds AcceptRetryDelay{100};

    WebSocketConnection(uint16_t port, std::size_t receiveBufferSize,
                        UpgradePolicy policy = UpgradePolicy::FromBuildSettings());
    ~WebSocketConnection() override;
    WebSocketConnection(const WebSocketConnection&) = delete;
    WebSocketConnection& operator=(const WebSocketConnection&) = delete;

    // Binds the listener; once started, a further call does nothing.
    void StartAsync(const CancellationToken& token) override;
    Message ReceiveMessageAsync(const CancellationToken& token) override;
    void SendMessageAsync(const Message& message, const CancellationToken& token) override;
    void SetClientEndedHandler(std::function<void()> handler) override;

    void AcceptConnectionAsync(const CancellationToken& token);
    // One whole text message; nullopt when the client went away (closed, silent, failed).
    std::optional<std::string> TryReadMessageAsync(const CancellationToken& token);
    static Message DeserializeMessage(std::string_view bytes);
    void CleanupWebSocket();

    bool IsConnected() const;
    // The bound port (useful when constructed with port 0).
    uint16_t LocalPort() const;

    // Tests only: shorter waits, so a silent client is dropped within the test's time.
    void SetTimeoutsForTesting(std::chrono::milliseconds receive,
                               std::chrono::milliseconds request);
    void SetKeepAliveIntervalForTesting(std::chrono::milliseconds interval);

private:
    using WebSocket = boost::beast::websocket::stream<CloseReplyStream>;

    // Runs the I/O context until `done` is set by a completion handler.
    void RunUntil(const bool& done);
    // Posts `cancel` onto the I/O context when the token is cancelled.
    class CancelOnToken;
    // Reads the HTTP request of a new connection and answers or upgrades it; true when it
    // became the current socket.
    bool ServeRequest(boost::asio::ip::tcp::socket socket);
    // True when the peer's socket belongs to the user this service runs as.
    bool IsPeerOfThisUser(const boost::asio::ip::tcp::socket& socket);
    // Waits AcceptRetryDelay, or until the accept is cancelled.
    void PauseAfterFailedAccept();
    // Pings the client every keep-alive interval while _waitingForMessage holds.
    void ArmKeepAlive();

    boost::asio::io_context _ioc;
    boost::asio::ip::tcp::acceptor _acceptor;
    std::unique_ptr<WebSocket> _webSocket;
    boost::asio::steady_timer _keepAlive;
    boost::asio::steady_timer _acceptRetry;
    // Lines that any local program can cause at any rate; one flood does not hide the others.
    LogRateLimit _waitingLog;
    LogRateLimit _otherUserLog;
    LogRateLimit _upgradeRefusalLog;
    // Few: while no descriptor is free the log file cannot be opened either, and the count
    // written once a client is served is what reaches the log.
    LogRateLimit _acceptFailureLog{3};
    bool _waitingForMessage = false;
    // Per socket: whether its keep-alive ping is still being written.
    std::shared_ptr<bool> _pingInFlight = std::make_shared<bool>(false);
    std::function<void()> _clientEnded;
    std::vector<uint8_t> _receiveBuffer;
    uint16_t _port;
    UpgradePolicy _policy;
    std::chrono::milliseconds _receiveTimeout = ReceiveTimeout;
    std::chrono::milliseconds _requestTimeout = RequestTimeout;
    std::chrono::milliseconds _keepAliveInterval = KeepAliveInterval;
};

}  // namespace Velloran::Daemon
