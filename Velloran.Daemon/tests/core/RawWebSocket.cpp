/*
 * A small WebSocket client on a plain loopback TCP socket, for tests that need control over the
 * bytes on the wire. Sends go straight to the socket, while reads go through _buffer: Fill tops it
 * up until a deadline, and the read methods cut whole responses and frames from its front. The
 * upgrade has to come before any frames, and bytes that arrive together with the response head
 * stay buffered for the first frame read. Once the peer closes or receiving fails, _ended stays
 * set.
 */
#include "RawWebSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace Velloran::Daemon::Testing {

RawWebSocket::RawWebSocket(uint16_t port) {
    _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (_fd < 0 || ::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
}

RawWebSocket::~RawWebSocket() {
    // Reset closes the socket itself and leaves -1, which keeps the descriptor from being closed
    // twice.
    if (_fd >= 0)
        ::close(_fd);
}

// Leaving out the key or passing an empty version drops that header, which allows incomplete
// handshakes. The extra headers go in unchanged, so each must bring its own CR LF.
std::string RawWebSocket::UpgradeRequest(uint16_t port, std::string_view extraHeaders, bool withKey,
                                         std::string_view version) {
    std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
    if (withKey)
        request += "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    if (!version.empty())
        request += "Sec-WebSocket-Version: " + std::string(version) + "\r\n";
    request += extraHeaders;
    request += "\r\n";
    return request;
}

bool RawWebSocket::SendRaw(std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the data, so the loop goes on with the rest. MSG_NOSIGNAL
        // turns a closed peer into an error return where SIGPIPE could end the process.
        const ssize_t n = ::send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Makes sure that at least size bytes are buffered; more may arrive and are kept. False means
// timeout, a poll failure or the end of the connection, and only the last sets _ended. Bytes
// already received stay in the buffer either way.
bool RawWebSocket::Fill(size_t size, std::chrono::steady_clock::time_point deadline) {
    while (_buffer.size() < size) {
        // The time left is worked out afresh in each round, so interrupts and small chunks don't
        // extend the wait. Less than 1 ms left counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry{_fd, POLLIN, 0};
        const int r = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        char chunk[65536];
        const ssize_t n = ::recv(_fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is an orderly close and a negative value an error such as a reset; both count as
        // the end.
        if (n <= 0) {
            _ended = true;
            return false;
        }
        _buffer.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

std::optional<int> RawWebSocket::ReadResponseStatus(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t end;
    while ((end = _buffer.find("\r\n\r\n")) == std::string::npos) {
        // Asks for one byte more than is buffered, so any new data leads to another search for the
        // blank line.
        if (!Fill(_buffer.size() + 1, deadline))
            return std::nullopt;
    }
    _head = _buffer.substr(0, end + 4);
    _buffer.erase(0, end + 4);
    // A body announced by Content-Length is dropped with the head.
    const auto length = _head.find("Content-Length: ");
    if (length != std::string::npos) {
        // "Content-Length: " is 16 characters long, and std::stoul stops at the CR after the
        // digits. If the body doesn't arrive in time, the status is still returned.
        const size_t body = std::stoul(_head.substr(length + 16));
        if (Fill(body, deadline))
            _buffer.erase(0, body);
    }
    // In "HTTP/1.1 101" the status takes the three characters from offset 9, so 12 are needed. A
    // head that isn't HTTP gives -1, while no complete head gives an empty result.
    if (_head.size() < 12 || _head.compare(0, 5, "HTTP/") != 0)
        return -1;
    return std::stoi(_head.substr(9, 3));
}

bool RawWebSocket::Upgrade(std::chrono::milliseconds timeout) {
    if (!SendRaw(UpgradeRequest(0)))
        return false;
    return ReadResponseStatus(timeout) == 101;
}

// Sends the payload as one final frame: 0x80 in the first byte marks it as final. In the second
// byte 0x80 announces the mask that the protocol demands from clients.
bool RawWebSocket::SendFrame(uint8_t opcode, std::string_view payload) {
    std::string frame;
    frame.push_back(static_cast<char>(0x80 | opcode));
    const uint8_t mask[4] = {0x12, 0x34, 0x56, 0x78};
    // Up to 125 the length fits in the second byte. A payload of 300 is sent as 126, 0x01, 0x2C,
    // and one of 65536 as 127 followed by eight bytes, highest first.
    if (payload.size() < 126) {
        frame.push_back(static_cast<char>(0x80 | payload.size()));
    } else if (payload.size() <= 0xFFFF) {
        frame.push_back(static_cast<char>(0x80 | 126));
        frame.push_back(static_cast<char>(payload.size() >> 8));
        frame.push_back(static_cast<char>(payload.size() & 0xFF));
    } else {
        frame.push_back(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(static_cast<char>((uint64_t{payload.size()} >> shift) & 0xFF));
    }
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < payload.size(); ++i)
        frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    return SendRaw(frame);
}

bool RawWebSocket::SendText(std::string_view payload) {
    return SendFrame(0x1, payload);
}

bool RawWebSocket::SendClose(uint16_t code) {
    // The code goes out high byte first: 1000 becomes 0x03 0xE8.
    const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
    return SendFrame(0x8, std::string_view(payload, 2));
}

// Nothing is removed from the buffer until the whole frame is there, so a call that timed out can
// be repeated. The final and mask bits are not looked at: fragments come back as separate frames
// and the payload is returned as received.
std::optional<RawWebSocket::Frame> RawWebSocket::ReadFrame(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!Fill(2, deadline))
        return std::nullopt;
    // The cast keeps bytes above 0x7F from turning negative in the length sums. The buffer is read
    // at each call, so bytes added by a later Fill are seen.
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(_buffer[i]); };
    Frame frame;
    frame.Opcode = byte(0) & 0x0F;
    uint64_t length = byte(1) & 0x7F;
    size_t header = 2;
    if (length == 126) {
        if (!Fill(4, deadline))
            return std::nullopt;
        length = uint64_t{byte(2)} << 8 | byte(3);
        header = 4;
    } else if (length == 127) {
        if (!Fill(10, deadline))
            return std::nullopt;
        length = 0;
        for (size_t i = 2; i < 10; ++i)
            length = length << 8 | byte(i);
        header = 10;
    }
    if (!Fill(header + length, deadline))
        return std::nullopt;
    frame.Payload = _buffer.substr(header, length);
    _buffer.erase(0, header + length);
    return frame;
}

std::optional<RawWebSocket::Frame> RawWebSocket::ReadNonPing(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // All reads share one deadline, so a steady stream of pings can't prolong the wait.
        auto frame = ReadFrame(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        if (!frame || frame->Opcode != 0x9)
            return frame;
        ++_pings;
        // Opcode 0xA is a pong, which must carry the payload of the ping it answers.
        SendFrame(0xA, frame->Payload);
    }
}

bool RawWebSocket::WaitForEnd(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!_ended) {
        // Unread data is thrown away, since a byte left in the buffer would satisfy Fill at once
        // and the socket would never be read.
        _buffer.clear();
        // Fill also returns false when the connection ends, so _ended decides whether this was a
        // timeout.
        if (!Fill(1, deadline) && !_ended)
            return false;
    }
    return true;
}

// Closes only the sending side, so the peer sees the end of input while its remaining data can
// still be read.
void RawWebSocket::EndTcp() {
    ::shutdown(_fd, SHUT_WR);
}

void RawWebSocket::Reset() {
    // Lingering switched on with a time of zero makes close abort the connection with a reset in
    // place of the normal shutdown.
    linger abortive{1, 0};
    ::setsockopt(_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(_fd);
    _fd = -1;
}

}  // namespace Velloran::Daemon::Testing
