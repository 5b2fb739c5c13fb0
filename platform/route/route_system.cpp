#include "platform/route/route_system.h"

#include <arpa/inet.h>

#include <atomic>

#include "platform/route/linux_route_system.h"

namespace zv::platform {

namespace {
std::atomic<IRouteSystem*> g_override{nullptr};
}  // namespace

IRouteSystem& RouteSystem()
{
    static LinuxRouteSystem kernel;
    IRouteSystem* p = g_override.load(std::memory_order_acquire);
    return p ? *p : kernel;
}

void SetRouteSystem(IRouteSystem* system) { g_override.store(system, std::memory_order_release); }

std::optional<uint32_t> ParseIpv4(std::string_view text)
{
    // inet_pton takes exactly four decimal parts; inet_addr would also take
    // "10.1", hexadecimal and octal forms, which no route text means.
    char buf[INET_ADDRSTRLEN];
    if (text.empty() || text.size() >= sizeof buf) return std::nullopt;
    text.copy(buf, text.size());
    buf[text.size()] = '\0';
    in_addr a{};
    if (::inet_pton(AF_INET, buf, &a) != 1) return std::nullopt;
    return a.s_addr;
}

std::string Ipv4Text(uint32_t network_order)
{
    in_addr a{};
    a.s_addr = network_order;
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

uint32_t PrefixMask(int prefix)
{
    if (prefix <= 0) return 0;
    if (prefix >= 32) return 0xFFFFFFFFu;
    return htonl(~((1u << (32 - prefix)) - 1));
}

bool NetworksOverlap(uint32_t a, int a_prefix, uint32_t b, int b_prefix)
{
    // Two prefixes meet exactly when they agree on the shorter one.
    const uint32_t mask = PrefixMask(a_prefix < b_prefix ? a_prefix : b_prefix);
    return ((a ^ b) & mask) == 0;
}

}  // namespace zv::platform
