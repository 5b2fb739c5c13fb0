// Tests of routes run over the in-memory route system, installed for the
// process: a virtual interface "utun0" with 10.26.0.2/16 and an Ethernet
// "eth0" with 192.168.1.20/24 whose gateway 192.168.1.1 carries the default
// route. Log lines are captured.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/network/vpn_bypass_mgr.h"
#include "core/other/global.h"
#include "platform/route/fake_route_system.h"
#include "platform/tun/tun_device.h"
#include "vpn/tests/log_capture.h"
#include "vpn/vpn_http_login.h"

namespace zv_test {

inline uint32_t ip(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// A route as the relay server or the web API gives one: texts, and the
// numbers read from them.
inline BYPASS_ROUTE Route(uint32_t id, const std::string& target, const std::string& mask, const std::string& gateway)
{
    BYPASS_ROUTE r;
    r.id = id;
    r.target = target;
    r.netmask = mask;
    r.gateway = gateway;
    r.target_ip = ip(target.c_str());
    r.netmask_ip = ip(mask.c_str());
    r.gateway_ip = ip(gateway.c_str());
    return r;
}

// Alice's access token from the web API at `base`; empty when refused.
inline std::string AliceToken(const std::string& base)
{
    CRefObj<CHttpVPNGetToken> r(new CHttpVPNGetToken("alice", "alice-secret", false, "normal", "", "", "", "", "", "",
                                                     "", "", "", "dev", "", "", "", "", "", "", "", "", ""));
    r->SetURL(base);
    VpnClientSession s;
    return r->ParseHttpResponse(s) == 0 ? s.access_token : std::string();
}

class RouteFixture : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        sys.AddDevice("utun0", true);
        sys.AddAddress("utun0", ip("10.26.0.2"), 16);
        sys.AddDevice("eth0", false);
        sys.AddAddress("eth0", ip("192.168.1.20"), 24);
        sys.AddHostRoute({0, 0, ip("192.168.1.1"), "eth0"});
        saved_vnc_name = g_strVncName;
        g_strVncName = "utun0";
        zv::platform::SetRouteSystem(&sys);
    }
    void TearDown() override
    {
        zv::platform::SetRouteSystem(nullptr);
        g_strVncName = saved_vnc_name;
        LogCapture::TearDown();
    }

    // What the manager says it installed is exactly what the table holds of ours.
    void ExpectInstalledEqualsTable(VpnBypassMgr& mgr)
    {
        std::vector<zv::platform::Ipv4Route> added = sys.Added();
        std::vector<BYPASS_ROUTE> installed = mgr.GetInstalledRoutes();
        ASSERT_EQ(added.size(), installed.size());
        for (const BYPASS_ROUTE& r : installed) {
            bool found = false;
            for (const auto& a : added)
                found = found || (a.dest == r.target_ip && a.prefix == zv::platform::MaskPrefixLength(r.netmask_ip) &&
                                  a.gateway == r.gateway_ip && a.device == "utun0");
            EXPECT_TRUE(found) << r.target << "/" << r.netmask << " via " << r.gateway;
        }
    }

    zv::platform::FakeRouteSystem sys;
    std::string saved_vnc_name;
};

}  // namespace zv_test
