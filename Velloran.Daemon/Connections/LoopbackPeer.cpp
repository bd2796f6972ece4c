/*
 * Finds the user who owns the far end of a loopback connection by looking up the peer's own socket
 * in the kernel. OwnerUid asks over netlink first and reads the /proc table only if that gave no
 * answer. Both lookups swap the two ends, because what is remote here is local to the peer. Both
 * also treat a socket without an inode as having no owner.
 */
#include "Connections/LoopbackPeer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace Velloran::Daemon {

namespace {

using tcp = boost::asio::ip::tcp;

// Closes the netlink socket on each of the many early returns. Copying is disabled because two
// owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : _fd(fd) {}
    ~Fd() {
        if (_fd >= 0)
            ::close(_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return _fd; }

private:
    int _fd;
};

// The address in the network-order words inet_diag uses.
void CopyAddress(const boost::asio::ip::address& address, __be32 (&words)[4]) {
    // An IPv4 address fills only the first word, so the other three must be zeroed here.
    std::memset(words, 0, sizeof words);
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        std::memcpy(words, bytes.data(), bytes.size());
    } else {
        const auto bytes = address.to_v6().to_bytes();
        std::memcpy(words, bytes.data(), bytes.size());
    }
}

}  // namespace

std::optional<uid_t> LoopbackPeer::OwnerUid(const tcp::endpoint& local,
                                            const tcp::endpoint& remote) {
    if (local.address().is_v4() != remote.address().is_v4())
        return std::nullopt;
    bool answered = false;
    // The flag separates "the kernel says there is no owner", which is final, from "the kernel
    // could not be asked", which leads to the /proc table.
    const std::optional<uid_t> owner = OwnerUidFromSockDiag(local, remote, answered);
    return answered ? owner : OwnerUidFromProcNet(local, remote);
}

std::optional<uid_t> LoopbackPeer::OwnerUidFromProcNet(const tcp::endpoint& local,
                                                       const tcp::endpoint& remote) {
    if (local.address().is_v4() != remote.address().is_v4())
        return std::nullopt;
    // The kernel's spelling: each 32-bit word of the address as it lies in memory, in
    // upper-case hex, then ':' and the port in hex.
    const auto spell = [](const tcp::endpoint& endpoint) {
        __be32 words[4];
        CopyAddress(endpoint.address(), words);
        const int count = endpoint.address().is_v4() ? 1 : 4;
        std::string text;
        char piece[16];
        for (int i = 0; i < count; ++i) {
            std::snprintf(piece, sizeof piece, "%08X", static_cast<unsigned>(words[i]));
            text += piece;
        }
        std::snprintf(piece, sizeof piece, ":%04X", static_cast<unsigned>(endpoint.port()));
        return text + piece;
    };
    // The row sought is the peer's, so its own address is our remote end. Without the swap the
    // search would find this process's socket and return the service's user.
    const std::string peerLocal = spell(remote);
    const std::string peerRemote = spell(local);
    std::ifstream table(local.address().is_v4() ? "/proc/net/tcp" : "/proc/net/tcp6");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, own, peer, state, queues, timer, retransmits, uid, timeout, inode;
        // All ten leading columns must be present, which skips blank or cut-off lines.
        if (!(fields >> slot >> own >> peer >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        if (own != peerLocal || peer != peerRemote)
            continue;
        if (inode == "0")
            return std::nullopt;  // closed by its program
        // std::stoul throws when the column is not a number or does not fit, and that counts as
        // owner unknown.
        try {
            return static_cast<uid_t>(std::stoul(uid));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<uid_t> LoopbackPeer::OwnerUidFromSockDiag(const tcp::endpoint& local,
                                                        const tcp::endpoint& remote,
                                                        bool& answered) {
    answered = false;
    if (local.address().is_v4() != remote.address().is_v4())
        return std::nullopt;
    const Fd netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (netlink.Get() < 0)
        return std::nullopt;
    // Limits the wait for a reply to one second. After that recv fails, the flag is still false,
    // and OwnerUid goes on to the /proc table.
    const timeval patience{1, 0};
    ::setsockopt(netlink.Get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without the dump flag this is a lookup of one socket given by its exact addresses, not a
    // listing of all sockets.
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.request.sdiag_family = remote.address().is_v4() ? AF_INET : AF_INET6;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0u;
    // The peer's socket: its own address is our remote end, its peer is us.
    query.request.id.idiag_sport = htons(remote.port());
    // The ports go in network byte order, as the addresses do.
    query.request.id.idiag_dport = htons(local.port());
    CopyAddress(remote.address(), query.request.id.idiag_src);
    CopyAddress(local.address(), query.request.id.idiag_dst);
    // The no-cookie value lets the lookup match by addresses and ports alone, since the kernel's
    // cookie for the peer's socket is not known here.
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(netlink.Get(), &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof query))
        return std::nullopt;

    alignas(nlmsghdr) char buffer[8192];
    ssize_t received;
    // A signal can interrupt the wait, which is no failure, so the call is repeated. Any other
    // error, or an empty reply, returns with the flag still false.
    do {
        received = ::recv(netlink.Get(), buffer, sizeof buffer, 0);
    } while (received < 0 && errno == EINTR);
    if (received <= 0)
        return std::nullopt;
    auto length = static_cast<unsigned int>(received);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
        if (message->nlmsg_type == NLMSG_ERROR &&
            message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
            // No such socket is an answer; a kernel without TCP diag support gives none.
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
            // Only ENOENT counts as an answer. Any other error leaves the flag false, so OwnerUid
            // tries the /proc table.
            answered = error->error == -ENOENT;
            return std::nullopt;
        }
        if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return std::nullopt;
        // Set before the socket is examined, so an orphaned socket found below is a final "no
        // owner" and does not start the second lookup.
        answered = true;
        const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
        // Both sides are in network order, so they compare directly. A reply for another port pair
        // is passed over.
        if (socket->id.idiag_sport != query.request.id.idiag_sport ||
            socket->id.idiag_dport != query.request.id.idiag_dport)
            continue;
        // No inode: an orphaned socket whose program has closed it, reported with uid 0.
        if (socket->idiag_inode == 0)
            return std::nullopt;
        return static_cast<uid_t>(socket->idiag_uid);
    }
    return std::nullopt;
}

}  // namespace Velloran::Daemon
