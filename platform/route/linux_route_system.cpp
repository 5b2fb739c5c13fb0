/*
 * Turns route requests into rtnetlink messages and reads the kernel's dumps back into plain
 * structures. The public calls take the mutex, resolve device names and gateways to interface
 * indexes where a route is given, then send one request or walk a dump. The private methods expect
 * that mutex to be held, since they share one lazily opened socket. An add that meets an existing
 * route leads to a second walk of the table, to learn whether the kernel made that route itself.
 * Addresses stay in network byte order from end to end.
 */
#include "platform/route/linux_route_system.h"

#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>


namespace zv::platform {

namespace {

// Calls `each(type, data, len)` for every attribute after the fixed body of
// `m`, bounds-checked against the message's own length.
void ForEachAttr(const nlmsghdr& m, size_t body, const std::function<void(uint16_t, const uint8_t*, size_t)>& each)
{
    const auto* base = reinterpret_cast<const uint8_t*>(&m);
    // Attributes start after the message header and the body, both rounded up to netlink's 4-byte
    // alignment.
    size_t at = NLMSG_HDRLEN + NLMSG_ALIGN(body);
    while (at + sizeof(rtattr) <= m.nlmsg_len) {
        const auto* a = reinterpret_cast<const rtattr*>(base + at);
        // A length below the header's size would stop the walk from advancing, and one past the
        // end would read outside the message, so either ends it. The subtraction cannot wrap,
        // because the loop condition keeps `at` below the message length.
        if (a->rta_len < sizeof(rtattr) || a->rta_len > m.nlmsg_len - at) break;
        each(a->rta_type, base + at + RTA_LENGTH(0), a->rta_len - RTA_LENGTH(0));
        // The stored length leaves out padding: an attribute of length 5 takes 8 bytes, so the
        // next one starts 8 further on.
        at += RTA_ALIGN(a->rta_len);
    }
}

// Copies the bytes as they are, so an address stays in network order and an index or table number
// in host order. Data shorter than four bytes gives 0.
uint32_t U32(const uint8_t* data, size_t len)
{
    uint32_t v = 0;
    if (len >= sizeof v) std::memcpy(&v, data, sizeof v);
    return v;
}

struct KernelRoute {
    uint32_t table = 0;
    uint8_t protocol = 0;
    uint8_t type = 0;
    int prefix = 0;
    uint32_t dest = 0;
    int oif = 0;
    std::vector<uint32_t> gateways;
};

bool ParseRoute(const nlmsghdr& m, KernelRoute& out)
{
    // The length is checked before the body is read as an rtmsg.
    if (m.nlmsg_type != RTM_NEWROUTE || m.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return false;
    const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(&m));
    if (rt->rtm_family != AF_INET) return false;
    out.table = rt->rtm_table;
    out.protocol = rt->rtm_protocol;
    out.type = rt->rtm_type;
    out.prefix = rt->rtm_dst_len;
    ForEachAttr(m, sizeof(rtmsg), [&](uint16_t type, const uint8_t* data, size_t len) {
        switch (type) {
        // The header's table field has only 8 bits, so this attribute, when present, replaces it
        // with the full number.
        case RTA_TABLE: out.table = U32(data, len); break;
        // A default route comes without this attribute, and `dest` then keeps its 0.
        case RTA_DST: out.dest = U32(data, len); break;
        case RTA_OIF: out.oif = static_cast<int>(U32(data, len)); break;
        case RTA_GATEWAY: out.gateways.push_back(U32(data, len)); break;
        case RTA_MULTIPATH: {
            size_t at = 0;
            while (at + sizeof(rtnexthop) <= len) {
                rtnexthop nh;
                std::memcpy(&nh, data + at, sizeof nh);
                // rtnh_len covers the next hop and its nested attributes. A hop with one IPv4
                // gateway has 8 bytes of header and 8 of attribute, so 16; the inner loop starts
                // at offset 8 and must not run past 16 into the next hop.
                if (nh.rtnh_len < sizeof nh || nh.rtnh_len > len - at) break;
                size_t a = at + RTNH_ALIGN(sizeof nh);
                while (a + sizeof(rtattr) <= at + nh.rtnh_len) {
                    rtattr ra;
                    std::memcpy(&ra, data + a, sizeof ra);
                    if (ra.rta_len < sizeof ra || ra.rta_len > at + nh.rtnh_len - a) break;
                    if (ra.rta_type == RTA_GATEWAY)
                        out.gateways.push_back(U32(data + a + RTA_LENGTH(0), ra.rta_len - RTA_LENGTH(0)));
                    a += RTA_ALIGN(ra.rta_len);
                }
                at += RTNH_ALIGN(nh.rtnh_len);
            }
            break;
        }
        default: break;
        }
    });
    return true;
}

// Point-to-point devices (TUN) have no neighbours to resolve a gateway
// through, so a route via a gateway on them is taken as on-link.
bool IsPointToPoint(int index)
{
    char name[IF_NAMESIZE] = "";
    if (!::if_indextoname(static_cast<unsigned>(index), name)) return false;
    // The socket only serves as a handle for the ioctl; nothing is sent on it.
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, name, sizeof name);
    // A device without ARP counts too, as it resolves no neighbours either. If the flags cannot be
    // read the answer is false, and the route is then added without the on-link flag.
    const bool p2p = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags & (IFF_POINTOPOINT | IFF_NOARP)) != 0;
    ::close(s);
    return p2p;
}

