// The kernel's process connector: a netlink socket joined to the process
// events' multicast group. It needs CAP_NET_ADMIN. The reader waits in poll(2)
// on the socket and on an eventfd that Stop() signals, so a stop never waits
// for the next process event.
#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/procevents/proc_events.h"

namespace zv::platform {

namespace {

// A burst of starts (a build, a fork bomb) must fit while the reader is busy
// with the ones before it; the kernel's default of about 200 KB holds a few
// thousand events only.
constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;
// One read: many events per datagram are possible, each well under 100 bytes.
constexpr size_t kReadBytes = 64 * 1024;

std::string connector_errno_text(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

class ProcConnectorSource final : public IProcEventSource {
public:
    ~ProcConnectorSource() override
    {
        if (sock_ >= 0) ::close(sock_);
        if (wake_ >= 0) ::close(wake_);
    }

    bool Open(std::string& error) override
    {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_ < 0) return fail(error, connector_errno_text("eventfd", errno));
        sock_ = ::socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR);
        if (sock_ < 0) return fail(error, connector_errno_text("socket(NETLINK_CONNECTOR)", errno));
        // Root may go past the system's limit; anyone else gets what it allows.
        int size = kReceiveBufferBytes;
        if (::setsockopt(sock_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            ::setsockopt(sock_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_nl addr{};
        addr.nl_family = AF_NETLINK;
        addr.nl_groups = CN_IDX_PROC;
        if (::bind(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return fail(error, connector_errno_text("bind(CN_IDX_PROC)", errno));

        // nlmsghdr, cn_msg, then the operation, laid out byte by byte.
        unsigned char req[NLMSG_HDRLEN + sizeof(cn_msg) + sizeof(uint32_t)] = {};
        nlmsghdr nl{};
        nl.nlmsg_len = sizeof req;
        nl.nlmsg_type = NLMSG_DONE;
        cn_msg cn{};
        cn.id.idx = CN_IDX_PROC;
        cn.id.val = CN_VAL_PROC;
        cn.len = sizeof(uint32_t);
        const uint32_t op = PROC_CN_MCAST_LISTEN;
        std::memcpy(req, &nl, sizeof nl);
        std::memcpy(req + NLMSG_HDRLEN, &cn, sizeof cn);
        std::memcpy(req + NLMSG_HDRLEN + sizeof cn, &op, sizeof op);
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(sock_, req, sizeof req, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
            return fail(error, connector_errno_text("send(PROC_CN_MCAST_LISTEN)", errno));
        buf_.resize(kReadBytes);
        return true;
    }

    ProcWaitResult Wait(std::vector<ProcEvent>& out, std::string& error) override { return wait(out, error, nullptr); }

    ProcWaitResult WaitFor(std::vector<ProcEvent>& out, std::string& error, std::chrono::milliseconds limit) override
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        return wait(out, error, &until);
    }

    const char* Name() const override { return "connector"; }

    void Stop() override
    {
        uint64_t one = 1;
        if (wake_ >= 0) {
            ssize_t r = ::write(wake_, &one, sizeof one);
            (void)r;
        }
    }

private:
    // Null `until`: no limit.
    ProcWaitResult wait(std::vector<ProcEvent>& out, std::string& error,
                        const std::chrono::steady_clock::time_point* until)
    {
        if (sock_ < 0 || wake_ < 0) {
            error = "not open";
            return ProcWaitResult::Failed;
        }
        for (;;) {
            int timeout = -1;
            if (until) {
                const auto now = std::chrono::steady_clock::now();
                if (now >= *until) return ProcWaitResult::Events;
                timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*until - now).count());
            }
            pollfd fds[2] = {{wake_, POLLIN, 0}, {sock_, POLLIN, 0}};
            int n = ::poll(fds, 2, timeout);
            if (n < 0) {
                if (errno == EINTR) continue;
                error = connector_errno_text("poll", errno);
                return ProcWaitResult::Failed;
            }
            if (n == 0) continue;  // the limit is looked at above
            if (fds[0].revents) return ProcWaitResult::Stopped;
            if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                // POLLERR carries a pending ENOBUFS: the read below reports it.
                if (!(fds[1].revents & POLLERR)) {
                    error = "connector socket closed";
                    return ProcWaitResult::Failed;
                }
            }
            bool got = false;
            bool overflow = false;
            // Drain what is there, so one wake-up hands on a whole burst.
            for (;;) {
                sockaddr_nl from{};
                socklen_t from_len = sizeof from;
                ssize_t r = ::recvfrom(sock_, buf_.data(), buf_.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
                if (r < 0) {
                    if (errno == EINTR) continue;
                    if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                    if (errno == ENOBUFS) {
                        overflow = true;
                        continue;
                    }
                    error = connector_errno_text("recv", errno);
                    return ProcWaitResult::Failed;
                }
                if (from_len < sizeof from || from.nl_family != AF_NETLINK) continue;
                ConnectorParse p = ParseConnectorDatagram(buf_.data(), static_cast<size_t>(r), from.nl_pid);
                overflow = overflow || p.overflow;
                out.insert(out.end(), p.events.begin(), p.events.end());
                got = got || !p.events.empty();
            }
            if (overflow) return ProcWaitResult::Overflow;
            if (got) return ProcWaitResult::Events;
        }
    }

    static bool fail(std::string& error, std::string text)
    {
        error = std::move(text);
        return false;
    }

    int sock_ = -1;
    int wake_ = -1;
    std::vector<unsigned char> buf_;
};

}  // namespace

std::unique_ptr<IProcEventSource> MakeProcConnectorSource() { return std::make_unique<ProcConnectorSource>(); }

}  // namespace zv::platform
