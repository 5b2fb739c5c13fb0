// The network core's routes over the in-memory route system: bypass batches
// from the relay merged into the manager, routes toward members and their LAN
// subnets as the member table changes, the interface's own subnet route and
// set-up hook at the start, and the bypass routes loaded from the web API once
// the join succeeds.
#include <gtest/gtest.h>

#include <mutex>

#include "core/other/hook_cmd.h"
#include "core/network/tests/network_session_fixture.h"
#include "core/network/tests/route_fixture.h"
#include "testing/tests/provider_peer_fixture.h"
#include "vpn/relay/relay_text.h"

using namespace vpnmsg;
using namespace zv_test;

namespace {


// Builds a member row with each address both as text and as a number. Without a LAN or mask the
// number stays 0, because inet_addr is called only for text that is there and would give
// INADDR_NONE where it cannot parse.
MyVPNGrpMbr Member(uint32_t id, const char* vip, const char* lan = "", const char* lan_mask = "", bool online = true)
{
    MyVPNGrpMbr m;
    m.id = id;
    m.ip = vip;
    m.vip = inet_addr(vip);
    m.lan_ip = lan;
    m.lan_mask = lan_mask;
    m.lan_ip_addr = *lan ? inet_addr(lan) : 0;
    m.lan_mask_addr = *lan_mask ? inet_addr(lan_mask) : 0;
    m.online = online;
    return m;
}

// What the table holds of ours, as "dest/prefix dev gateway" texts.
std::vector<std::string> Ours(zv::platform::FakeRouteSystem& sys)
{
    std::vector<std::string> out;
    for (const auto& r : sys.Added())
        out.push_back(zv::platform::Ipv4Text(r.dest) + "/" + std::to_string(r.prefix) + " " + r.device +
                      (r.gateway ? " " + zv::platform::Ipv4Text(r.gateway) : ""));
    return out;
}

using Texts = std::vector<std::string>;

// Runs the core with the hook script name and the hook runner replaced for the whole process. Each
// hook's arguments are recorded instead of a script being started, and TearDown puts the globals
// back so that the next test does not inherit them.
class NetworkRoutes : public NetworkSession {
protected:
    void SetUp() override
    {
        NetworkSession::SetUp();
        saved_script = g_strVNCInitScriptFileName;
        g_strVNCInitScriptFileName = "/opt/hooks/vncinit";
        SetHookRunner([this](const std::vector<std::string>& argv) {
            std::lock_guard<std::mutex> l(hook_mutex);
            hooks.push_back(argv);
            // Zero is the only result a hook gives here; nothing is executed.
            return 0;
        });
    }
    void TearDown() override
    {
        // The runner captures this fixture, so it must be gone before the fixture is destroyed.
        SetHookRunner(nullptr);
        g_strVNCInitScriptFileName = saved_script;
        // Reset here rather than in the test that sets it, so that a failed assertion there cannot
        // leave the switch on for later tests.
        g_bPreVentRouteConflict = false;
        NetworkSession::TearDown();
    }
    // Sends the routes as an encoded relay message, so decoding is covered too. As the tests use
    // it, oper 1 adds, 2 modifies and 3 deletes; another value leaves the list as it was.
    void Batch(const std::vector<BYPASS_ROUTE>& routes, int oper) { Deliver(kUpdateBypass, EncodeBypassMessage(oper, routes)); }
    std::vector<BYPASS_ROUTE> Listed() { return core->GetBypassRoutes(); }
    // Returns a copy taken under the lock, since the runner appends from whichever thread runs the
    // hook.
    std::vector<std::vector<std::string>> Hooks()
    {
        std::lock_guard<std::mutex> l(hook_mutex);
        return hooks;
    }
    size_t CountLogged(const std::string& text)
    {
        const std::string all = logged();
        size_t n = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }

