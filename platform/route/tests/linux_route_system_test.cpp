// The kernel's routing table through rtnetlink, each test in a network
// namespace of its own with a TUN device and a veth pair.
#include "platform/route/linux_route_system.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <cerrno>
#include <memory>

#include "platform/tun/linux_tun.h"
#include "testing/netlab/ip_routes.h"
#include "testing/netlab/scoped_netns.h"

namespace zv::platform {
namespace {

uint32_t ip(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

Json::Value Routes() { return zv_test::MainIpv4Routes(); }

const Json::Value* FindRoute(const Json::Value& routes, const std::string& dst)
{
    for (const Json::Value& r : routes)
        if (r["dst"].asString() == dst) return &r;
    return nullptr;
}

bool HasFlag(const Json::Value& r, const char* flag)
{
    // A route without flags yields a null value here, which iterates as empty.
    for (const Json::Value& f : r["flags"])
        if (f.asString() == flag) return true;
    return false;
}

class LinuxRoutes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves out the test body, but TearDown still runs, so closing a lab that was
        // never opened has to work.
        if (!zv_test::RunningAsRoot()) GTEST_SKIP() << "needs root for routes and network namespaces";
        std::string out;
        ASSERT_TRUE(lab.Open(ip("10.77.0.1"), ip("255.255.255.0"), "192.168.77.1/24", out)) << out;
        ASSERT_EQ(zv_test::RunProgram({"ip", "route", "add", "default", "via", "192.168.77.254"}, &out), 0) << out;
    }
    void TearDown() override
    {
        lab.Close();
    }
    int Add(const Ipv4Route& r, bool* own = nullptr)
    {
        bool k = false;
        const int err = sys.AddRoute(r, k);
        if (own) *own = k;
        return err;
    }

