/*
 * Carries echo messages over Linux raw or ping sockets, for IPv4 and ICMPv6 alike. Open creates
 * and configures the descriptor, BindIdentifier settles the echo identifier, and after sending,
 * the caller waits in Poll and collects with Receive, or blocks in ReceiveFrom. On ping sockets
 * Receive looks at the error queue before ordinary messages. The descriptor and the shut flag are
 * atomics, so Shut can come from another thread; it ends reads without closing the descriptor,
 * which the destructor does. System calls interrupted by a signal are repeated.
 */
#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/crc/inet_checksum.h"
#include "platform/icmp/icmp_socket.h"

namespace zv::platform {
namespace {

// One class covers four kinds of socket: the form and family fixed at construction choose the
// socket type, options and address layout in each method.
class IcmpSocketLinux final : public IIcmpSocket {
public:
    IcmpSocketLinux(IcmpSocketForm form, int family) : form_(form), family_(family) {}
    ~IcmpSocketLinux() override
    {
        // The socket must not be destroyed while another thread is still reading from it, as the
        // descriptor number is free for reuse from here on.
        if (fd_.load() >= 0) ::close(fd_.load());
    }

    bool Open() override
    {
        // A repeated Open keeps the present descriptor with its options and binding.
        if (fd_.load() >= 0) return true;
        // For the ICMP protocols, SOCK_DGRAM is what makes a ping socket.
        const int type = form_ == IcmpSocketForm::kRaw ? SOCK_RAW : SOCK_DGRAM;
        const bool v6 = family_ == AF_INET6;
        const int protocol = v6 ? static_cast<int>(IPPROTO_ICMPV6) : static_cast<int>(IPPROTO_ICMP);
        // SOCK_CLOEXEC keeps the descriptor out of programs this process starts.
        const int fd = ::socket(family_, type | SOCK_CLOEXEC, protocol);
        if (fd < 0) return false;
        if (form_ == IcmpSocketForm::kPing) {
            // Without it the kernel reports an ICMP error only as a failing
            // call; with it the error and our quoted request are queued.
            const int on = 1;
            const int level = v6 ? static_cast<int>(IPPROTO_IPV6) : static_cast<int>(IPPROTO_IP);
            if (::setsockopt(fd, level, v6 ? IPV6_RECVERR : IP_RECVERR, &on, sizeof on) != 0) {
                ::close(fd);
                // fd_ is still -1 here, so the other methods keep refusing and Open may be tried
                // again.
                return false;
            }
        } else if (v6) {
            // A raw ICMPv6 socket hears every message of the host (neighbour
            // discovery, our own requests on loopback): only echo replies and
            // time exceeded concern an echo probe.
            icmp6_filter filter;
            // Blocking everything has to come first, since it would wipe out the two types passed
            // below.
            ICMP6_FILTER_SETBLOCKALL(&filter);
            ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
            ICMP6_FILTER_SETPASS(ICMP6_TIME_EXCEEDED, &filter);
            if (::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) != 0) {
                ::close(fd);
                return false;
            }
        }
        // Stored once set-up is complete, so another thread sees either -1 or a fully configured
        // socket.
        fd_.store(fd);
        return true;
    }

    bool SetReceiveTimeout(int milliseconds) override
    {
        timeval tv{};
        // Splits into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 us. Zero
        // means no time limit to the kernel. This bounds ReceiveFrom; Poll has its own time-out
        // and Receive does not wait.
        tv.tv_sec = milliseconds / 1000;
        tv.tv_usec = (milliseconds % 1000) * 1000;
        return fd_ >= 0 && ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
    }

    bool SetTtl(int ttl) override
    {
        if (fd_ < 0) return false;
        // IPv6 calls the TTL a hop limit and sets it through an option of its own.
        if (family_ == AF_INET6) return ::setsockopt(fd_, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl) == 0;
        return ::setsockopt(fd_, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) == 0;
    }

    int family() const override { return family_; }

    bool SendTo6(const std::array<uint8_t, 16>& address, const void* data, size_t length) override
    {
        if (fd_ < 0 || shut_.load() || family_ != AF_INET6) return false;
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        // The sixteen bytes are already in network order, so they are copied as they are.
        std::memcpy(&to.sin6_addr, address.data(), 16);
        ssize_t n;
        do {
            n = ::sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        } while (n < 0 && errno == EINTR);
        // A datagram goes out whole or not at all, so any other count is a failure.
        return n == static_cast<ssize_t>(length);
    }

