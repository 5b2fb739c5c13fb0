/*
 * Lists IPv4 and IPv6 interface addresses as text, and picks the provider that NetInfo returns:
 * the one set by SetNetInfo, else a shared LinuxNetInfo. An interface with several addresses can
 * give several entries.
 */
#include "app/foundation/platform/net_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <atomic>
#include <memory>

#include "platform/sysinfo/linux_sysinfo.h"

namespace {

std::atomic<INetInfo*> g_installed{nullptr};

}  // namespace

std::optional<std::vector<NetInterfaceAddress>> LinuxNetInfo::InterfaceAddresses()
{
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) return std::nullopt;
    // Frees the list on every way out, an exception from push_back included.
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(raw, ::freeifaddrs);
    std::vector<NetInterfaceAddress> out;
    for (ifaddrs* a = raw; a; a = a->ifa_next) {
        if (!a->ifa_addr || !a->ifa_name) continue;
        int family = a->ifa_addr->sa_family;
        char text[INET6_ADDRSTRLEN] = {};
        char mask[INET6_ADDRSTRLEN] = {};
        if (family == AF_INET) {
            if (!::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, INET_ADDRSTRLEN))
                continue;
            // A missing or unconvertible netmask leaves mask empty and keeps the address.
            if (a->ifa_netmask &&
                !::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_netmask)->sin_addr, mask,
                             INET_ADDRSTRLEN))
                mask[0] = 0;
        } else if (family == AF_INET6) {
            if (!::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr, text,
                             INET6_ADDRSTRLEN))
                continue;
            if (a->ifa_netmask &&
                !::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ifa_netmask)->sin6_addr, mask,
                             INET6_ADDRSTRLEN))
                mask[0] = 0;
        } else {
            // Other families, such as link-layer entries, are left out.
            continue;
        }
        out.push_back({a->ifa_name, (a->ifa_flags & IFF_UP) != 0, family, text, mask});
    }
    return out;
}

std::string LinuxNetInfo::DefaultRouteInterface()
{
    return zv::platform::LinuxSysInfo().DefaultRouteInterface();
}

INetInfo& NetInfo()
{
    // A reference handed out earlier keeps naming its provider after SetNetInfo, so an installed
    // object must outlive its users.
    if (INetInfo* p = g_installed.load(std::memory_order_acquire)) return *p;
    static LinuxNetInfo machine;
    return machine;
}

void SetNetInfo(INetInfo* info)
{
    // Release pairs with the acquire load in NetInfo, so a thread that sees the pointer also sees
    // the object set up before.
    g_installed.store(info, std::memory_order_release);
}
