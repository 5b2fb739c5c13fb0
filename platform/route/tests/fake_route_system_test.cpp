/*
 * Checks the address helpers, the in-memory route table and the switch that installs a route
 * system for the process. The table tests share a fixture with a point-to-point device, an
 * Ethernet device and a default route, so each starts from the same three table entries. They send
 * adds and removals through the public interface, then compare error codes and the resulting
 * table. Within a test the order of calls matters, since later steps build on routes left by
 * earlier ones.
 */
#include "platform/route/fake_route_system.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace zv::platform {
namespace {

uint32_t ip(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

TEST(RouteText, OnlyDottedQuadsParse)
{
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"10.1.2.3", true},  {"0.0.0.0", true},     {"255.255.255.255", true}, {"10.1", false},
                 {"0x0a.1.2.3", false}, {"10.1.2.3 ", false}, {"", false},               {"10.1.2.256", false},
                 {"1.2.3.4.5", false},  {"012.1.2.3", false}, {"host", false}};
    for (const Case& c : cases) {
        auto v = ParseIpv4(c.text);
        EXPECT_EQ(v.has_value(), c.ok) << c.text;
        if (v) {
            // Accepted text must also come back unchanged, which checks both directions of the
            // conversion.
            EXPECT_EQ(Ipv4Text(*v), c.text);
        }
    }
}

TEST(RouteText, PrefixMasksAndOverlap)
{
    EXPECT_EQ(PrefixMask(0), 0u);
    EXPECT_EQ(PrefixMask(8), ip("255.0.0.0"));
    // 23 leaves 9 host bits: 1 << 9 is 512, less one is 0x1FF, and its complement 0xFFFFFE00 is
    // 255.255.254.0. Prefixes 0 and 32 are answered before the shift, as a shift by 32 would be
    // undefined.
    EXPECT_EQ(PrefixMask(23), ip("255.255.254.0"));
    EXPECT_EQ(PrefixMask(32), ip("255.255.255.255"));
    struct Case {
        const char* a;
        int ap;
        const char* b;
        int bp;
        bool overlap;
    } cases[] = {{"192.168.1.0", 24, "192.168.0.0", 16, true}, {"192.168.0.0", 16, "192.168.1.20", 24, true},
                 {"192.168.1.0", 24, "192.168.2.0", 24, false}, {"10.0.0.0", 8, "11.0.0.0", 8, false},
                 {"0.0.0.0", 0, "8.8.8.8", 32, true},          {"192.168.1.20", 32, "192.168.1.0", 24, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(NetworksOverlap(ip(c.a), c.ap, ip(c.b), c.bp), c.overlap) << c.a << " " << c.b;
        // Asked in both orders, because the function picks the shorter prefix itself: for /24
        // against /16 only the first 16 bits are compared, whichever comes first.
        EXPECT_EQ(NetworksOverlap(ip(c.b), c.bp, ip(c.a), c.ap), c.overlap) << c.b << " " << c.a;
    }
}

class FakeRoutes : public ::testing::Test {
protected:
    void SetUp() override
    {
        sys.AddDevice("utun0", true);
        sys.AddAddress("utun0", ip("10.77.0.1"), 24);
        sys.AddDevice("eth0", false);
        sys.AddAddress("eth0", ip("192.168.1.20"), 24);
        sys.AddHostRoute({0, 0, ip("192.168.1.1"), "eth0"});
    }
    int Add(const Ipv4Route& r)
    {
        bool own = false;
        return sys.AddRoute(r, own);
    }
    FakeRouteSystem sys;
};

TEST_F(FakeRoutes, RefusesLikeTheKernel)
{
    struct Case {
        const char* what;
        Ipv4Route route;
        int err;
    } cases[] = {
        {"via the TUN, on-link", {ip("192.168.50.0"), 24, ip("10.77.0.9"), "utun0"}, 0},
        {"the same network again", {ip("192.168.50.0"), 24, ip("10.77.0.8"), "utun0"}, EEXIST},
        {"unknown device", {ip("192.168.51.0"), 24, 0, "utun9"}, ENODEV},
        {"gateway no network reaches", {ip("192.168.52.0"), 24, ip("172.16.0.1"), ""}, ENETUNREACH},
        {"gateway off the named Ethernet", {ip("192.168.53.0"), 24, ip("10.77.0.9"), "eth0"}, ENETUNREACH},
        {"neither gateway nor device", {ip("192.168.54.0"), 24, 0, ""}, EINVAL},
        {"prefix out of range", {ip("192.168.55.0"), 33, 0, "utun0"}, EINVAL},
        {"gateway on the Ethernet", {ip("172.20.0.0"), 16, ip("192.168.1.1"), ""}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Add(c.route), c.err) << c.what;
    auto added = sys.Added();
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[1].device, "eth0");
    EXPECT_EQ(sys.DeleteRoute({ip("192.168.99.0"), 24, 0, ""}), ESRCH);
    // This network is in the table, but an unknown device is refused before any entry is compared.
    EXPECT_EQ(sys.DeleteRoute({ip("192.168.50.0"), 24, 0, "utun9"}), ENODEV);
}

TEST_F(FakeRoutes, OwnAddressAsGatewayMeansTheDeviceAlone)
{
    ASSERT_EQ(Add({ip("10.88.0.5"), 32, ip("10.77.0.1"), ""}), 0);
    auto added = sys.Added();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].gateway, 0u);
    EXPECT_EQ(added[0].device, "utun0");
    EXPECT_EQ(sys.DeleteRoute({ip("10.88.0.5"), 32, 0, "utun0"}), 0);
    EXPECT_TRUE(sys.Added().empty());
}