    bool SendTo(uint32_t address_be, const void* data, size_t length) override
    {
        // An ICMPv6 socket refuses here and sends through SendTo6 instead.
        if (fd_ < 0 || shut_.load() || family_ != AF_INET) return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = address_be;
        ssize_t n;
        do {
            n = ::sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        } while (n < 0 && errno == EINTR);
        return n == static_cast<ssize_t>(length);
    }

    // Blocks for as long as SetReceiveTimeout allows. It does not read the error queue, so the
    // details of an ICMP error on a ping socket come through Receive.
    long ReceiveFrom(void* buffer, size_t capacity, uint32_t* from_be) override
    {
        if (fd_ < 0 || shut_.load()) return -1;
        sockaddr_storage from{};
        socklen_t from_len = sizeof from;
        ssize_t n;
        // Unlike the send loops, this one also stops once the socket is shut, so a signal cannot
        // lead back into a blocking read.
        do {
            n = ::recvfrom(fd_, buffer, capacity, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        } while (n < 0 && errno == EINTR && !shut_.load());
        // A shut socket reads 0 bytes: that is no packet.
        if (n <= 0 || shut_.load()) return -1;
        // A sender that is not IPv4 does not fit 32 bits and is given as 0; Receive reports it in
        // from6.
        if (from_be)
            *from_be = from.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&from)->sin_addr.s_addr : 0;
        return static_cast<long>(n);
    }

    void Shut() override
    {
        // The descriptor stays open until the owner lets the socket go, so a
        // read on another thread never meets a number reused meanwhile.
        shut_.store(true);
        // The flag is set before the shutdown call, so a reader woken by it finds shut_ already
        // true. The call's own result does not matter, because the methods test the flag.
        const int fd = fd_.load();
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }

    int handle() const override { return fd_.load(); }

    IcmpSocketForm form() const override { return form_; }

