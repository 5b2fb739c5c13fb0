// The process-wide route table of the VPN core: network and host routes into
// the host's routing table, and the check that keeps a route from capturing a
// network the machine is attached to. CRouteTableMgr is the facade every
// caller uses; CLinuxRouteTable writes through the platform's route system
// (the kernel's, or the fake a test installed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RouteEntry {
    std::string dest;
    std::string mask;
    std::string gateway;
    std::string device;
};

// Texts are dotted IPv4; an empty text is "not given". Kind 0 is a network
// route, kind 1 a host route (its mask is not used). The bool and int
// arguments of Insert are not used on this platform.
class CRouteTable {
public:
    virtual ~CRouteTable() = default;
    virtual bool Insert(uint32_t kind, const std::string& dest, const std::string& mask, const std::string& gateway,
                        const std::string& device, bool, int) = 0;
    virtual bool Remove(uint32_t kind, const std::string& dest, const std::string& mask, const std::string& gateway,
                        const std::string& device) = 0;
    virtual bool TryInsertRoute(const std::string& dest, const std::string& mask, const std::string& gateway,
                                const std::string& device) = 0;
    virtual bool FindTouteEntry(const std::string& dest, const std::string& mask, const std::string& gateway,
                                const std::string& device, std::vector<RouteEntry>& entries) = 0;
    virtual bool CheckRouteConflict(const std::string& dest, const std::string& mask);
    virtual bool GetRouteMetric(const std::string& dest, const std::string& mask, int& metric);
    virtual bool SetRouteMetric(const std::string& dest, const std::string& mask, int metric);
};

// Insert answers true only when the kernel took the route, or when the route
// is the kernel's own route to an interface's subnet (then Remove leaves it).
class CLinuxRouteTable : public CRouteTable {
public:
    bool Insert(uint32_t kind, const std::string& dest, const std::string& mask, const std::string& gateway,
                const std::string& device, bool, int) override;
    bool Remove(uint32_t kind, const std::string& dest, const std::string& mask, const std::string& gateway,
                const std::string& device) override;
    bool TryInsertRoute(const std::string&, const std::string&, const std::string&, const std::string&) override
    {
        return false;
    }
    bool FindTouteEntry(const std::string&, const std::string&, const std::string&, const std::string&,
                        std::vector<RouteEntry>&) override
    {
        return false;
    }
};

class CRouteTableMgr {
public:
    static bool Insert(uint32_t kind, const std::string& dest, const std::string& mask, const std::string& gateway,
                       const std::string& device, bool flag, int value);
    static bool Remove(uint32_t kind, const std::string& dest, const std::string& mask, const std::string& gateway,
                       const std::string& device);
    // True when the network target/mask meets a network the machine is
    // attached to: it holds, or lies in, an interface's network, or holds the
    // gateway of one of the host's routes. False when a text does not parse.
    static bool CheckRouteConflictWithHostIPs(const std::string& target, const std::string& mask);
};
