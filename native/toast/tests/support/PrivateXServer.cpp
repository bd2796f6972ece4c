/*
 * Starts Xvfb as a child process and terminates it on destruction.
 */
#include "native/toast/tests/support/PrivateXServer.h"

#include <signal.h>

#include <chrono>

#include "native/toast/tests/support/PrivateSessionBus.h"

namespace Velloran::Testing {

PrivateXServer::PrivateXServer() {
    ProcessStartInfo info;
    // -displayfd 1 makes the server choose a free display and write its number to standard output
    // once ready: "99" becomes ":99".
    info.Argv = {"/usr/bin/Xvfb", "-displayfd", "1",  "-screen", "0",
                 "1024x768x24",   "-nolisten",  "tcp"};
    info.Stdout = StdStream::Pipe;
    _server = std::make_unique<Process>(Process::Start(info));
    _display = ":" + ReadLineFrom(_server->StdoutFd(), std::chrono::seconds(20));
}

PrivateXServer::~PrivateXServer() {
    _server->Kill(SIGTERM);
    _server->WaitForExit(5000);
}

}  // namespace Velloran::Testing
