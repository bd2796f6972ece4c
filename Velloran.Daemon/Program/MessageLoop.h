#pragma once
#include <memory>
#include <vector>

#include "Connections/IConnection.h"
#include "Listeners/IMessageListener.h"

namespace Velloran::Daemon {

using ListenerList = std::vector<std::unique_ptr<IMessageListener>>;

// Receive, hand to the first listener serving the action, reply; one request at a time,
// until the input ends (0) or the service token is cancelled (0). Other receive
// failures propagate. A listener or send failure becomes an error reply.
class MessageLoop {
public:
    static int Run(IConnection& connection, const ListenerList& listeners,
                   const CancellationToken& token);

private:
    static void Dispatch(IConnection& connection, const ListenerList& listeners,
                         const Message& request, const CancellationToken& token);
};

}  // namespace Velloran::Daemon