TEST_F(FakeRoutes, TheKernelsSubnetRouteCountsAsDoneAndIsNeverRemoved)
{
    bool own = false;
    EXPECT_EQ(sys.AddRoute({ip("10.77.0.0"), 24, ip("10.77.0.1"), ""}, own), 0);
    EXPECT_TRUE(own);
    EXPECT_TRUE(sys.Added().empty());
    // The gateway resolves to utun0 again and the network matches, but the entry's origin is the
    // kernel's, so nothing is found to remove.
    EXPECT_EQ(sys.DeleteRoute({ip("10.77.0.0"), 24, ip("10.77.0.1"), ""}), ESRCH);
    EXPECT_EQ(sys.Table().size(), 3u);
    // The same network through another device is a duplicate, not the kernel's.
    EXPECT_EQ(sys.AddRoute({ip("10.77.0.0"), 24, ip("192.168.1.1"), "eth0"}, own), EEXIST);
    // `own` was true after the first add, so this also shows that AddRoute resets it on a refusal.
    EXPECT_FALSE(own);
}

TEST_F(FakeRoutes, HostBitsAreIgnoredAndFailuresOnDemand)
{
    ASSERT_EQ(Add({ip("192.168.50.7"), 24, 0, "utun0"}), 0);
    EXPECT_EQ(sys.Added()[0].dest, ip("192.168.50.0"));
    sys.FailAdds(EPERM);
    EXPECT_EQ(Add({ip("192.168.60.0"), 24, 0, "utun0"}), EPERM);
    sys.FailAdds(0);
    sys.FailDeletes(EBUSY);
    EXPECT_EQ(sys.DeleteRoute({ip("192.168.50.0"), 24, 0, ""}), EBUSY);
    sys.FailDeletes(0);
    // The earlier EBUSY left the route in place, so this removal still finds it; with neither
    // gateway nor device given, network and prefix are enough.
    EXPECT_EQ(sys.DeleteRoute({ip("192.168.50.0"), 24, 0, ""}), 0);
    // Failures on demand are counted as well: one add that worked and one EPERM, then one EBUSY
    // and one removal that worked.
    EXPECT_EQ(sys.adds(), 2);
    EXPECT_EQ(sys.deletes(), 2);
}

TEST_F(FakeRoutes, HostNetworksListAddressesAndGateways)
{
    HostIpv4Networks n;
    ASSERT_EQ(sys.HostNetworks(n), 0);
    ASSERT_EQ(n.addresses.size(), 2u);
    EXPECT_EQ(n.addresses[1].device, "eth0");
    EXPECT_EQ(n.addresses[1].prefix, 24);
    // The kernel's two subnet routes have no gateway, so only the default route contributes one.
    ASSERT_EQ(n.gateways.size(), 1u);
    EXPECT_EQ(n.gateways[0], ip("192.168.1.1"));
    sys.FailListing(EIO);
    EXPECT_EQ(sys.HostNetworks(n), EIO);
    // Takes the address, its subnet route and the default route through eth0 along, which is why
    // no gateway is left below.
    sys.RemoveDevice("eth0");
    sys.FailListing(0);
    ASSERT_EQ(sys.HostNetworks(n), 0);
    EXPECT_EQ(n.addresses.size(), 1u);
    EXPECT_TRUE(n.gateways.empty());
}

TEST(RouteSystemSeam, AnInstalledSystemServesTheProcess)
{
    FakeRouteSystem fake;
    SetRouteSystem(&fake);
    EXPECT_EQ(&RouteSystem(), &fake);
    // Must come before `fake` goes out of scope, as the process keeps only a pointer to it. The
    // kernel's system that serves from here on opens no socket until its first request.
    SetRouteSystem(nullptr);
    EXPECT_NE(&RouteSystem(), &fake);
}

}  // namespace
}  // namespace zv::platform
