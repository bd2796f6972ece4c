#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Velloran::Daemon::Testing {

// A WebSocket client written out by hand on a plain TCP socket, so a test decides every
// byte: malformed upgrades, a close handshake without dropping TCP, an abrupt reset.
class RawWebSocket {
public:
    struct Frame {
        uint8_t Opcode = 0;  // 0x1 text, 0x8 close, 0x9 ping, 0xA pong
        std::string Payload;
    };

    // Connects to 127.0.0.1:port; throws when nothing listens.
    explicit RawWebSocket(uint16_t port);
    ~RawWebSocket();
    RawWebSocket(const RawWebSocket&) = delete;
    RawWebSocket& operator=(const RawWebSocket&) = delete;

    // A standard upgrade request for "/" with these extra header lines (each ending in CRLF).
    static std::string UpgradeRequest(uint16_t port, std::string_view extraHeaders = {},
                                      bool withKey = true, std::string_view version = "13");
    bool SendRaw(std::string_view bytes);
    // The status code of the HTTP response (its head is kept in LastResponseHead), or
    // nullopt when the connection ends or nothing arrives in time.
    std::optional<int> ReadResponseStatus(std::chrono::milliseconds timeout);
    // Upgrade with the standard request; true on 101.
    bool Upgrade(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    bool SendText(std::string_view payload);
    bool SendClose(uint16_t code);
    // The next frame from the server; nullopt on end of stream or time-out (see Ended()).
    std::optional<Frame> ReadFrame(std::chrono::milliseconds timeout);
    // The next non-ping frame (pings are counted and answered).
    std::optional<Frame> ReadNonPing(std::chrono::milliseconds timeout);
    // Whether the server ended the TCP connection within the time (data before the end is
    // read and dropped).
    bool WaitForEnd(std::chrono::milliseconds timeout);
    // Closes at once with a reset, the way a crashed client goes.
    void Reset();
    // Ends the sending side of TCP (FIN) without a close frame.
    void EndTcp();
    bool Ended() const { return _ended; }
    int PingsSeen() const { return _pings; }
    const std::string& LastResponseHead() const { return _head; }

private:
    bool SendFrame(uint8_t opcode, std::string_view payload);
    bool Fill(size_t size, std::chrono::steady_clock::time_point deadline);

    int _fd = -1;
    std::string _buffer;
    std::string _head;
    bool _ended = false;
    int _pings = 0;
};

}  // namespace Velloran::Daemon::Testing
