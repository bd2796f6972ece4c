// Who owns the far end of a loopback connection, asked of the kernel.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "Connections/LoopbackPeer.h"
#include "common/Process.h"

namespace Velloran::Daemon::Testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Family {
    const char* Name;
    const char* Address;
};

// The parameter is the address family, so the same checks run over IPv4 and IPv6.
class LoopbackPeerOwner : public ::testing::TestWithParam<Family> {};

TEST_P(LoopbackPeerOwner, IsThisUserForAClientOfThisProcess) {
    asio::io_context ioc;
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(GetParam().Address);
    tcp::acceptor acceptor(ioc);
    // Open and bind report through ec, so a machine without IPv6 skips the test where it would
    // otherwise throw.
    acceptor.open(address.is_v4() ? tcp::v4() : tcp::v6(), ec);
    if (!ec)
        acceptor.bind({address, 0}, ec);
    if (ec)
        GTEST_SKIP() << GetParam().Address << " is not available here: " << ec.message();
    acceptor.listen();
    tcp::socket client(ioc);
    // Connecting before accepting works on one thread because the kernel completes the handshake
    // for a listening socket by itself.
    client.connect(acceptor.local_endpoint());
    tcp::socket served = acceptor.accept();
    // The endpoints are given as the served socket sees them, and the answer is the owner of the
    // socket at the other end.
    EXPECT_EQ(LoopbackPeer::OwnerUid(served.local_endpoint(), served.remote_endpoint()),
              ::geteuid());
    // The reverse four-tuple names the served socket, which is this process's too.
    EXPECT_EQ(LoopbackPeer::OwnerUid(served.remote_endpoint(), served.local_endpoint()),
              ::geteuid());
    // A four-tuple nobody uses.
    EXPECT_EQ(LoopbackPeer::OwnerUid(served.local_endpoint(), {address, 1}), std::nullopt);
    // Both sources agree.
    bool answered = false;
    // An empty result alone can't tell "the kernel knows no such socket" from "the kernel gave no
    // answer"; the flag separates the two.
    EXPECT_EQ(LoopbackPeer::OwnerUidFromSockDiag(served.local_endpoint(), served.remote_endpoint(),
                                                 answered),
              ::geteuid());
    EXPECT_TRUE(answered);
    EXPECT_EQ(LoopbackPeer::OwnerUidFromSockDiag(served.local_endpoint(), {address, 1}, answered),
              std::nullopt);
    EXPECT_TRUE(answered) << "no such socket is an answer";
    EXPECT_EQ(LoopbackPeer::OwnerUidFromProcNet(served.local_endpoint(), served.remote_endpoint()),
              ::geteuid());
    EXPECT_EQ(LoopbackPeer::OwnerUidFromProcNet(served.local_endpoint(), {address, 1}),
              std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Loopback, LoopbackPeerOwner,
                         ::testing::Values(Family{"IPv4", "127.0.0.1"}, Family{"IPv6", "::1"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(LoopbackPeerOwner, IsTheOtherUserForAClientRunAsThatUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user (setpriv)";
    asio::io_context ioc;
    tcp::acceptor acceptor(ioc, {asio::ip::make_address_v4("127.0.0.1"), 0});
    const std::string port = std::to_string(acceptor.local_endpoint().port());
    ProcessStartInfo start;
    // setpriv changes the user and then runs bash, whose /dev/tcp redirection opens the connection
    // as descriptor 3. The sleep keeps that socket open while its owner is looked up; /dev/tcp is
    // a bash feature, so plain sh might not do.
    start.Argv = {"/usr/bin/setpriv",
                  "--reuid=65534",
                  "--regid=65534",
                  "--clear-groups",
                  "/bin/bash",
                  "-c",
                  "exec 3<>/dev/tcp/127.0.0.1/" + port + " && sleep 5"};
    start.Stdin = StdStream::Null;
    start.Stdout = StdStream::Null;
    // Keeping stderr lets a complaint from setpriv or bash show up in the test output.
    start.Stderr = StdStream::Inherit;
    Process client = Process::Start(start);
    // Blocks until the child has connected, so the owner is not asked for too early.
    tcp::socket served = acceptor.accept();
    EXPECT_EQ(LoopbackPeer::OwnerUid(served.local_endpoint(), served.remote_endpoint()),
              uid_t{65534});
    EXPECT_EQ(LoopbackPeer::OwnerUidFromProcNet(served.local_endpoint(), served.remote_endpoint()),
              uid_t{65534});
    // Ends the client without waiting out its sleep; the wait that follows collects the exit
    // status.
    client.Kill(SIGKILL);
    client.WaitForExit(-1);
}

}  // namespace
}  // namespace Velloran::Daemon::Testing
