#pragma once
#include <sys/types.h>

#include <optional>

#include <boost/asio/ip/tcp.hpp>

namespace Velloran::Daemon {

// Who is at the other end of a TCP connection on this machine. On loopback the peer's
// socket is a socket of this host, so the kernel can name the user that owns it.
class LoopbackPeer {
public:
    // The owner of the socket whose address is `remote` and whose peer is `local` (the two
    // ends of an accepted connection, as this side sees them). nullopt when the kernel
    // knows no such socket, or it has already been closed by its program.
    // Asks NETLINK_SOCK_DIAG; where that cannot answer (no diag support in the kernel), reads
    // /proc/net/tcp or tcp6.
    static std::optional<uid_t> OwnerUid(const boost::asio::ip::tcp::endpoint& local,
                                         const boost::asio::ip::tcp::endpoint& remote);
    // The two sources on their own.
    static std::optional<uid_t> OwnerUidFromSockDiag(const boost::asio::ip::tcp::endpoint& local,
                                                     const boost::asio::ip::tcp::endpoint& remote,
                                                     bool& answered);
    static std::optional<uid_t> OwnerUidFromProcNet(const boost::asio::ip::tcp::endpoint& local,
                                                    const boost::asio::ip::tcp::endpoint& remote);
};

}  // namespace Velloran::Daemon
