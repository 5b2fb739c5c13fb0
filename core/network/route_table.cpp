/*
 * Turns textual IPv4 routes into numeric ones, hands them to the platform's route system, and
 * tests a wanted network against those the host already has. The static facade calls reach one
 * shared table object, whose insert and remove run the same stages: log the request, check the
 * kind, parse the texts, call the route system, then log a refusal with its error text. The
 * conflict check takes a path of its own and changes nothing. A caller that wants it has to ask
 * before inserting, because Insert does not run it.
 */
#include "core/network/route_table.h"

#include <cstring>
#include <optional>

#include "base/logger/flogger.h"
#include "platform/route/route_system.h"
#include "platform/tun/tun_device.h"

using zv::platform::Ipv4Route;
using zv::platform::Ipv4Text;
using zv::platform::ParseIpv4;

namespace {

// The pointer belongs to the string passed in, so it is good only while that string lives, as it
// does inside one logging call.
const char* Shown(const std::string& text) { return text.empty() ? "(null)" : text.c_str(); }

// The route the texts describe, or none (logged) when a given text is not a
// dotted IPv4 address or a network route's mask is missing or not contiguous.
std::optional<Ipv4Route> RouteOf(uint32_t kind, const std::string& dest, const std::string& mask,
                                 const std::string& gateway, const std::string& device)
{
    Ipv4Route r;
    auto d = ParseIpv4(dest);
    // An empty gateway becomes address 0, meaning none, while one that fails to parse leaves `g`
    // empty and gets the route refused below.
    std::optional<uint32_t> g = gateway.empty() ? std::optional<uint32_t>(0) : ParseIpv4(gateway);
    // A host route keeps 32 and its mask text is never parsed, so an empty mask is accepted for
    // kind 1.
    int prefix = 32;
    if (kind == 0) {
        auto m = ParseIpv4(mask);
        prefix = m ? zv::platform::MaskPrefixLength(*m) : -1;
    }
    if (!d || !g || prefix < 0) {
        LOG_ERROR("[CLinuxRouteTable] route texts refused, dest ip = %s, netmask ip = %s, gateway ip = %s",
                  Shown(dest), Shown(mask), Shown(gateway));
        return std::nullopt;
    }
    // Host bits are not cleared here; the destination goes on exactly as parsed.
    r.dest = *d;
    r.prefix = prefix;
    r.gateway = *g;
    r.device = device;
    return r;
}

// The table is built on first use and shared by both facade calls.
CRouteTable& Table()
{
    static CLinuxRouteTable table;
    return table;
}

}  // namespace

bool CRouteTable::CheckRouteConflict(const std::string&, const std::string&) { return true; }
bool CRouteTable::GetRouteMetric(const std::string&, const std::string&, int&) { return true; }
bool CRouteTable::SetRouteMetric(const std::string&, const std::string&, int) { return true; }

bool CLinuxRouteTable::Insert(uint32_t kind, const std::string& dest, const std::string& mask,
                              const std::string& gateway, const std::string& device, bool, int)
{
    LOG_INFO("[CLinuxRouteTable] insert route dest ip = %s, netmask ip = %s, gateway ip = %s, device = %s",
             Shown(dest), Shown(mask), Shown(gateway), Shown(device));
    // This has to come before RouteOf, which takes every kind other than 0 for a host route: kind
    // 2 would otherwise go in as a /32.
    if (kind > 1) {
        LOG_ERROR("[CLinuxRouteTable] error type(%d) when insert route", static_cast<int>(kind));
        return false;
    }
    const char* failed = kind == 1 ? "[CLinuxRouteTable] insert host route failed"
                                   : "[CLinuxRouteTable] insert net route failed";
    std::optional<Ipv4Route> r = RouteOf(kind, dest, mask, gateway, device);
    if (!r) {
        LOG_ERROR("%s", failed);
        return false;
    }
    // Set by AddRoute when the route already exists as the kernel's own subnet route. The error is
    // 0 in that case too, so Insert answers true although nothing was added.
    bool kernels_own = false;
    const int err = zv::platform::RouteSystem().AddRoute(*r, kernels_own);
    if (err != 0) {
        LOG_ERROR("%s", failed);
        LOG_ERROR("[CLinuxRouteTable] the kernel refused route %s/%d: %s", Ipv4Text(r->dest).c_str(), r->prefix,
                  std::strerror(err));
        return false;
    }
    if (kernels_own)
        LOG_INFO("[CLinuxRouteTable] route %s/%d is the kernel's own subnet route, kept as it is",
                 Ipv4Text(r->dest).c_str(), r->prefix);
    return true;
}

