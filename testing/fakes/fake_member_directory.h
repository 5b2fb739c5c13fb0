// A member directory and bypass table for tests of the virtual interface and
// its filters: members by virtual address, LAN subnet and serial number, bypass
// routes by network, all set directly by the test. Safe to query from the
// driver's threads while the test changes it.
#pragma once

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vpn/utun/vnc_interfaces.h"

namespace zv_test {

class FakeMemberDirectory : public IMemQueryInterface, public IBypassInterface {
public:
    struct Member {
        unsigned vip = 0;       // network byte order
        _MACADDR mac;
        unsigned lan_ip = 0;    // network byte order; 0 = no LAN subnet
        unsigned lan_mask = 0;  // network byte order
        std::string sn;
    };
    struct Route {
        unsigned target = 0;  // network byte order
        unsigned mask = 0;
        unsigned gateway = 0;
    };

    void SetSelf(unsigned member_id, unsigned vip, const _MACADDR& mac)
    {
        std::lock_guard l(m_);
        id_ = member_id;
        self_vip_ = vip;
        self_mac_ = mac;
    }
    void AddMember(const Member& m)
    {
        std::lock_guard l(m_);
        members_.push_back(m);
    }
    void AddRoute(const Route& r)
    {
        std::lock_guard l(m_);
        routes_.push_back(r);
    }
    void Clear()
    {
        std::lock_guard l(m_);
        members_.clear();
        routes_.clear();
    }

    unsigned GetMemberID() override
    {
        std::lock_guard l(m_);
        return id_;
    }
    bool GetMacByIP(unsigned ip, _MACADDR& mac) override
    {
        {
            std::lock_guard l(m_);
            if (self_vip_ != 0 && ip == self_vip_) {
                mac = self_mac_;
                return true;
            }
        }
        return GetMacByIP(ip, mac, true);
    }
    bool GetMacByIP(unsigned ip, _MACADDR& mac, bool exact) override
    {
        std::lock_guard l(m_);
        for (const Member& m : members_) {
            const bool in_lan = !exact && m.lan_ip != 0 && m.lan_mask != 0 && ((m.lan_ip ^ ip) & m.lan_mask) == 0;
            if (m.vip == ip || in_lan) {
                mac = m.mac;
                return true;
            }
        }
        return false;
    }
    bool GetMacBySN(const std::string& sn, _MACADDR& mac) override
    {
        std::lock_guard l(m_);
        for (const Member& m : members_) {
            if (m.sn == sn) {
                mac = m.mac;
                return true;
            }
        }
        return false;
    }
    bool QueryGatewayByTarget(const unsigned& target, unsigned& gateway) override
    {
        std::lock_guard l(m_);
        for (const Route& r : routes_) {
            if (((r.target ^ target) & r.mask) == 0) {
                gateway = r.gateway;
                return true;
            }
        }
        return false;
    }
    // Recorded in order; adds (0, 1) also take the routes in for the gateway
    // query, deletes (3) take them out.
    struct Batch {
        std::vector<BYPASS_ROUTE> routes;
        BYPASS_OPTION option = BYPASS_ADD;
        uint32_t value = 0;
    };
    void UpdateBypassInfo(const std::vector<BYPASS_ROUTE>& routes, BYPASS_OPTION option, uint32_t value) override
    {
        std::lock_guard l(m_);
        batches_.push_back({routes, option, value});
        for (const BYPASS_ROUTE& r : routes) {
            const Route route{r.target_ip, r.netmask_ip, r.gateway_ip};
            auto same = [&](const Route& x) {
                return x.target == route.target && x.mask == route.mask && x.gateway == route.gateway;
            };
            if (option == BYPASS_ADD0 || option == BYPASS_ADD) {
                if (std::find_if(routes_.begin(), routes_.end(), same) == routes_.end()) routes_.push_back(route);
            } else if (option == BYPASS_DELETE) {
                routes_.erase(std::remove_if(routes_.begin(), routes_.end(), same), routes_.end());
            }
        }
    }
    std::vector<Batch> batches()
    {
        std::lock_guard l(m_);
        return batches_;
    }
    void ClearBatches()
    {
        std::lock_guard l(m_);
        batches_.clear();
    }

private:
    std::mutex m_;
    unsigned id_ = 0;
    unsigned self_vip_ = 0;
    _MACADDR self_mac_;
    std::vector<Member> members_;
    std::vector<Route> routes_;
    std::vector<Batch> batches_;
};

}  // namespace zv_test
