/*
 * Keeps three lists under one mutex: devices, addresses, and a table of routes tagged with their
 * origin. The set-up calls fill them, and each address also brings a kernel route to its subnet.
 * AddRoute first resolves a request to a device and gateway, then compares it with the table;
 * DeleteRoute removes only entries that AddRoute made. A device has to be registered before a
 * route may name it. The private helpers take no lock, so their callers must already hold it.
 */
#include "platform/route/fake_route_system.h"

#include <algorithm>
#include <cerrno>

namespace zv::platform {

void FakeRouteSystem::AddDevice(const std::string& name, bool point_to_point)
{
    std::lock_guard<std::mutex> l(m_);
    // The first registration wins: a later call with the same name does not change its
    // point-to-point flag.
    if (!FindDevice(name)) devices_.push_back({name, point_to_point});
}

void FakeRouteSystem::RemoveDevice(const std::string& name)
{
    std::lock_guard<std::mutex> l(m_);
    std::erase_if(devices_, [&](const Device& d) { return d.name == name; });
    std::erase_if(addresses_, [&](const HostIpv4Address& a) { return a.device == name; });
    std::erase_if(table_, [&](const Entry& e) { return e.route.device == name; });
}

void FakeRouteSystem::AddAddress(const std::string& device, uint32_t address, int prefix)
{
    std::lock_guard<std::mutex> l(m_);
    addresses_.push_back({device, address, prefix});
    Entry e;
    e.route = {address & PrefixMask(prefix), prefix, 0, device};
    e.origin = Origin::kKernel;
    table_.push_back(e);
}

void FakeRouteSystem::AddHostRoute(const Ipv4Route& route)
{
    std::lock_guard<std::mutex> l(m_);
    Entry e;
    e.route = route;
    e.route.dest &= PrefixMask(route.prefix);
    e.origin = Origin::kHost;
    table_.push_back(e);
}

void FakeRouteSystem::FailAdds(int err)
{
    std::lock_guard<std::mutex> l(m_);
    fail_add_ = err;
}

void FakeRouteSystem::FailDeletes(int err)
{
    std::lock_guard<std::mutex> l(m_);
    fail_delete_ = err;
}

void FakeRouteSystem::FailListing(int err)
{
    std::lock_guard<std::mutex> l(m_);
    fail_list_ = err;
}

std::vector<FakeRouteSystem::Entry> FakeRouteSystem::Table()
{
    std::lock_guard<std::mutex> l(m_);
    return table_;
}

std::vector<Ipv4Route> FakeRouteSystem::Added()
{
    std::lock_guard<std::mutex> l(m_);
    std::vector<Ipv4Route> out;
    for (const Entry& e : table_)
        if (e.origin == Origin::kAdded) out.push_back(e.route);
    return out;
}

int FakeRouteSystem::adds()
{
    std::lock_guard<std::mutex> l(m_);
    return adds_;
}

int FakeRouteSystem::deletes()
{
    std::lock_guard<std::mutex> l(m_);
    return deletes_;
}

// The pointer goes into `devices_`, so it holds only under the lock and until that list changes.
const FakeRouteSystem::Device* FakeRouteSystem::FindDevice(const std::string& name) const
{
    for (const Device& d : devices_)
        if (d.name == name) return &d;
    return nullptr;
}

int FakeRouteSystem::Resolve(const Ipv4Route& route, Ipv4Route& out, bool& onlink) const
{
    if (route.prefix < 0 || route.prefix > 32) return EINVAL;
    out = route;
    out.dest &= PrefixMask(route.prefix);
    onlink = false;
    const Device* dev = nullptr;
    if (!route.device.empty() && !(dev = FindDevice(route.device))) return ENODEV;
    if (out.gateway != 0) {
        // An own address wins over the named device: the route goes to that address's device even
        // if the request named another.
        for (const HostIpv4Address& a : addresses_) {
            if (a.address == out.gateway) {
                out.gateway = 0;
                out.device = a.device;
                return 0;
            }
        }
        if (dev && dev->point_to_point) {
            onlink = true;
            return 0;
        }
        // Otherwise an attached network (on the named device) must reach it.
        for (const HostIpv4Address& a : addresses_) {
            if ((dev && a.device != dev->name) || !NetworksOverlap(a.address, a.prefix, out.gateway, 32)) continue;
            out.device = a.device;
            return 0;
        }
        return ENETUNREACH;
    }
    return dev ? 0 : EINVAL;
}

int FakeRouteSystem::AddRoute(const Ipv4Route& route, bool& kernels_own)
{
    kernels_own = false;
    std::lock_guard<std::mutex> l(m_);
    // Counted before any check, so refused adds show in adds() too.
    ++adds_;
    if (fail_add_) return fail_add_;
    Ipv4Route r;
    bool onlink = false;
    if (const int err = Resolve(route, r, onlink)) return err;
    for (const Entry& e : table_) {
        if (e.route.dest != r.dest || e.route.prefix != r.prefix) continue;
        // The devices are compared after Resolve, so a request through the device's own address
        // matches the kernel's route as well.
        if (e.origin == Origin::kKernel && e.route.device == r.device) {
            kernels_own = true;
            return 0;
        }
        return EEXIST;
    }
    table_.push_back({r, Origin::kAdded, onlink});
    return 0;
}

int FakeRouteSystem::DeleteRoute(const Ipv4Route& route)
{
    std::lock_guard<std::mutex> l(m_);
    ++deletes_;
    if (fail_delete_) return fail_delete_;
    // The kernel resolves nothing to remove: it matches what is named.
    if (route.prefix < 0 || route.prefix > 32) return EINVAL;
    if (!route.device.empty() && !FindDevice(route.device)) return ENODEV;
    Ipv4Route r = route;
    r.dest &= PrefixMask(route.prefix);
    for (const HostIpv4Address& a : addresses_) {
        if (r.gateway != 0 && a.address == r.gateway) {
            r.gateway = 0;
            r.device = a.device;
        }
    }
    auto it = std::find_if(table_.begin(), table_.end(), [&](const Entry& e) {
        // A zero gateway or an empty device in the request matches any. AddRoute refuses a second
        // route to a network, so at most one added entry can match.
        return e.origin == Origin::kAdded && e.route.dest == r.dest && e.route.prefix == r.prefix &&
               (r.gateway == 0 || e.route.gateway == r.gateway) && (r.device.empty() || e.route.device == r.device);
    });
    if (it == table_.end()) return ESRCH;
    table_.erase(it);
    return 0;
}

int FakeRouteSystem::HostNetworks(HostIpv4Networks& out)
{
    std::lock_guard<std::mutex> l(m_);
    // Cleared before the failure check, so a failed listing leaves no earlier results in `out`.
    out = {};
    if (fail_list_) return fail_list_;
    out.addresses = addresses_;
    for (const Entry& e : table_)
        if (e.route.gateway != 0) out.gateways.push_back(e.route.gateway);
    return 0;
}

}  // namespace zv::platform
