#pragma once
#include <optional>

#include "Connections/IConnection.h"

namespace Velloran::Daemon {

// The browser's native-messaging pipe: frames on standard input and output. At start
// the two streams are moved to private descriptors and fds 0 and 1 are pointed at
// /dev/null, so no stray write of a library or child can corrupt the framing.
class NativeMessagingConnection : public IConnection {
public:
    // Tests pass their own descriptors; the service uses 0 and 1.
    explicit NativeMessagingConnection(int inputFd = 0, int outputFd = 1);
    ~NativeMessagingConnection() override;

    void StartAsync(const CancellationToken& token) override;
    Message ReceiveMessageAsync(const CancellationToken& token) override;
    void SendMessageAsync(const Message& message, const CancellationToken& token) override;

private:
    int _inputFd;
    int _outputFd;
    std::optional<int> _input;  // empty until started
    std::optional<int> _output;
};

}  // namespace Velloran::Daemon
