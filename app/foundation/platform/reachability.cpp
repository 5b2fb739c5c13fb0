/*
 * Decides reachability from the kernel's routing tables and watches them for changes. IsReachable
 * collects the interfaces of the default routes per address family and needs one that is up and
 * running. startNotifier opens a route socket and hands it to a thread running Watch, which works
 * out the answer again after each burst and posts only when it differs. stopNotifier wakes that
 * thread through an eventfd and joins it; mu_ guards the thread handle and the eventfd number
 * between the two.
 */
#include "app/foundation/platform/reachability.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <utility>

#include "app/foundation/platform/seam.h"
#include "app/foundation/runtime/notification_center.h"

namespace {

SeamSlot<Reachability>& Slot()
{
    static SeamSlot<Reachability> s([] { return std::make_shared<NetlinkReachability>(); });
    return s;
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
};

// The output interfaces of the default routes of the main table.
bool DefaultRouteInterfaces(int family, std::set<int>& out)
{
    Fd s;
    s.fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (s.fd < 0) return false;
    struct {
        nlmsghdr nh;
        rtmsg rt;
    } req{};
    req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    req.nh.nlmsg_type = RTM_GETROUTE;
    req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.nh.nlmsg_seq = 1;
    req.rt.rtm_family = static_cast<unsigned char>(family);
    if (::send(s.fd, &req, req.nh.nlmsg_len, 0) < 0) return false;
    char buf[16384];
    // One deadline covers the whole dump, not each message; a dump that has not finished within
    // two seconds counts as failed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (int rounds = 0; rounds < 10000; ++rounds) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{s.fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, static_cast<unsigned>(n));
             h = NLMSG_NEXT(h, n)) {
            // The dump can span several datagrams, and NLMSG_DONE marks its end, so `out` is
            // complete only when this returns true.
            if (h->nlmsg_type == NLMSG_DONE) return true;
            if (h->nlmsg_type == NLMSG_ERROR) return false;
            if (h->nlmsg_type != RTM_NEWROUTE) continue;
            auto* rt = static_cast<rtmsg*>(NLMSG_DATA(h));
            // A destination length of 0 is a default route. RTN_UNICAST leaves out unreachable and
            // blackhole defaults, which lead nowhere.
            if (rt->rtm_dst_len != 0 || rt->rtm_type != RTN_UNICAST) continue;
            // rtm_table has only 8 bits; the RTA_TABLE attribute, when present, carries the full
            // number and replaces it.
            int table = rt->rtm_table;
            int oif = 0;
            int len = static_cast<int>(RTM_PAYLOAD(h));
            for (rtattr* a = RTM_RTA(rt); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
                if (a->rta_type == RTA_OIF) std::memcpy(&oif, RTA_DATA(a), sizeof oif);
                if (a->rta_type == RTA_TABLE) std::memcpy(&table, RTA_DATA(a), sizeof table);
            }
            if (table == RT_TABLE_MAIN && oif > 0) out.insert(oif);
        }
    }
    return false;
}

bool InterfaceUp(int index)
{
    char name[IF_NAMESIZE] = {};
    if (!::if_indextoname(static_cast<unsigned>(index), name)) return false;
    Fd s;
    s.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s.fd < 0) return false;
    ifreq r{};
    // Both hold IFNAMSIZ bytes and the name is terminated within them.
    static_assert(sizeof r.ifr_name == sizeof name);
    std::memcpy(r.ifr_name, name, sizeof name);
    if (::ioctl(s.fd, SIOCGIFFLAGS, &r) < 0) return false;
    // IFF_UP is the administrative setting; IFF_RUNNING also asks for an operational link, so an
    // enabled port with no cable does not count.
    return (r.ifr_flags & IFF_UP) && (r.ifr_flags & IFF_RUNNING);
}

}  // namespace

std::shared_ptr<Reachability> Reachability::Current() { return Slot().Get(); }
std::shared_ptr<Reachability> Reachability::Install(std::shared_ptr<Reachability> r)
{
    return Slot().Install(std::move(r));
}

bool NetlinkReachability::IsReachable()
{
    for (int family : {AF_INET, AF_INET6}) {
        std::set<int> oifs;
        // A failed query drops its partial set, and the other family can still give the answer.
        if (!DefaultRouteInterfaces(family, oifs)) continue;
        for (int i : oifs)
            if (InterfaceUp(i)) return true;
    }
    return false;
}

NetlinkReachability::~NetlinkReachability() { stopNotifier(); }

bool NetlinkReachability::startNotifier()
{
    std::lock_guard<std::mutex> l(mu_);
    if (thread_.joinable()) return true;
    const int sock = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (sock < 0) return false;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE | RTMGRP_IPV4_IFADDR;
    const int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop < 0 || ::bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(sock);
        if (stop >= 0) ::close(stop);
        return false;
    }
    stop_fd_ = stop;
    // From here the thread owns sock and closes it when Watch ends; stop stays with the object,
    // for stopNotifier.
    thread_ = std::thread([this, sock, stop] { Watch(sock, stop); });
    return true;
}

void NetlinkReachability::stopNotifier()
{
    // The handle and the descriptor are taken under the lock, and the join runs outside it. A
    // second call finds both gone and does nothing. This must not run on the watcher thread, which
    // cannot join itself.
    std::thread t;
    int stop = -1;
    {
        std::lock_guard<std::mutex> l(mu_);
        t = std::move(thread_);
        stop = std::exchange(stop_fd_, -1);
    }
    if (stop >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stop, &one, sizeof one);
    }
    if (t.joinable()) t.join();
    // Closed only after the join, since Watch polls this descriptor until it ends.
    if (stop >= 0) ::close(stop);
}

// Messages come in bursts (a link going down withdraws its routes one by
// one): the tables are read again once the burst has been drained.
void NetlinkReachability::Watch(int sock, int stop)
{
    // The socket was bound before this first reading, so a change during it is already queued and
    // wakes the poll.
    bool last = IsReachable();
    char buf[16384];
    for (;;) {
        pollfd p[2] = {{sock, POLLIN, 0}, {stop, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[1].revents) break;
        // Lost messages (ENOBUFS) lose nothing: the tables decide.
        for (int i = 0; i < 1000; ++i) {
            const ssize_t n = ::recv(sock, buf, sizeof buf, 0);
            if (n < 0 && errno != EINTR) break;
        }
        const bool now = IsReachable();
        if (now != last) {
            last = now;
            NotificationCenter::Default().Post(kReachabilityChangedNotification, this);
        }
    }
    ::close(sock);
}

void FakeReachability::Set(bool reachable)
{
    // exchange returns the old value in one step, so of two equal calls in a row only the first
    // can post. A change made before startNotifier is stored but not posted later.
    const bool before = reachable_.exchange(reachable);
    if (before != reachable && notifying_.load())
        NotificationCenter::Default().Post(kReachabilityChangedNotification, this);
}