    zv_test::RouteLab lab;
    // Refers into `lab`, so `lab` has to stay declared before it.
    LinuxTun& tun = lab.tun;
    // Opens its netlink socket at the first request, thus after SetUp. That order matters, because
    // a netlink socket stays with the network namespace it was created in.
    LinuxRouteSystem sys;
};

TEST_F(LinuxRoutes, NetworkRouteThroughTheTunIsOnLinkAndStatic)
{
    ASSERT_EQ(Add({ip("192.168.50.0"), 24, ip("10.77.0.9"), tun.Name()}), 0);
    Json::Value routes = Routes();
    const Json::Value* r = FindRoute(routes, "192.168.50.0/24");
    ASSERT_NE(r, nullptr) << routes.toStyledString();
    EXPECT_EQ((*r)["gateway"].asString(), "10.77.0.9");
    EXPECT_EQ((*r)["dev"].asString(), tun.Name());
    EXPECT_EQ((*r)["protocol"].asString(), "static");
    // The flag is set because a gateway and a device were both given and the TUN resolves no
    // neighbours.
    EXPECT_TRUE(HasFlag(*r, "onlink")) << r->toStyledString();

    // Another gateway does not make it another route: network and prefix are the same, and the
    // existing one is static, so it is not reported as the kernel's.
    EXPECT_EQ(Add({ip("192.168.50.0"), 24, ip("10.77.0.8"), tun.Name()}), EEXIST) << "a duplicate is refused";
    // No device is given, so the kernel matches on network, gateway and protocol.
    ASSERT_EQ(sys.DeleteRoute({ip("192.168.50.0"), 24, ip("10.77.0.9"), ""}), 0);
    EXPECT_EQ(FindRoute(Routes(), "192.168.50.0/24"), nullptr);
    EXPECT_EQ(sys.DeleteRoute({ip("192.168.50.0"), 24, ip("10.77.0.9"), ""}), ESRCH);
}

TEST_F(LinuxRoutes, HostRouteThroughTheOwnAddressGoesIntoTheDevice)
{
    ASSERT_EQ(Add({ip("10.88.0.5"), 32, ip("10.77.0.1"), ""}), 0);
    Json::Value routes = Routes();
    const Json::Value* r = FindRoute(routes, "10.88.0.5");
    ASSERT_NE(r, nullptr) << routes.toStyledString();
    EXPECT_EQ((*r)["dev"].asString(), tun.Name());
    EXPECT_FALSE(r->isMember("gateway"));
    EXPECT_EQ((*r)["scope"].asString(), "link");
    ASSERT_EQ(sys.DeleteRoute({ip("10.88.0.5"), 32, 0, tun.Name()}), 0);
    EXPECT_EQ(FindRoute(Routes(), "10.88.0.5"), nullptr);
}

TEST_F(LinuxRoutes, TheKernelsOwnSubnetRouteCountsAsDoneAndStays)
{
    bool own = false;
    // The kernel itself answers EEXIST here; AddRoute then finds its route with the same network
    // and device in the dump and turns the answer into 0.
    ASSERT_EQ(Add({ip("10.77.0.0"), 24, ip("10.77.0.1"), ""}, &own), 0);
    EXPECT_TRUE(own);
    // The removal asks for protocol static, which the kernel's own route does not have.
    EXPECT_EQ(sys.DeleteRoute({ip("10.77.0.0"), 24, ip("10.77.0.1"), ""}), ESRCH);
    const Json::Value* r = nullptr;
    Json::Value routes = Routes();
    ASSERT_NE(r = FindRoute(routes, "10.77.0.0/24"), nullptr) << routes.toStyledString();
    EXPECT_EQ((*r)["protocol"].asString(), "kernel");
    // The veth's subnet through the TUN is somebody else's route: refused.
    EXPECT_EQ(Add({ip("192.168.77.0"), 24, ip("10.77.0.9"), tun.Name()}, &own), EEXIST);
    EXPECT_FALSE(own);
}

TEST_F(LinuxRoutes, UnknownDeviceAndMissingNextHopAreRefused)
{
    // This and the next case are refused while resolving, before an add is sent to the kernel.
    EXPECT_EQ(Add({ip("192.168.51.0"), 24, 0, "nosuchdev0"}), ENODEV);
    EXPECT_EQ(Add({ip("192.168.52.0"), 24, 0, ""}), EINVAL);
    // zvr0 is an Ethernet-type device, so the route is not marked on-link, and the kernel finds no
    // attached network there that holds the gateway.
    EXPECT_EQ(Add({ip("192.168.53.0"), 24, ip("172.31.0.1"), "zvr0"}), ENETUNREACH);
    EXPECT_EQ(sys.DeleteRoute({ip("192.168.51.0"), 24, 0, "nosuchdev0"}), ENODEV);
}

TEST_F(LinuxRoutes, HostNetworksNameAddressesAndGateways)
{
    HostIpv4Networks n;
    ASSERT_EQ(sys.HostNetworks(n), 0);
    bool tun_seen = false, veth_seen = false, lo_seen = false;
    // Looks for each expected address anywhere in the list, so neither the order of the dump nor
    // further addresses matter.
    for (const HostIpv4Address& a : n.addresses) {
        tun_seen = tun_seen || (a.device == tun.Name() && a.address == ip("10.77.0.1") && a.prefix == 24);
        veth_seen = veth_seen || (a.device == "zvr0" && a.address == ip("192.168.77.1") && a.prefix == 24);
        lo_seen = lo_seen || (a.device == "lo" && a.address == ip("127.0.0.1") && a.prefix == 8);
    }
    EXPECT_TRUE(tun_seen);
    EXPECT_TRUE(veth_seen);
    EXPECT_TRUE(lo_seen);
    // The subnet routes of the TUN and the veth have no gateway, which leaves the default route
    // from SetUp as the single source.
    ASSERT_EQ(n.gateways.size(), 1u);
    EXPECT_EQ(n.gateways[0], ip("192.168.77.254"));
}

}  // namespace
}  // namespace zv::platform
