// Bypass routes into a real TUN device and the kernel's table, in a network
// namespace of the test's own with a veth pair beside the TUN.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include "core/network/vpn_bypass_mgr.h"
#include "core/other/global.h"
#include "testing/netlab/ip_routes.h"
#include "vpn/tests/log_capture.h"

namespace {

// The result is in network byte order, which is the form the BYPASS_ROUTE constructor is given
// throughout these tests.
uint32_t InetAddr(const char* text) { return inet_addr(text); }

Json::Value Routes() { return zv_test::MainIpv4Routes(); }

// Our routes (protocol static) as "dst via gateway dev" texts.
std::vector<std::string> Ours()
{
    // Entries keep the order in which the table was read, and the comparisons below depend on that
    // order as well as on the content.
    std::vector<std::string> out;
    for (const Json::Value& r : Routes())
        if (r["protocol"].asString() == "static")
            out.push_back(r["dst"].asString() + " via " + r["gateway"].asString() + " dev " + r["dev"].asString());
    return out;
}

BYPASS_ROUTE NetnsRoute(uint32_t id, const char* target, const char* mask, const char* gateway)
{
    // The constructor leaves the id at 0, so it is set afterwards.
    BYPASS_ROUTE r(InetAddr(target), InetAddr(mask), InetAddr(gateway));
    r.id = id;
    return r;
}

class BypassRoutesNetns : public LogCapture {
protected:
    void SetUp() override
    {
        if (!zv_test::RunningAsRoot()) GTEST_SKIP() << "needs root for routes and network namespaces";
        LogCapture::SetUp();
        // Saved before the lab is opened, so that TearDown restores the right name even when
        // opening fails.
        saved_vnc_name = g_strVncName;
        std::string error;
        ASSERT_TRUE(lab.Open(InetAddr("10.26.0.2"), InetAddr("255.255.0.0"), "192.168.77.1/24", error)) << error;
        g_strVncName = lab.tun.Name();
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown after a skipped SetUp as well. Without this check the saved
        // name, still empty then, would overwrite the global one.
        if (!zv_test::RunningAsRoot()) return;
        g_strVncName = saved_vnc_name;
        lab.Close();
        LogCapture::TearDown();
    }

    zv_test::RouteLab lab;
    std::string saved_vnc_name;
};

TEST_F(BypassRoutesNetns, KernelTableHoldsExactlyWhatWasInstalled)
{
    VpnBypassMgr mgr;
    std::vector<BYPASS_ROUTE> list = {
        NetnsRoute(1, "192.168.50.0", "255.255.255.0", "10.26.0.3"),
        NetnsRoute(2, "192.168.77.0", "255.255.255.0", "10.26.0.3"),  // the veth's subnet
        NetnsRoute(3, "192.168.0.0", "255.255.0.0", "10.26.0.3"),     // holds it
        NetnsRoute(4, "192.168.50.0", "255.255.255.0", "10.26.0.4"),  // a duplicate network
        NetnsRoute(0, "172.16.0.0", "255.255.0.0", "10.26.0.5"),
    };
    // The list has to be set first, since SetBypassRoutes installs what is listed.
    mgr.SetBypassInfo(list);
    mgr.SetBypassRoutes(0);
    const std::string dev = lab.tun.Name();
    EXPECT_EQ(Ours(), (std::vector<std::string>{"172.16.0.0/16 via 10.26.0.5 dev " + dev,
                                                 "192.168.50.0/24 via 10.26.0.3 dev " + dev}));
    std::vector<BYPASS_ROUTE> installed = mgr.GetInstalledRoutes();
    ASSERT_EQ(installed.size(), 2u) << "refused and conflicting routes are not recorded";
    EXPECT_EQ(installed[0].id, 1u);
    EXPECT_TRUE(logged_has("bypass route Conflict target:192.168.77.0 net mask:255.255.255.0"));
    EXPECT_TRUE(logged_has("bypass route Conflict target:192.168.0.0 net mask:255.255.0.0"));
    EXPECT_TRUE(logged_has("[CLinuxRouteTable] the kernel refused route 192.168.50.0/24"));

    mgr.DelOneBypassRouter(NetnsRoute(1, "10.99.0.0", "255.255.0.0", "10.26.0.9"));
    EXPECT_EQ(Ours(), (std::vector<std::string>{"172.16.0.0/16 via 10.26.0.5 dev " + dev}));
    mgr.Clear();
    EXPECT_TRUE(Ours().empty());
    const Json::Value after = Routes();
    bool own_subnet = false;
    for (const Json::Value& r : after) own_subnet = own_subnet || r["dst"].asString() == "10.26.0.0/16";
    EXPECT_TRUE(own_subnet) << "the kernel's route of the interface stays";
}

}  // namespace