// Walks the IPv4 routes of the main table.
template <class F>
int DumpMainRoutes(RtNetlink& nl, F&& each)
{
    NetlinkMessage msg(RTM_GETROUTE, 0);
    rtmsg rt{};
    rt.rtm_family = AF_INET;
    msg.AddBody(rt);
    return nl.Dump(msg, [&](const nlmsghdr& m) {
        KernelRoute k;
        // The request names only the address family, so routes of other tables, such as the local
        // one, have to be dropped here.
        if (ParseRoute(m, k) && k.table == RT_TABLE_MAIN) each(k);
    });
}

}  // namespace

LinuxRouteSystem::LinuxRouteSystem() = default;
LinuxRouteSystem::~LinuxRouteSystem() = default;

RtNetlink* LinuxRouteSystem::Socket()
{
    // Opens the socket on first use and replaces it once it is no longer ok. Replacing destroys
    // the old object, so a pointer from an earlier call must not be kept across another call to
    // Socket().
    if (!nl_ || !nl_->ok()) nl_ = std::make_unique<RtNetlink>();
    return nl_->ok() ? nl_.get() : nullptr;
}

int LinuxRouteSystem::Addresses(std::vector<HostIpv4Address>& out, std::vector<int>* indexes)
{
    RtNetlink* nl = Socket();
    if (!nl) return EBADF;
    NetlinkMessage msg(RTM_GETADDR, 0);
    ifaddrmsg ifa{};
    ifa.ifa_family = AF_INET;
    msg.AddBody(ifa);
    return nl->Dump(msg, [&](const nlmsghdr& m) {
        if (m.nlmsg_type != RTM_NEWADDR || m.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
        const auto* a = static_cast<const ifaddrmsg*>(NLMSG_DATA(&m));
        if (a->ifa_family != AF_INET) return;
        uint32_t local = 0, address = 0;
        bool has_local = false, has_address = false;
        ForEachAttr(m, sizeof(ifaddrmsg), [&](uint16_t type, const uint8_t* data, size_t len) {
            // On a point-to-point link IFA_ADDRESS is the peer's address and IFA_LOCAL our own, so
            // the local one is preferred below. The flags tell a missing attribute from an address
            // of 0.
            if (type == IFA_LOCAL && len >= 4) local = U32(data, len), has_local = true;
            if (type == IFA_ADDRESS && len >= 4) address = U32(data, len), has_address = true;
        });
        if (!has_local && !has_address) return;
        HostIpv4Address h;
        char name[IF_NAMESIZE] = "";
        // If the interface has gone since the dump, the name stays empty but the address is still
        // listed.
        if (::if_indextoname(a->ifa_index, name)) h.device = name;
        h.address = has_local ? local : address;
        h.prefix = a->ifa_prefixlen;
        out.push_back(h);
        // Kept in step with `out`: indexes[i] is the interface of out[i], which Resolve relies on.
        if (indexes) indexes->push_back(static_cast<int>(a->ifa_index));
    });
}

int LinuxRouteSystem::HostNetworks(HostIpv4Networks& out)
{
    std::lock_guard<std::mutex> l(m_);
    out = {};
    if (const int err = Addresses(out.addresses, nullptr)) return err;
    // Fetched again after Addresses, which may have replaced the socket. If this or the route dump
    // fails, `out` already holds the addresses, so the lists count only when the answer is 0.
    RtNetlink* nl = Socket();
    if (!nl) return EBADF;
    return DumpMainRoutes(*nl, [&](const KernelRoute& k) {
        for (uint32_t g : k.gateways)
            if (g != 0) out.gateways.push_back(g);
    });
}

int LinuxRouteSystem::Resolve(const Ipv4Route& route, Resolved& out, bool adding)
{
    if (route.prefix < 0 || route.prefix > 32) return EINVAL;
    out = {};
    out.prefix = route.prefix;
    out.dest = route.dest & PrefixMask(route.prefix);
    out.gateway = route.gateway;
    if (!route.device.empty()) {
        if (route.device.size() >= IF_NAMESIZE) return ENODEV;
        // if_nametoindex gives 0 for an unknown name, and 0 also stands for "no device" in
        // Resolved, so it has to be refused here.
        out.oif = static_cast<int>(::if_nametoindex(route.device.c_str()));
        if (out.oif == 0) return ENODEV;
    }
    if (out.gateway != 0) {
        // A gateway that is one of our own addresses names its interface.
        std::vector<HostIpv4Address> addrs;
        std::vector<int> indexes;
        if (const int err = Addresses(addrs, &indexes)) return err;
        for (size_t i = 0; i < addrs.size(); ++i) {
            if (addrs[i].address == out.gateway) {
                out.gateway = 0;
                // Overrides a device named in the request, as the address decides where the route
                // goes.
                out.oif = indexes[i];
                break;
            }
        }
    }
    if (!adding) return 0;  // a removal matches what it names
    if (out.gateway == 0 && out.oif == 0) return EINVAL;
    // With a gateway but no device the flag stays off, and the kernel finds the interface from its
    // own routes.
    out.onlink = out.gateway != 0 && out.oif != 0 && IsPointToPoint(out.oif);
    return 0;
}

bool LinuxRouteSystem::IsKernelSubnetRoute(const Resolved& r)
{
    RtNetlink* nl = Socket();
    if (!nl) return false;
    bool found = false;
    const int err = DumpMainRoutes(*nl, [&](const KernelRoute& k) {
        if (k.protocol != RTPROT_KERNEL) return;
        // An index of 0 means the request settled on no device, so a kernel route on any device
        // matches.
        if (k.prefix == r.prefix && k.dest == r.dest && (r.oif == 0 || k.oif == r.oif)) found = true;
    });
    // A failed dump counts as not found, so AddRoute then keeps its EEXIST.
    return err == 0 && found;
}

int LinuxRouteSystem::AddRoute(const Ipv4Route& route, bool& kernels_own)
{
    kernels_own = false;
    std::lock_guard<std::mutex> l(m_);
    Resolved r;
    if (const int err = Resolve(route, r, true)) return err;
    RtNetlink* nl = Socket();
    if (!nl) return EBADF;
    // CREATE with EXCL makes the kernel answer EEXIST for a network already routed, instead of
    // replacing the route or adding a second.
    NetlinkMessage msg(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL);
    rtmsg rt{};
    rt.rtm_family = AF_INET;
    rt.rtm_dst_len = static_cast<unsigned char>(r.prefix);
    rt.rtm_table = RT_TABLE_MAIN;
    rt.rtm_protocol = RTPROT_STATIC;
    // A route straight into a device has link scope; one through a gateway needs the wider
    // universe scope, because its next hop must itself be reachable at link scope.
    rt.rtm_scope = r.gateway != 0 ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
    rt.rtm_type = RTN_UNICAST;
    rt.rtm_flags = r.onlink ? RTNH_F_ONLINK : 0;
    msg.AddBody(rt);
    msg.AddAttr(RTA_DST, r.dest);
    if (r.oif) msg.AddAttr(RTA_OIF, static_cast<uint32_t>(r.oif));
    if (r.gateway) msg.AddAttr(RTA_GATEWAY, r.gateway);
    const int err = nl->Request(msg);
    if (err == EEXIST && IsKernelSubnetRoute(r)) {
        kernels_own = true;
        return 0;
    }
    return err;
}

int LinuxRouteSystem::DeleteRoute(const Ipv4Route& route)
{
    std::lock_guard<std::mutex> l(m_);
    Resolved r;
    if (const int err = Resolve(route, r, false)) return err;
    RtNetlink* nl = Socket();
    if (!nl) return EBADF;
    NetlinkMessage msg(RTM_DELROUTE, 0);
    rtmsg rt{};
    rt.rtm_family = AF_INET;
    rt.rtm_dst_len = static_cast<unsigned char>(r.prefix);
    rt.rtm_table = RT_TABLE_MAIN;
    rt.rtm_protocol = RTPROT_STATIC;  // the kernel matches it: its own routes stay
    // In a removal this scope matches any, so routes added with link or universe scope are both
    // found. A gateway or device left out below is not compared either.
    rt.rtm_scope = RT_SCOPE_NOWHERE;
    rt.rtm_type = RTN_UNICAST;
    msg.AddBody(rt);
    msg.AddAttr(RTA_DST, r.dest);
    if (r.oif) msg.AddAttr(RTA_OIF, static_cast<uint32_t>(r.oif));
    if (r.gateway) msg.AddAttr(RTA_GATEWAY, r.gateway);
    return nl->Request(msg);
}

}  // namespace zv::platform
