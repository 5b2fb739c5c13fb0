// The bypass route manager and the route table facade over the in-memory
// route system: what reaches the host's table, what is remembered, what is
// refused, and which gateway serves an address.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "core/network/route_table.h"
#include "core/network/tests/route_fixture.h"
#include "core/network/vpn_bypass_mgr.h"
#include "testing/tests/provider_peer_fixture.h"

namespace zv_test {
namespace {

using zv::platform::Ipv4Route;

// GoogleTest builds a new fixture object for each test, so each starts with an empty manager.
class BypassRoutes : public RouteFixture {
protected:
    VpnBypassMgr mgr;
};

// Two routes are the same when their ids match, whatever their addresses. Addresses decide only
// when both ids are 0, so id 7 never equals id 0, even with identical addresses.
TEST(BypassRoute, BuiltFromAddressesAndCompared)
{
    BYPASS_ROUTE r(ip("192.168.50.0"), ip("255.255.255.0"), ip("10.26.0.3"));
    EXPECT_EQ(r.id, 0u);
    EXPECT_EQ(r.sn, "");
    EXPECT_EQ(r.target, "192.168.50.0");
    EXPECT_EQ(r.netmask, "255.255.255.0");
    EXPECT_EQ(r.gateway, "10.26.0.3");
    EXPECT_TRUE(r.enabled);
    struct Case {
        const char* what;
        BYPASS_ROUTE a, b;
        bool same;
    } cases[] = {
        {"same addresses, id 0", r, BYPASS_ROUTE(ip("192.168.50.0"), ip("255.255.255.0"), ip("10.26.0.3")), true},
        {"other gateway, id 0", r, BYPASS_ROUTE(ip("192.168.50.0"), ip("255.255.255.0"), ip("10.26.0.4")), false},
        {"other mask, id 0", r, BYPASS_ROUTE(ip("192.168.50.0"), ip("255.255.0.0"), ip("10.26.0.3")), false},
        {"same id, other addresses", Route(7, "192.168.50.0", "255.255.255.0", "10.26.0.3"),
         Route(7, "172.16.0.0", "255.255.0.0", "10.26.0.9"), true},
        {"other id, same addresses", Route(7, "192.168.50.0", "255.255.255.0", "10.26.0.3"),
         Route(8, "192.168.50.0", "255.255.255.0", "10.26.0.3"), false},
        {"id against id 0", Route(7, "192.168.50.0", "255.255.255.0", "10.26.0.3"), r, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.a == c.b, c.same) << c.what;
}

TEST_F(BypassRoutes, ConflictsWithAttachedNetworksEitherWay)
{
    sys.AddHostRoute({ip("10.200.0.0"), 16, ip("172.31.9.9"), "eth0"});
    struct Case {
        const char* target;
        const char* mask;
        bool conflict;
    } cases[] = {
        {"192.168.1.0", "255.255.255.0", true},    // the Ethernet's network
        {"192.168.1.0", "255.255.0.0", true},      // holds it
        {"192.168.1.128", "255.255.255.128", true}, // lies in it
        {"192.168.2.0", "255.255.255.0", false},
        {"10.26.0.0", "255.255.0.0", true},        // the virtual interface's own network
        {"0.0.0.0", "0.0.0.0", true},
        {"172.31.0.0", "255.255.0.0", true},       // holds a gateway of the host
        {"172.30.0.0", "255.255.0.0", false},
        {"192.168.1", "255.255.255.0", false},     // no address: no answer here
    };
    // The check only reads the host's networks, so the cases do not influence each other and their
    // order is free.
    for (const Case& c : cases)
        EXPECT_EQ(CRouteTableMgr::CheckRouteConflictWithHostIPs(c.target, c.mask), c.conflict)
            << c.target << "/" << c.mask;
}

TEST_F(BypassRoutes, TableInsertsAndRemovesAsTheKernelAnswers)
{
    EXPECT_TRUE(CRouteTableMgr::Insert(0, "192.168.50.0", "255.255.255.0", "10.26.0.3", "utun0", false, 0));
    // Only the gateway differs from the route before. Destination and prefix are enough to make it
    // a duplicate.
    EXPECT_FALSE(CRouteTableMgr::Insert(0, "192.168.50.0", "255.255.255.0", "10.26.0.4", "utun0", false, 0))
        << "a duplicate is refused";
    // The gateway is the virtual interface's own address and no device is given. The route is
    // stored as a direct one on utun0 with gateway 0, as checked below.
    EXPECT_TRUE(CRouteTableMgr::Insert(1, "10.30.0.7", "", "10.26.0.2", "", false, 0)) << "host route, own address";
    EXPECT_FALSE(CRouteTableMgr::Insert(2, "10.30.0.8", "", "", "utun0", false, 0)) << "unknown kind";
    // The mask has a gap and the next call's address has three parts. Both fail while the texts
    // are parsed, before the route system is asked.
    EXPECT_FALSE(CRouteTableMgr::Insert(0, "192.168.60.0", "255.0.255.0", "10.26.0.3", "utun0", false, 0));
    EXPECT_FALSE(CRouteTableMgr::Insert(0, "192.168.60", "255.255.255.0", "10.26.0.3", "utun0", false, 0));
    // These texts all parse, an empty gateway being allowed, so here the refusal comes from the
    // route system.
    EXPECT_FALSE(CRouteTableMgr::Insert(0, "192.168.61.0", "255.255.255.0", "", "utun9", false, 0));
    EXPECT_TRUE(CRouteTableMgr::Insert(0, "10.26.0.0", "255.255.0.0", "10.26.0.2", "", false, 0))
        << "the kernel's own subnet route counts as done";
    auto added = sys.Added();
    // Three inserts that answered true leave two added routes, because the kernel's own subnet
    // route is accepted without being added.
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].prefix, 24);
    EXPECT_EQ(added[1].dest, ip("10.30.0.7"));
    EXPECT_EQ(added[1].prefix, 32);
    EXPECT_EQ(added[1].device, "utun0");
    EXPECT_EQ(added[1].gateway, 0u);
    // A host route is found again by address and device alone; its mask is ignored and the gateway
    // may be left out.
    EXPECT_TRUE(CRouteTableMgr::Remove(1, "10.30.0.7", "", "", "utun0"));
    EXPECT_FALSE(CRouteTableMgr::Remove(1, "10.30.0.7", "", "", "utun0"));
    EXPECT_FALSE(CRouteTableMgr::Remove(0, "10.26.0.0", "255.255.0.0", "10.26.0.2", "")) << "never the kernel's";
    EXPECT_TRUE(CRouteTableMgr::Remove(0, "192.168.50.0", "255.255.255.0", "10.26.0.3", ""));
    EXPECT_TRUE(sys.Added().empty());
}

// Five routes are offered and two are kept. Id 2 conflicts, id 3 is a duplicate and id 4 meets a
// forced error, which leaves id 1 and the route without an id.
TEST_F(BypassRoutes, OnlyInstalledRoutesAreRemembered)
{
    mgr.AddOneBypassRouter(0xFFFFFFFF, Route(1, "192.168.50.0", "255.255.255.0", "10.26.0.3"));
    mgr.AddOneBypassRouter(0xFFFFFFFF, Route(2, "192.168.1.0", "255.255.0.0", "10.26.0.3"));   // conflict
    mgr.AddOneBypassRouter(0xFFFFFFFF, Route(3, "192.168.50.0", "255.255.255.0", "10.26.0.4")); // duplicate
    mgr.AddOneBypassRouter(0xFFFFFFFF, Route(0, "172.16.0.0", "255.255.0.0", "10.26.0.5"));
    // Makes the route system refuse each add with EPERM until it is set back to 0, so a route that
    // is valid in itself fails to install.
    sys.FailAdds(EPERM);
    mgr.AddOneBypassRouter(0xFFFFFFFF, Route(4, "172.17.0.0", "255.255.0.0", "10.26.0.5"));
    sys.FailAdds(0);
    ExpectInstalledEqualsTable(mgr);
    EXPECT_EQ(mgr.GetInstalledRoutes().size(), 2u);
    EXPECT_TRUE(logged_has("[VpnBypassMgr] bypass route Conflict target:192.168.0.0 net mask:255.255.0.0"));
    // Not installed: removing it leaves the table alone.
    mgr.DelOneBypassRouter(Route(3, "192.168.50.0", "255.255.255.0", "10.26.0.4"));
    // Id 3 named the same network as id 1. Had the manager passed the deletion on without looking
    // at what it remembers, id 1's route could have been lost.
    EXPECT_EQ(sys.Added().size(), 2u);
}

TEST_F(BypassRoutes, DeleteByIdRemovesWhatWasInstalled)
{
    mgr.AddOneBypassRouter(0, Route(7, "192.168.50.0", "255.255.255.0", "10.26.0.3"));
    ASSERT_EQ(sys.Added().size(), 1u);
    mgr.DelOneBypassRouter(Route(7, "172.16.0.0", "255.255.0.0", "10.26.0.9"));
    EXPECT_TRUE(sys.Added().empty()) << "removed with the addresses it was installed with";
    EXPECT_TRUE(mgr.GetInstalledRoutes().empty());
    // Without an id the addresses name it, host bits or not.
    mgr.AddOneBypassRouter(0, Route(0, "192.168.51.0", "255.255.255.0", "10.26.0.3"));
    mgr.DelOneBypassRouter(Route(0, "192.168.51.9", "255.255.255.0", "10.26.0.3"));
    EXPECT_TRUE(sys.Added().empty());
}

TEST_F(BypassRoutes, ClearRemovesEverythingInstalled)
{
    std::vector<BYPASS_ROUTE> list = {Route(1, "192.168.50.0", "255.255.255.0", "10.26.0.3"),
                                      Route(0, "192.168.51.0", "255.255.255.0", "10.26.0.4")};
    mgr.SetBypassInfo(list);
    mgr.SetBypassRoutes(0);
    // Installed but no longer listed.
    mgr.AddOneBypassRouter(0, Route(9, "172.16.0.0", "255.255.0.0", "10.26.0.5"));
    // Two routes come from the list and the third, id 9, was added directly. Clear therefore has
    // to work from the installed routes and not just from the list.
    ASSERT_EQ(sys.Added().size(), 3u);
    mgr.Clear();
    EXPECT_TRUE(sys.Added().empty());
    EXPECT_TRUE(mgr.GetInstalledRoutes().empty());
    std::vector<BYPASS_ROUTE> now;
    mgr.GetBypassRoutes(now);
    EXPECT_TRUE(now.empty());
    uint32_t gw = 0;
    // The gateway lookup must forget the list too, or addresses would still be sent to a gateway
    // whose route is gone.
    EXPECT_FALSE(mgr.GetGatewayByTarget(ip("192.168.50.1"), gw));
}

TEST_F(BypassRoutes, ClearSparesTheKeptRoutesListedAndInstalled)
{
    // The id stays 0, so this route is recognised among the kept ones by its addresses.
    const BYPASS_ROUTE lan(ip("172.20.0.0"), ip("255.255.0.0"), ip("10.26.0.5"));
    std::vector<BYPASS_ROUTE> list = {Route(1, "192.168.50.0", "255.255.255.0", "10.26.0.3"), lan,
                                      Route(0, "192.168.51.0", "255.255.255.0", "10.26.0.4")};
    mgr.SetBypassInfo(list);
    mgr.SetBypassRoutes(0);
    ASSERT_EQ(sys.Added().size(), 3u);
    // A kept route that is neither listed nor installed is not added by Clear.
    mgr.Clear({lan, BYPASS_ROUTE(ip("172.21.0.0"), ip("255.255.0.0"), ip("10.26.0.6"))});
    ASSERT_EQ(sys.Added().size(), 1u);
    EXPECT_EQ(sys.Added()[0].dest, ip("172.20.0.0"));
    ExpectInstalledEqualsTable(mgr);
    std::vector<BYPASS_ROUTE> now;
    mgr.GetBypassRoutes(now);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_TRUE(now[0] == lan);
    uint32_t gw = 0;
    EXPECT_TRUE(mgr.GetGatewayByTarget(ip("172.20.3.4"), gw));
    EXPECT_EQ(gw, ip("10.26.0.5"));
    EXPECT_FALSE(mgr.GetGatewayByTarget(ip("192.168.50.1"), gw));
    // Without an argument nothing is spared, including the route kept by the call before.
    mgr.Clear();
    EXPECT_TRUE(sys.Added().empty());
}

TEST_F(BypassRoutes, GatewayOfTheLongestPrefix)
{
    std::vector<BYPASS_ROUTE> list = {
        Route(1, "10.0.0.0", "255.0.0.0", "10.26.0.1"),     Route(2, "10.1.0.0", "255.255.0.0", "10.26.0.2"),
        Route(3, "10.1.2.0", "255.255.255.0", "10.26.0.3"), Route(0, "10.1.2.0", "255.255.255.0", "10.26.0.4"),
        Route(4, "10.1.2.7", "255.255.255.255", "10.26.0.7"),
    };
    // Nothing is installed in this test; the lookup answers from the list alone.
    mgr.SetBypassInfo(list);
    struct Case {
        const char* address;
        const char* gateway;  // null: none
    } cases[] = {{"10.1.2.3", "10.26.0.3"}, {"10.1.2.7", "10.26.0.7"}, {"10.1.9.9", "10.26.0.2"},
                 {"10.9.9.9", "10.26.0.1"}, {"11.0.0.1", nullptr}};
    for (const Case& c : cases) {
        // Reset for each case, so that a gateway found earlier cannot pass for this one's.
        uint32_t gw = 0;
        const bool found = mgr.GetGatewayByTarget(ip(c.address), gw);
        EXPECT_EQ(found, c.gateway != nullptr) << c.address;
        if (c.gateway) {
            EXPECT_EQ(gw, ip(c.gateway)) << c.address;
        }
    }
}

// Four of six entries are dropped when the list is set: an address of two parts, a mask with a
// gap, an empty gateway and a hexadecimal part. Ids 5 and 6 stay, in their order.
TEST_F(BypassRoutes, UnusableTextsAreRefusedAndHostBitsCleared)
{
    std::vector<BYPASS_ROUTE> list = {
        Route(1, "10.1", "255.0.0.0", "10.26.0.1"),              Route(2, "10.2.0.0", "255.0.255.0", "10.26.0.2"),
        Route(3, "10.3.0.0", "255.255.0.0", ""),                 Route(4, "0x0a.4.0.0", "255.255.0.0", "10.26.0.4"),
        Route(5, "192.168.50.7", "255.255.255.0", "10.26.0.3"), Route(6, "10.6.0.0", "255.255.0.0", "10.26.0.6"),
    };
    mgr.SetBypassInfo(list);
    std::vector<BYPASS_ROUTE> now;
    mgr.GetBypassRoutes(now);
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(now[0].target, "192.168.50.0");
    EXPECT_EQ(now[0].target_ip, ip("192.168.50.0"));
    EXPECT_EQ(now[1].id, 6u);
    EXPECT_TRUE(logged_has("[VpnBypassMgr] bypass route refused, id=2"));
    mgr.SetBypassRoutes(0);
    ExpectInstalledEqualsTable(mgr);
    ASSERT_EQ(sys.Added().size(), 2u);
    EXPECT_EQ(sys.Added()[0].dest, ip("192.168.50.0"));
}

class BypassRoutesFromWebApi : public ProviderPeerTest<RouteFixture> {};

TEST_F(BypassRoutesFromWebApi, LoadedListReplacesTheOldOneAndAFailureKeepsIt)
{
    VpnBypassMgr mgr;
    std::vector<BYPASS_ROUTE> old = {Route(3, "172.16.0.0", "255.255.0.0", "10.26.0.5")};
    mgr.SetBypassInfo(old);
    // Any result other than 0 is a failure, and the list set before has to survive it.
    EXPECT_NE(mgr.LoadBypassRoutes("not-a-token", base()), 0);
    std::vector<BYPASS_ROUTE> now;
    mgr.GetBypassRoutes(now);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].id, 3u);
    const std::string token = AliceToken(base());
    ASSERT_FALSE(token.empty());
    ASSERT_EQ(mgr.LoadBypassRoutes(token, base()), 0);
    mgr.GetBypassRoutes(now);
    ASSERT_EQ(now.size(), 1u);
    // The loaded route is identified by its `sn` and has id 0, so comparing it with another route
    // of id 0 goes by addresses.
    EXPECT_EQ(now[0].sn, "R1");
    EXPECT_EQ(now[0].id, 0u);
    EXPECT_EQ(now[0].gateway_ip, ip("10.26.0.3"));
    mgr.SetBypassRoutes(0);
    ExpectInstalledEqualsTable(mgr);
    EXPECT_EQ(sys.Added().size(), 1u);
    mgr.Clear();
    EXPECT_TRUE(sys.Added().empty());
}

}  // namespace
}  // namespace zv_test
