// The host's IPv4 routing table as the VPN core needs it: add and remove one
// route of the main table, and list the IPv4 networks the machine is attached
// to (interface addresses with their prefixes, and the gateways of its routes)
// so that a route into the virtual interface never captures them.
// One narrow interface, the Linux implementation (rtnetlink) and an in-memory
// fake that refuses what the kernel refuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::platform {

// Addresses are IPv4 numbers in network byte order.
struct Ipv4Route {
    uint32_t dest = 0;
    int prefix = 32;       // 0..32; host bits of `dest` are ignored
    uint32_t gateway = 0;  // 0: none
    std::string device;    // empty: none
};

struct HostIpv4Address {
    std::string device;
    uint32_t address = 0;
    int prefix = 32;
};

struct HostIpv4Networks {
    std::vector<HostIpv4Address> addresses;
    std::vector<uint32_t> gateways;  // of the routes of the main table
};

class IRouteSystem {
public:
    virtual ~IRouteSystem() = default;

    // Adds `route` to the main table. A gateway that is an address of this
    // machine means the route goes straight into that address's interface; a
    // gateway behind a point-to-point device (TUN) is taken as on-link. 0 on
    // success; else the kernel's (or the request's) errno: EEXIST for a route
    // to the same network already there, ENODEV for an unknown device.
    // `kernels_own` is set when that existing route is the one the kernel
    // made for an interface's own subnet on the same device: the caller's
    // route is in effect, and it is not ours to remove (the answer is then 0).
    virtual int AddRoute(const Ipv4Route& route, bool& kernels_own) = 0;
    // Removes a route that AddRoute added (the kernel's own routes never
    // match). 0, or ESRCH when there is none, or another errno.
    virtual int DeleteRoute(const Ipv4Route& route) = 0;
    // 0 and the lists, or an errno.
    virtual int HostNetworks(HostIpv4Networks& out) = 0;
};

// The process's route system: the kernel's unless a test installed another.
IRouteSystem& RouteSystem();
// Installs `system` (not owned) for the process; null restores the kernel's.
void SetRouteSystem(IRouteSystem* system);

// Strict dotted-quad IPv4 text ("10.1.2.3", nothing else) to network order.
std::optional<uint32_t> ParseIpv4(std::string_view text);
std::string Ipv4Text(uint32_t network_order);
// The mask of a prefix length (0..32), in network order.
uint32_t PrefixMask(int prefix);
// True when the two networks share any address (one contains the other).
bool NetworksOverlap(uint32_t a, int a_prefix, uint32_t b, int b_prefix);

}  // namespace zv::platform