    std::string saved_script;
    std::mutex hook_mutex;
    std::vector<std::vector<std::string>> hooks;
};

TEST_F(NetworkRoutes, StartAddsTheOwnSubnetRouteAndRunsTheHook)
{
    VpnGroupItem g = AliceNetwork();
    g.broadcast = true;
    Join(AliceSession(), g);
    EXPECT_TRUE(logged_has("[CLinuxRouteTable] route 10.26.0.0/16 is the kernel's own subnet route"));
    EXPECT_TRUE(Ours(routes.sys).empty()) << "the kernel's route is not taken over";
    // The count is asserted, not just expected, because indexing an empty list on the next line
    // would be undefined.
    ASSERT_EQ(Hooks().size(), 1u);
    EXPECT_EQ(Hooks()[0], (Texts{"/opt/hooks/vncinit", "nl", "0", "1"}));
}

TEST_F(NetworkRoutes, DataLinkHookWithoutServerDhcpGetsZeroAddresses)
{
    ASSERT_EQ(Run(), 0);
    OnReactor([&] { core->OnConnect(false); });
    Deliver(kCommonMessage, EncodeCommonMessage(0, R"({"track_id":1,"type":"session","sub_type":"join_group_response",
        "content":{"code":0,"host_id":1001,"version":1,"functions":2,"public_ip":1,"public_port":7,"run_mode":{"mode":2,
        "net":1,"mask":2,"gateway":3,"ip_start":4,"ip_end":5,"dns1":6,"dns2":7,"lease":8,
        "ext_mode":{"disable_server_dhcp":true}}}})"));
    ASSERT_EQ(core->GetVncMode(), 2u);
    ASSERT_EQ(Hooks().size(), 1u);
    EXPECT_EQ(Hooks()[0], (Texts{"/opt/hooks/vncinit", "dll", "0.0.0.0", "0.0.0.0", "0.0.0.0"}));
    // No member routes in data-link mode.
    OnReactor([&] { core->OnMemerInsertEvent(Member(1002, "10.27.0.5", "172.20.0.0", "255.255.0.0"), 0); });
    EXPECT_TRUE(Ours(routes.sys).empty());
    EXPECT_TRUE(Listed().empty());
}

TEST_F(NetworkRoutes, RelayBatchesMergeIntoTheList)
{
    Join();
    const BYPASS_ROUTE a = Route(4, "192.168.50.0", "255.255.255.0", "10.26.0.3");
    const BYPASS_ROUTE b = Route(5, "192.168.51.0", "255.255.255.0", "10.26.0.4");
    Batch({a, b}, 1);
    Batch({a, b}, 1);
    EXPECT_EQ(Listed().size(), 2u);
    EXPECT_EQ(Ours(routes.sys), (Texts{"192.168.50.0/24 utun0 10.26.0.3", "192.168.51.0/24 utun0 10.26.0.4"}));
    // One conflict line for each id after two identical batches: the first batch adds silently,
    // and the second finds ids 4 and 5 already there and adds no duplicate.
    EXPECT_EQ(CountLogged("add bypass conflict, id=4"), 1u);
    EXPECT_EQ(CountLogged("add bypass conflict, id=5"), 1u);

    // Modify: an unknown id changes nothing but the list is stored and logged.
    Batch({Route(9, "10.9.0.0", "255.255.0.0", "10.26.0.9")}, 2);
    EXPECT_EQ(Listed().size(), 2u);
    EXPECT_TRUE(logged_has("[VpnNetworkBase] load bypass ok oper 2"));
    // Modify a known one: the old route goes, the new one comes.
    Batch({Route(4, "172.16.0.0", "255.255.0.0", "10.26.0.3")}, 2);
    // The table and the list order a modified route differently. In the table, id 4 is removed and
    // added again, so it comes last; in the list it is changed in place and is still entry 0.
    EXPECT_EQ(Ours(routes.sys), (Texts{"192.168.51.0/24 utun0 10.26.0.4", "172.16.0.0/16 utun0 10.26.0.3"}));
    EXPECT_EQ(Listed()[0].target, "172.16.0.0");

    // Delete by id, whatever addresses the message carries.
    Batch({Route(5, "1.2.3.0", "255.255.255.0", "10.26.0.1")}, 3);
    EXPECT_EQ(Ours(routes.sys), (Texts{"172.16.0.0/16 utun0 10.26.0.3"}));
    Batch({Route(5, "1.2.3.0", "255.255.255.0", "10.26.0.1")}, 3);
    EXPECT_TRUE(logged_has("del bypass but not found, id=5"));
    // Other options change nothing.
    Batch({Route(6, "172.18.0.0", "255.255.0.0", "10.26.0.6")}, 7);
    EXPECT_EQ(Listed().size(), 1u);
    EXPECT_TRUE(logged_has("[VpnNetworkBase] load bypass ok oper 7"));
}

TEST_F(NetworkRoutes, UnusableAndConflictingRoutesLeaveTheRestOfTheBatch)
{
    Join();
    Batch({Route(1, "10.1", "255.0.0.0", "10.26.0.1"), Route(2, "172.16.0.0", "255.0.255.0", "10.26.0.2"),
           Route(3, "192.168.1.0", "255.255.0.0", "10.26.0.3"), Route(4, "172.17.0.9", "255.255.0.0", "10.26.0.4")},
          1);
    EXPECT_EQ(Ours(routes.sys), (Texts{"172.17.0.0/16 utun0 10.26.0.4"}));
    EXPECT_TRUE(logged_has("bypass route refused, id=1"));
    EXPECT_TRUE(logged_has("bypass route refused, id=2"));
    EXPECT_TRUE(logged_has("bypass route Conflict target:192.168.0.0 net mask:255.255.0.0"));
    ASSERT_EQ(Listed().size(), 2u) << "a conflicting route stays listed, uninstalled";
    unsigned gw = 0;
    EXPECT_TRUE(core->QueryGatewayByTarget(ip("172.17.3.3"), gw));
    EXPECT_EQ(gw, ip("10.26.0.4"));
}

TEST_F(NetworkRoutes, GatewayQueryTakesTheLongestPrefix)
{
    Join();
    Batch({Route(1, "172.16.0.0", "255.240.0.0", "10.26.0.1"), Route(2, "172.17.0.0", "255.255.0.0", "10.26.0.2"),
           Route(3, "172.17.5.0", "255.255.255.0", "10.26.0.3")},
          1);
    struct Case {
        const char* target;
        const char* gateway;
    } cases[] = {{"172.17.5.9", "10.26.0.3"}, {"172.17.6.9", "10.26.0.2"}, {"172.20.0.1", "10.26.0.1"}};
    for (const Case& c : cases) {
        unsigned gw = 0;
        ASSERT_TRUE(core->QueryGatewayByTarget(ip(c.target), gw)) << c.target;
        EXPECT_EQ(gw, ip(c.gateway)) << c.target;
    }
}

// Calls the member events directly with old and new copies of the row, and checks after each step
// which host and LAN routes remain.
TEST_F(NetworkRoutes, MemberRoutesFollowTheMemberTable)
{
    Join();
    const MyVPNGrpMbr inside = Member(1002, "10.26.0.5", "172.20.0.0", "255.255.0.0");
    const MyVPNGrpMbr outside = Member(1003, "10.27.0.5", "192.168.1.0", "255.255.255.0");  // LAN = the host's
    OnReactor([&] {
        core->OnMemerInsertEvent(inside, 0);
        core->OnMemerInsertEvent(outside, 0);
    });
    EXPECT_EQ(Ours(routes.sys), (Texts{"172.20.0.0/16 utun0 10.26.0.5", "10.27.0.5/32 utun0"}));

    // The LAN moves: the old route goes first, the new one comes.
    MyVPNGrpMbr moved = inside;
    moved.lan_ip = "172.21.0.0";
    moved.lan_ip_addr = ip("172.21.0.0");
    OnReactor([&] { core->OnMemerUpdateEvent(inside, moved, 0); });
    EXPECT_EQ(Ours(routes.sys), (Texts{"10.27.0.5/32 utun0", "172.21.0.0/16 utun0 10.26.0.5"}));
    // The outside member's colliding LAN is not listed either, unlike a conflicting route from the
    // relay, which stays listed though uninstalled.
    ASSERT_EQ(Listed().size(), 1u);

    // The address moves: host route and LAN route follow it.
    MyVPNGrpMbr readdressed = moved;
    readdressed.ip = "10.28.0.5";
    readdressed.vip = ip("10.28.0.5");
    OnReactor([&] { core->OnMemerUpdateEvent(moved, readdressed, 0); });
    EXPECT_EQ(Ours(routes.sys),
              (Texts{"10.27.0.5/32 utun0", "10.28.0.5/32 utun0", "172.21.0.0/16 utun0 10.28.0.5"}));

    // A change of the LAN mask alone changes no route.
    MyVPNGrpMbr mask_only = readdressed;
    mask_only.lan_mask = "255.255.255.0";
    mask_only.lan_mask_addr = ip("255.255.255.0");
    OnReactor([&] { core->OnMemerUpdateEvent(readdressed, mask_only, 0); });
    EXPECT_EQ(Ours(routes.sys).size(), 3u);

    OnReactor([&] {
        // The copy passed here has the /16 mask under which the LAN route was installed, not the
        // /24 of the mask-only change.
        core->OnMemerDeleteEvent(readdressed, 0);
        core->OnMemerDeleteEvent(outside, 0);
    });
    EXPECT_TRUE(Ours(routes.sys).empty());
    EXPECT_TRUE(Listed().empty());
}

TEST_F(NetworkRoutes, HostRoutesInsideTheOwnSubnetOnlyWithTheSwitch)
{
    Join();
    // Without the switch, a member at this same address gets no host route.
    g_bPreVentRouteConflict = true;
    OnReactor([&] { core->OnMemerInsertEvent(Member(1002, "10.26.0.5"), 0); });
    EXPECT_EQ(Ours(routes.sys), (Texts{"10.26.0.5/32 utun0"}));
}

TEST_F(NetworkRoutes, StopRemovesEverythingInstalled)
{
    Join();
    Batch({Route(4, "192.168.50.0", "255.255.255.0", "10.26.0.3")}, 1);
    OnReactor([&] { core->OnMemerInsertEvent(Member(1002, "10.26.0.5", "172.20.0.0", "255.255.0.0"), 0); });
    ASSERT_EQ(Ours(routes.sys).size(), 2u);
    OnReactor([&] { core->Stop(); });
    EXPECT_TRUE(Ours(routes.sys).empty());
    EXPECT_TRUE(core->GetInstalledBypassRoutes().empty());
}

class NetworkRoutesFromWebApi : public ProviderPeerTest<NetworkRoutes> {
protected:
    VpnClientSession TokenSession()
    {
        VpnClientSession s = AliceSession();
        s.access_token = AliceToken(base());
        // EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions that
        // return void.
        EXPECT_FALSE(s.access_token.empty());
        return s;
    }
    // Waits until the web API's answer of one more load has reached the reactor.
    void AwaitLoad(size_t loads_before)
    {
        // Relay batches log a line of the same form with their own oper, so the caller must take
        // its count after any batch with oper 1 and just before the load. A failure here ends only
        // this helper, not the calling test.
        ASSERT_TRUE(WaitUntil([&] { return CountLogged("[VpnNetworkBase] load bypass ok oper 1") > loads_before; }))
            << logged();
    }
};

const char* const kWebRoute = "192.168.50.0/24 utun0 10.26.0.3";

TEST_F(NetworkRoutesFromWebApi, TheJoinLoadsAndInstallsTheNetworksRoutes)
{
    // The base has to be set before the join, since the join's success is what starts the load.
    core->SetWebApiBase(base());
    Join(TokenSession());
    AwaitLoad(0);
    EXPECT_EQ(Ours(routes.sys), (Texts{kWebRoute}));
    ASSERT_EQ(Listed().size(), 1u);
    EXPECT_EQ(Listed()[0].sn, "R1");
    // An empty token reloads nothing and leaves what is installed.
    OnReactor([&] { core->ReLoadBypassRoutes("", base()); });
    EXPECT_EQ(Ours(routes.sys).size(), 1u);
}

TEST_F(NetworkRoutesFromWebApi, AReloadReplacesTheNetworksRoutesButKeepsMemberLanRoutes)
{
    const VpnClientSession s = TokenSession();
    core->SetWebApiBase(base());
    Join(s);
    AwaitLoad(0);
    // A relay route and a member's LAN route join the web API's one.
    Batch({Route(4, "192.168.60.0", "255.255.255.0", "10.26.0.4")}, 1);
    const MyVPNGrpMbr member = Member(1002, "10.26.0.5", "172.20.0.0", "255.255.0.0");
    OnReactor([&] {
        core->Members().InsertMemeber(std::make_shared<MyVPNGrpMbr>(member));
        core->OnMemerInsertEvent(member, 0);
    });
    ASSERT_EQ(Ours(routes.sys).size(), 3u);
    const size_t loads = CountLogged("[VpnNetworkBase] load bypass ok oper 1");
    OnReactor([&] { core->ReLoadBypassRoutes(s.access_token, base()); });
    AwaitLoad(loads);
    EXPECT_EQ(Ours(routes.sys), (Texts{"172.20.0.0/16 utun0 10.26.0.5", kWebRoute}));
    EXPECT_EQ(Listed().size(), 2u);
    unsigned gw = 0;
    EXPECT_TRUE(core->QueryGatewayByTarget(inet_addr("172.20.9.9"), gw));
    EXPECT_EQ(gw, inet_addr("10.26.0.5"));
    EXPECT_FALSE(core->QueryGatewayByTarget(inet_addr("192.168.60.1"), gw));
}

TEST_F(NetworkRoutesFromWebApi, TheRelayNamingAWebApiRouteKeepsItOnce)
{
    core->SetWebApiBase(base());
    Join(TokenSession());
    AwaitLoad(0);
    ASSERT_EQ(Listed().size(), 1u);
    // The relay's route for the web API's network and gateway: one route, the relay's id.
    Batch({Route(4, "192.168.50.0", "255.255.255.0", "10.26.0.3")}, 1);
    ASSERT_EQ(Listed().size(), 1u);
    // The merged entry takes its id from the relay and keeps the sn from the web API. The delete
    // by id 4 at the end depends on this.
    EXPECT_EQ(Listed()[0].id, 4u);
    EXPECT_EQ(Listed()[0].sn, "R1");
    EXPECT_EQ(Ours(routes.sys), (Texts{kWebRoute}));
    // A member's LAN route for it adds nothing more.
    const MyVPNGrpMbr member = Member(1003, "10.26.0.3", "192.168.50.0", "255.255.255.0");
    OnReactor([&] {
        core->Members().InsertMemeber(std::make_shared<MyVPNGrpMbr>(member));
        core->OnMemerInsertEvent(member, 0);
    });
    EXPECT_EQ(Listed().size(), 1u);
    // The relay's delete by id takes it from the list and the table.
    Batch({Route(4, "192.168.50.0", "255.255.255.0", "10.26.0.3")}, 3);
    EXPECT_TRUE(Listed().empty());
    EXPECT_TRUE(Ours(routes.sys).empty());
}

TEST_F(NetworkRoutesFromWebApi, ARefusedLoadLeavesTheRoutes)
{
    core->SetWebApiBase(base());
    Join(TokenSession());
    AwaitLoad(0);
    OnReactor([&] { core->ReLoadBypassRoutes("not-a-token", base()); });
    // The log line is the sign that the refused load has finished; checking the routes earlier
    // would prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return logged_has("[VpnNetworkBase] load bypass routes from the web api failed"); }));
    EXPECT_EQ(Ours(routes.sys), (Texts{kWebRoute}));
    EXPECT_EQ(Listed().size(), 1u);
}

TEST_F(NetworkRoutesFromWebApi, AnAnswerAfterTheStopInstallsNothing)
{
    const VpnClientSession s = TokenSession();
    core->SetWebApiBase(base());
    ASSERT_EQ(Run(s, AliceNetwork()), 0);
    OnReactor([&] { core->OnConnect(false); });
    // The join and the stop in one reactor task: the answer cannot come between.
    const std::string join = vpnmsg::FrameMessage(kJoinGroupRes, EncodeJoinGroupReply(0, 1001, 0x0100007F, 0x3930));
    OnReactor([&] {
        CRefObj<IBuffer> buf = cpy2buf(join.data(), join.size());
        core->SeparationMessage(buf->GetPointer(), static_cast<unsigned long>(buf->GetSize()), buf.get());
        core->Stop();
    });
    // Waiting for the drop message shows that the answer did arrive. Without it the empty table
    // and list below could simply mean that the answer was still on its way.
    ASSERT_TRUE(WaitUntil([&] { return logged_has("[VpnNetworkBase] bypass routes of an earlier load dropped"); }))
        << logged();
    EXPECT_TRUE(Ours(routes.sys).empty());
    EXPECT_TRUE(Listed().empty());
}

}  // namespace
