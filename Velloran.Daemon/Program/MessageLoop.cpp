/*
 * Runs the service's request cycle over one connection: Run receives a message, Dispatch hands it
 * to the first listener with the same action number, and the reply goes out before the next
 * receive. Whatever a listener or the sending of its reply throws is caught in Dispatch, logged
 * and turned into an error reply, while receive failures other than the end of input leave Run.
 * Cancellation is checked between these steps.
 */
#include "Program/MessageLoop.h"

#include "Infrastructure/AppLogger.h"
#include "Infrastructure/Exceptions.h"
#include "Models/ReplyText.h"
#include "common/FailureStack.h"

namespace Velloran::Daemon {

int MessageLoop::Run(IConnection& connection, const ListenerList& listeners,
                     const CancellationToken& token) {
    // One client's transfers must never be seen by the next one.
    connection.SetClientEndedHandler([&listeners] {
        for (const auto& listener : listeners)
            listener->ResetClientState();
    });
    // The handler holds a reference to the listener list, so it must not outlive this call; the
    // destructor removes it also when a receive failure is thrown.
    struct ForgetHandler {
        IConnection& connection;
        ~ForgetHandler() { connection.SetClientEndedHandler(nullptr); }
    } forgetHandler{connection};
    connection.StartAsync(token);
    while (!token.IsCancellationRequested()) {
        Message request;
        try {
            request = connection.ReceiveMessageAsync(token);
        } catch (const EndOfInputException&) {
            return 0;
        }
        Dispatch(connection, listeners, request, token);
    }
    return 0;
}

namespace {

std::string FailureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown failure.";
    }
}

void SendErrorReply(IConnection& connection, const Message& request, std::exception_ptr failure,
                    const CancellationToken& sendToken) {
    // Data stays absent, so the reply carries only the shortened text, the request's own action
    // number and error code 2.
    Message error;
    error._action = request._action;
    error._errorCode = 2;
    error.ErrorMessage = ReplyText::ErrorText(FailureText(failure));
    try {
        connection.SendMessageAsync(error, sendToken);
    } catch (...) {
        // Nothing more can reach the page.
    }
}

}  // namespace

void MessageLoop::Dispatch(IConnection& connection, const ListenerList& listeners,
                           const Message& request, const CancellationToken& token) {
    // Replies go out even after a forced exit has cancelled the service token.
    const CancellationToken sendToken;
    for (const auto& listener : listeners) {
        if (token.IsCancellationRequested())
            return;
        if (static_cast<int32_t>(listener->Action()) != request._action)
            continue;
        try {
            const Message reply = listener->ProcessAsync(request, token);
            connection.SendMessageAsync(reply, sendToken);
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            // Logged under the loop's name, as the rest of the suite reads it.
            AppLogger::Log(LogLevel::Exception, DescribeFailure(failure),
                           CallerInfo{"MainAsync", __FILE__, __LINE__});
            SendErrorReply(connection, request, failure, sendToken);
        }
        // The first match ends the search even after a failure. Without a match the loop runs out
        // and nothing is sent.
        return;
    }
}

}  // namespace Velloran::Daemon
