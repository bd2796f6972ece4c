/*
 * Carries messages over a pair of pipe descriptors, one per direction. StartAsync must come first:
 * it moves both pipes to private descriptors, and the other operations refuse to run without them.
 * FrameCodec does the framing, while the helpers here deal with short reads and writes,
 * interrupted calls and a vanished peer.
 */
#include "Connections/NativeMessagingConnection.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Connections/FrameCodec.h"
#include "Infrastructure/Exceptions.h"

namespace Velloran::Daemon {

namespace {

// The browser closing its end of the pipe shows as one of these.
bool IsPeerGone(int error) {
    return error == EPIPE || error == ECONNRESET || error == ENOTCONN;
}

class FdSource : public IByteSource {
public:
    explicit FdSource(int fd) : _fd(fd) {}
    size_t ReadSome(char* buffer, size_t size) override {
        for (;;) {
            const ssize_t n = ::read(_fd, buffer, size);
            // A result of 0 is the end of input and is passed on as such. Fewer bytes than asked
            // is normal, because FrameCodec keeps reading.
            if (n >= 0)
                return static_cast<size_t>(n);
            if (errno == EINTR)
                continue;
            // Reported as the end of input, so the frame reader throws EndOfInputException, the
            // normal end of the service, and not a system error.
            if (IsPeerGone(errno))
                return 0;
            throw std::system_error(errno, std::generic_category(), "Cannot read standard input");
        }
    }

private:
    int _fd;
};

void WriteAllToFd(int fd, const char* data, size_t size) {
    // A pipe may take only part of the data, so the pointer and the remaining size move on by what
    // was written.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (IsPeerGone(errno))
                return;  // nobody reads any more: the bytes are dropped
            throw std::system_error(errno, std::generic_category(), "Cannot write standard output");
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// Moves `fd` to a private close-on-exec descriptor and puts /dev/null in its place.
int TakeOver(int fd, int nullFlags) {
    // Asks for the lowest free number from 3 up, so the copy can never land on a standard stream.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0)
        throw std::system_error(errno, std::generic_category(), "Cannot take over fd");
    // dup2 does not carry the close-on-exec flag over to `fd`, so child processes inherit
    // /dev/null there.
    const int null = ::open("/dev/null", nullFlags | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, fd);
        ::close(null);
    }
    return moved;
}

}  // namespace

NativeMessagingConnection::NativeMessagingConnection(int inputFd, int outputFd)
    : _inputFd(inputFd), _outputFd(outputFd) {}

NativeMessagingConnection::~NativeMessagingConnection() {
    // Only the private copies belong to this object. Without a start there is nothing to close.
    if (_input)
        ::close(*_input);
    if (_output)
        ::close(*_output);
}

void NativeMessagingConnection::StartAsync(const CancellationToken& token) {
    token.ThrowIfCancellationRequested();
    // A second take-over would pick up /dev/null in place of the pipe and lose the connection.
    if (_input || _output)
        return;
    _input = TakeOver(_inputFd, O_RDONLY);
    _output = TakeOver(_outputFd, O_WRONLY);
}

Message NativeMessagingConnection::ReceiveMessageAsync(const CancellationToken& token) {
    if (!_input)
        throw ArgumentNullException("stdin");
    token.ThrowIfCancellationRequested();
    // The source keeps no bytes of its own, so a new one for each message loses nothing between
    // frames.
    FdSource source(*_input);
    return FrameCodec::ReadMessage(source);
}

void NativeMessagingConnection::SendMessageAsync(const Message& message,
                                                 const CancellationToken& token) {
    if (!_output)
        throw ArgumentNullException("stdout");
    token.ThrowIfCancellationRequested();
    const std::string frame = FrameCodec::EncodeFrame(message);
    WriteAllToFd(*_output, frame.data(), frame.size());
}

}  // namespace Velloran::Daemon
