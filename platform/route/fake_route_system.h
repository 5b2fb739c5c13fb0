// The in-memory route table of tests. It keeps devices, their addresses (each
// with the route the kernel makes for its subnet), the host's other routes and
// the routes added through the interface, and refuses what the kernel refuses:
// a second route to the same network (EEXIST), a removal that matches nothing
// (ESRCH), an unknown device (ENODEV), a gateway that no attached network
// reaches (ENETUNREACH). Any step can be made to fail on demand.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/route/route_system.h"

namespace zv::platform {

class FakeRouteSystem : public IRouteSystem {
public:
    enum class Origin { kKernel, kHost, kAdded };
    struct Entry {
        Ipv4Route route;  // as resolved: the device always named, a local gateway dropped
        Origin origin = Origin::kAdded;
        bool onlink = false;
    };

    void AddDevice(const std::string& name, bool point_to_point = true);
    // Drops the device with its addresses and every route through it.
    void RemoveDevice(const std::string& name);
    // An address with its prefix, and the kernel's route to its subnet.
    void AddAddress(const std::string& device, uint32_t address, int prefix);
    // A route of the host that is not ours (default route, a static one).
    void AddHostRoute(const Ipv4Route& route);

    // Makes every later add (or delete, or listing) answer `err`; 0 ends it.
    void FailAdds(int err);
    void FailDeletes(int err);
    void FailListing(int err);

    std::vector<Entry> Table();
    // The routes this interface added, in the table's order.
    std::vector<Ipv4Route> Added();
    int adds();
    int deletes();

    int AddRoute(const Ipv4Route& route, bool& kernels_own) override;
    int DeleteRoute(const Ipv4Route& route) override;
    int HostNetworks(HostIpv4Networks& out) override;

private:
    struct Device {
        std::string name;
        bool point_to_point = true;
    };
    const Device* FindDevice(const std::string& name) const;
    int Resolve(const Ipv4Route& route, Ipv4Route& out, bool& onlink) const;

    std::mutex m_;
    std::vector<Device> devices_;
    std::vector<HostIpv4Address> addresses_;
    std::vector<Entry> table_;
    int fail_add_ = 0, fail_delete_ = 0, fail_list_ = 0;
    int adds_ = 0, deletes_ = 0;
};

// A FakeRouteSystem serving the process while this lives, so code under test
// never reaches the host's table.
class ScopedFakeRoutes {
public:
    ScopedFakeRoutes() { SetRouteSystem(&sys); }
    ~ScopedFakeRoutes() { SetRouteSystem(nullptr); }
    ScopedFakeRoutes(const ScopedFakeRoutes&) = delete;
    ScopedFakeRoutes& operator=(const ScopedFakeRoutes&) = delete;

    FakeRouteSystem sys;
};

}  // namespace zv::platform
