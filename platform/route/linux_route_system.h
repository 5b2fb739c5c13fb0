// The kernel's main routing table over rtnetlink. Routes are added with the
// "static" protocol and removed only with it, so the routes the kernel made
// for an interface's own subnet (protocol "kernel") are never removed here.
// Each request waits a bounded time for the kernel's answer and returns it.
#pragma once

#include <memory>
#include <mutex>

#include "platform/netlink/rtnetlink.h"
#include "platform/route/route_system.h"

namespace zv::platform {

class LinuxRouteSystem : public IRouteSystem {
public:
    LinuxRouteSystem();
    ~LinuxRouteSystem() override;

    int AddRoute(const Ipv4Route& route, bool& kernels_own) override;
    int DeleteRoute(const Ipv4Route& route) override;
    int HostNetworks(HostIpv4Networks& out) override;

private:
    struct Resolved {
        uint32_t dest = 0;
        int prefix = 0;
        uint32_t gateway = 0;
        int oif = 0;
        bool onlink = false;
    };
    RtNetlink* Socket();
    int Resolve(const Ipv4Route& route, Resolved& out, bool adding);
    int Addresses(std::vector<HostIpv4Address>& out, std::vector<int>* indexes);
    bool IsKernelSubnetRoute(const Resolved& r);

    std::mutex m_;  // one request at a time on the socket
    std::unique_ptr<RtNetlink> nl_;
};

}  // namespace zv::platform