bool CLinuxRouteTable::Remove(uint32_t kind, const std::string& dest, const std::string& mask,
                              const std::string& gateway, const std::string& device)
{
    LOG_INFO("[CLinuxRouteTable] delete route dest ip = %s, netmask ip = %s, gateway ip = %s, device = %s",
             Shown(dest), Shown(mask), Shown(gateway), Shown(device));
    if (kind > 1) {
        LOG_ERROR("[CLinuxRouteTable] error type(%d) when delete route", static_cast<int>(kind));
        return false;
    }
    const char* failed = kind == 1 ? "[CLinuxRouteTable] delete host route failed"
                                   : "[CLinuxRouteTable] delete net route failed";
    std::optional<Ipv4Route> r = RouteOf(kind, dest, mask, gateway, device);
    if (!r) {
        LOG_ERROR("%s", failed);
        return false;
    }
    // A route that is not there, or that is the kernel's own, comes back as an error, so removing
    // the same route twice answers true and then false.
    const int err = zv::platform::RouteSystem().DeleteRoute(*r);
    if (err != 0) {
        LOG_ERROR("%s", failed);
        LOG_ERROR("[CLinuxRouteTable] the kernel kept route %s/%d: %s", Ipv4Text(r->dest).c_str(), r->prefix,
                  std::strerror(err));
        return false;
    }
    return true;
}

bool CRouteTableMgr::Insert(uint32_t kind, const std::string& dest, const std::string& mask,
                            const std::string& gateway, const std::string& device, bool flag, int value)
{
    return Table().Insert(kind, dest, mask, gateway, device, flag, value);
}

bool CRouteTableMgr::Remove(uint32_t kind, const std::string& dest, const std::string& mask,
                            const std::string& gateway, const std::string& device)
{
    return Table().Remove(kind, dest, mask, gateway, device);
}

bool CRouteTableMgr::CheckRouteConflictWithHostIPs(const std::string& target, const std::string& mask)
{
    auto t = ParseIpv4(target);
    auto m = ParseIpv4(mask);
    if (!t || !m) return false;
    const int prefix = __builtin_popcount(*m);
    const uint32_t net = *t & zv::platform::PrefixMask(prefix);
    LOG_DEBUG("[CRouteTableMgr] check conflict ip(%s) mask(%s) net(%s)", target.c_str(), mask.c_str(),
              Ipv4Text(net).c_str());
    zv::platform::HostIpv4Networks host;
    // When the host's networks cannot be read the answer is false, the same as for no overlap;
    // only the log tells them apart.
    if (zv::platform::RouteSystem().HostNetworks(host) != 0) {
        LOG_ERROR("[CRouteTableMgr] getifaddrs failed");
        return false;
    }
    for (const zv::platform::HostIpv4Address& a : host.addresses) {
        const std::string ip = Ipv4Text(a.address);
        const std::string if_mask = Ipv4Text(zv::platform::PrefixMask(a.prefix));
        LOG_DEBUG("[CRouteTableMgr] check interface %s ip=%s mask=%s net=%s", a.device.c_str(), ip.c_str(),
                  if_mask.c_str(), Ipv4Text(a.address & zv::platform::PrefixMask(a.prefix)).c_str());
        // Either way round: a route inside an attached network steals part of
        // it, one around it steals all of it.
        if (zv::platform::NetworksOverlap(net, prefix, a.address, a.prefix)) {
            LOG_INFO("[CRouteTableMgr] confilict in interface %s ip=%s mask=%s", a.device.c_str(), ip.c_str(),
                     if_mask.c_str());
            return true;
        }
    }
    for (uint32_t g : host.gateways) {
        if (zv::platform::NetworksOverlap(net, prefix, g, 32)) {
            LOG_INFO("[CRouteTableMgr] confilict with gateway %s", Ipv4Text(g).c_str());
            return true;
        }
    }
    return false;
}