    int BindIdentifier(uint16_t wanted) override
    {
        if (fd_ < 0) return -1;
        // On a raw socket the caller writes the identifier into each message itself, so there is
        // nothing to reserve.
        if (form_ == IcmpSocketForm::kRaw) return wanted;
        // A ping socket's identifier is its port: ask for ours, else any free one.
        if (family_ == AF_INET6) {
            sockaddr_in6 local{};
            local.sin6_family = AF_INET6;
            local.sin6_port = htons(wanted);
            // The wanted number may belong to another ping socket; port 0 then lets the kernel
            // choose. The address stays zero, which binds to no particular local address.
            if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
                local.sin6_port = 0;
                if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return -1;
            }
            socklen_t len = sizeof local;
            // Reads back the number actually assigned. The caller must match replies against this
            // value, which differs from the wanted one after the second bind.
            if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0) return -1;
            return ntohs(local.sin6_port);
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(wanted);
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            local.sin_port = 0;
            if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return -1;
        }
        socklen_t len = sizeof local;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) != 0) return -1;
        return ntohs(local.sin_port);
    }

    int Poll(int timeout_ms) override
    {
        if (fd_ < 0 || shut_.load()) return -1;
        // POLLERR is reported without being asked for, so requesting POLLIN is enough to wake for
        // queued errors as well.
        pollfd p{fd_.load(), POLLIN, 0};
        int r;
        do {
            r = ::poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
        } while (r < 0 && errno == EINTR && !shut_.load());
        // The shut flag is tested ahead of the result, so a wake-up caused by Shut is not taken
        // for a message.
        if (shut_.load() || r < 0) return -1;
        if (r == 0) return 0;
        // A queued error shows as POLLERR; a shut socket as a hang-up.
        if ((p.revents & (POLLIN | POLLERR)) != 0) return 1;
        return -1;
    }

    long Receive(void* buffer, size_t capacity, IcmpReceipt* receipt) override
    {
        if (fd_ < 0 || shut_.load()) return -1;
        IcmpReceipt r;
        if (form_ == IcmpSocketForm::kPing) {
            // Any result but 0 ends the call: a positive length is the quoted request with its
            // error receipt, -1 a failure. With 0 the ordinary queue is tried next.
            const long n = ReadError(buffer, capacity, &r);
            if (n != 0) {
                if (n > 0 && receipt) *receipt = r;
                return n;
            }
        }
        sockaddr_storage from{};
        socklen_t from_len = sizeof from;
        ssize_t n;
        do {
            // MSG_DONTWAIT keeps the promise not to wait even if the socket was left in blocking
            // mode and another reader took the message after Poll.
            n = ::recvfrom(fd_, buffer, capacity, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_len);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        if (shut_.load()) return -1;
        SetSender(reinterpret_cast<const sockaddr*>(&from), from_len, &r);
        if (receipt) *receipt = r;
        return static_cast<long>(n);
    }

private:
    // One entry of the error queue: an ICMP error about a request we sent.
    // 0 when the queue is empty or the entry is not an ICMP error.
    long ReadError(void* buffer, size_t capacity, IcmpReceipt* r)
    {
        // The CMSG macros read cmsghdr structures straight from this array, hence the alignment.
        alignas(cmsghdr) char control[256];
        sockaddr_storage name{};
        // The data part of an error entry is the request we sent, and it goes directly into the
        // caller's buffer.
        iovec iov{buffer, capacity};
        msghdr msg{};
        msg.msg_name = &name;
        msg.msg_namelen = sizeof name;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n;
        do {
            // MSG_ERRQUEUE takes from the error queue instead of received messages; an empty queue
            // answers EAGAIN, which becomes 0.
            n = ::recvmsg(fd_, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        const bool v6 = family_ == AF_INET6;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (v6 ? (c->cmsg_level != IPPROTO_IPV6 || c->cmsg_type != IPV6_RECVERR)
                   : (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR))
                continue;
            // The length is checked before copying, so a short control message is skipped rather
            // than read past its end.
            if (c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err))) continue;
            sock_extended_err ee;
            std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
            // The origin tells errors that arrived as ICMP messages from those raised on this
            // host.
            if (ee.ee_origin != (v6 ? SO_EE_ORIGIN_ICMP6 : SO_EE_ORIGIN_ICMP)) continue;
            r->error = true;
            r->error_type = ee.ee_type;
            r->error_code = ee.ee_code;
            const size_t offender_size = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
            // The address of the node that reported the error follows directly after the
            // sock_extended_err. If it is missing, the receipt's sender stays zero.
            if (c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err) + offender_size)) {
                sockaddr_storage offender{};
                std::memcpy(&offender, CMSG_DATA(c) + sizeof(sock_extended_err), offender_size);
                SetSender(reinterpret_cast<const sockaddr*>(&offender), static_cast<socklen_t>(offender_size), r);
            }
            // An error that quotes no bytes returns 0, so Receive goes on to ordinary messages and
            // does not report it.
            return n > 0 ? static_cast<long>(n) : 0;
        }
        // Something else (a local error): consumed, nothing to report.
        return 0;
    }

    // Fills from_be or from6 according to the address family and leaves the other alone; an
    // unknown family or too short an address changes neither.
    static void SetSender(const sockaddr* from, socklen_t length, IcmpReceipt* r)
    {
        if (from->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
            r->from_be = reinterpret_cast<const sockaddr_in*>(from)->sin_addr.s_addr;
        } else if (from->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
            std::memcpy(r->from6.data(), &reinterpret_cast<const sockaddr_in6*>(from)->sin6_addr, 16);
        }
    }

    const IcmpSocketForm form_;
    const int family_;
    std::atomic<int> fd_{-1};
    // Goes from false to true once and is not reset by Open, so a shut socket cannot be revived
    // and a new one has to be made.
    std::atomic<bool> shut_{false};
};

}  // namespace

std::unique_ptr<IIcmpSocket> MakeIcmpSocketLinux()
{
    // The socket is returned unopened: no privilege is needed until Open, which reports a refusal
    // by returning false.
    return std::make_unique<IcmpSocketLinux>(IcmpSocketForm::kRaw, AF_INET);
}
std::unique_ptr<IIcmpSocket> MakePingSocketLinux()
{
    return std::make_unique<IcmpSocketLinux>(IcmpSocketForm::kPing, AF_INET);
}
std::unique_ptr<IIcmpSocket> MakeIcmp6SocketLinux()
{
    return std::make_unique<IcmpSocketLinux>(IcmpSocketForm::kRaw, AF_INET6);
}
std::unique_ptr<IIcmpSocket> MakePing6SocketLinux()
{
    return std::make_unique<IcmpSocketLinux>(IcmpSocketForm::kPing, AF_INET6);
}

uint16_t InternetChecksum(const void* data, size_t length)
{
    // The htons makes the value fit for copying straight into a header; code that writes the high
    // byte first by hand must undo it with ntohs.
    return htons(ChecksumFold(ChecksumAdd(static_cast<const uint8_t*>(data), length)));
}

}  // namespace zv::platform
