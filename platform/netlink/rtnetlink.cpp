/*
 * Builds netlink requests in a byte vector and exchanges them with the kernel over a routing
 * socket. Request and Dump share one path: Send stamps the message with the next sequence number,
 * then Receive reads datagrams and passes the messages bearing that number to a lambda, which
 * answers -1 to go on reading or a final result. A message is built header first, then body, then
 * attributes, since new parts go at the end.
 */
#include "platform/netlink/rtnetlink.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/tickcount.h"

namespace zv::platform {

NetlinkMessage::NetlinkMessage(uint16_t type, uint16_t flags)
{
    nlmsghdr h{};
    h.nlmsg_type = type;
    h.nlmsg_flags = flags;
    Append(&h, sizeof h);
}

size_t NetlinkMessage::Append(const void* data, size_t len)
{
    // Aligning the old end as well as the length keeps each part on a 4-byte boundary: a 16-byte
    // header and a 16-byte body give offset 16 and a total of 32. The resize may move the storage,
    // so header() is asked for afresh below.
    const size_t at = NLMSG_ALIGN(bytes_.size());
    bytes_.resize(at + NLMSG_ALIGN(len), 0);
    std::memcpy(bytes_.data() + at, data, len);
    header()->nlmsg_len = static_cast<uint32_t>(bytes_.size());
    return at;
}

void NetlinkMessage::AddAttr(uint16_t type, const void* data, size_t len)
{
    nlattr a{};
    a.nla_type = type;
    // The attribute's own length leaves out the padding, though the message length counts it: a
    // 5-byte value gives nla_len 9 but adds 4 + 8 = 12 bytes.
    a.nla_len = static_cast<uint16_t>(NLA_HDRLEN + len);
    Append(&a, sizeof a);
    // The attribute header is 4 bytes, so its value follows without padding.
    const size_t value_at = bytes_.size();
    bytes_.resize(value_at + NLA_ALIGN(len), 0);
    if (len) std::memcpy(bytes_.data() + value_at, data, len);
    header()->nlmsg_len = static_cast<uint32_t>(bytes_.size());
}

RtNetlink::RtNetlink()
{
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd_ < 0) return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RtNetlink::~RtNetlink()
{
    if (fd_ >= 0) ::close(fd_);
}

int RtNetlink::Send(NetlinkMessage& msg, uint16_t flags)
{
    if (fd_ < 0) return EBADF;
    nlmsghdr* h = msg.header();
    h->nlmsg_flags |= NLM_F_REQUEST | flags;
    h->nlmsg_seq = ++seq_;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd_, h, msg.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return errno;
    return 0;
}

int RtNetlink::Receive(uint32_t seq, int timeout_ms, const std::function<int(const nlmsghdr&)>& handle)
{
    const uint64_t deadline = gettickcount() + static_cast<uint64_t>(timeout_ms);
    alignas(nlmsghdr) char buf[32768];
    for (;;) {
        const uint64_t now = gettickcount();
        if (now >= deadline) return ETIMEDOUT;
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(deadline - now));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return r == 0 ? ETIMEDOUT : errno;
        sockaddr_nl from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return errno;
        }
        if (from.nl_pid != 0) continue;  // only the kernel answers
        // Each message as NLMSG_OK and NLMSG_NEXT walk them, without their sign mix.
        size_t at = 0;
        while (at + sizeof(nlmsghdr) <= static_cast<size_t>(n)) {
            auto* m = reinterpret_cast<nlmsghdr*>(buf + at);
            // A length of zero would keep the walk in place for ever, and one beyond the datagram
            // would lead past the received bytes.
            if (m->nlmsg_len < sizeof(nlmsghdr) || m->nlmsg_len > static_cast<size_t>(n) - at) break;
            at += NLMSG_ALIGN(m->nlmsg_len);
            // A late answer to a request that already timed out carries an older number and is
            // dropped here.
            if (m->nlmsg_seq != seq) continue;
            const int done = handle(*m);
            if (done >= 0) return done;
        }
    }
}

int RtNetlink::Request(NetlinkMessage& msg, int timeout_ms)
{
    if (const int err = Send(msg, NLM_F_ACK)) return err;
    return Receive(msg.header()->nlmsg_seq, timeout_ms, [](const nlmsghdr& m) {
        if (m.nlmsg_type != NLMSG_ERROR) return -1;
        if (m.nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return EPROTO;
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(&m));
        // The kernel sends errors negated, so -17 becomes 17 (EEXIST), while 0 is the
        // acknowledgement; both end the wait.
        return -e->error;
    });
}

int RtNetlink::Dump(NetlinkMessage& msg, const std::function<void(const nlmsghdr&)>& each, int timeout_ms)
{
    if (const int err = Send(msg, NLM_F_DUMP)) return err;
    return Receive(msg.header()->nlmsg_seq, timeout_ms, [&](const nlmsghdr& m) {
        if (m.nlmsg_type == NLMSG_DONE) return 0;
        if (m.nlmsg_type == NLMSG_ERROR) {
            if (m.nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return EPROTO;
            const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(&m));
            return e->error == 0 ? 0 : -e->error;
        }
        // The message lies in Receive's buffer, which the next datagram overwrites, so `each` must
        // copy what it wants to keep.
        each(m);
        return -1;
    });
}

}  // namespace zv::platform
