// A zero-trust network with the real strategy store and the packet filter the
// network core makes itself: the relay's documents reach the store, the
// filter is rebuilt from them and judges the frames the host sends, and the
// resources behind a gateway member get their host routes.
#include <gtest/gtest.h>

#include "core/network/tests/filter_frames.h"
#include "core/network/tests/network_session_fixture.h"
#include "core/services/zero_trust_store.h"
#include "netbase/resolve/fake_resolver.h"
#include "vpn/relay/relay_codec.h"

using namespace zv_test;

namespace {

constexpr char kMembers[] =
    "<members reset=\"1\"><member id=\"1001\"><macaddr>02-0A-0E-0D-0C-0B</macaddr><ip>10.26.0.2</ip>"
    "<status>1</status></member><member id=\"1002\"><macaddr>02-0A-0F-0D-0C-0B</macaddr><ip>10.26.0.3</ip>"
    "<dev_type>2</dev_type><status>1</status></member><member id=\"1003\"><macaddr>02-0A-10-0D-0C-0B</macaddr>"
    "<ip>10.26.0.4</ip><status>1</status></member></members>";

std::string Strategies(const char* action)
{
    return std::string(R"({"oper":"reset","strategies":[{"strategyid":1,"orderid":1,"action":")") + action +
           R"(","targets":[1002],"weeks":[0,1,2,3,4,5,6],"times":[{"starttime":"00:00","endtime":"00:00"}]}]})";
}

constexpr char kResources[] =
    R"({"oper":0,"resource":[{"hostid":1002,"res":[{"id":4,"name":"wiki","ip":"10.0.0.5","scheme":1,)"
    R"("strategyids":[1]}]}]})";

class ZeroTrustNetwork : public NetworkSession {
protected:
    void SetUp() override
    {
        NetworkSession::SetUp();
        OnReactor([this] { core.reset(); });
        VpnServices s = services.Services();
        s.zero_trust_strategy = [] { return std::make_shared<ZeroTrustStrategyStore>(); };
        s.filter_mgr = nullptr;  // the core makes its own
        core = std::make_unique<FakeRelayNetworkBase>(
            reactor, &listener, &sink, s,
            [this](IVncEventListener*, IMemQueryInterface*, IBypassInterface*, bool, vnc_mode_t) {
                return std::make_unique<FakeEthernetDriver>(driver);
            });
    }
    bool Out(uint8_t member_mac_byte, const char* dst, uint8_t protocol, uint16_t port)
    {
        filter_frames::FrameSpec f;
        const uint8_t mac[6] = {0x02, 0x0A, member_mac_byte, 0x0D, 0x0C, 0x0B};
        std::memcpy(f.dst_mac.b, mac, 6);
        f.src = inet_addr("10.26.0.2");
        f.dst = inet_addr(dst);
        f.protocol = protocol;
        f.dport = port;
        const std::vector<uint8_t> bytes = filter_frames::Build(f);
        CRefObj<IBuffer> buf = cpy2buf(bytes.data(), bytes.size());
        const std::vector<IVncEventListener*> filters = driver->Listeners();
        EXPECT_EQ(filters.size(), 1u);
        for (IVncEventListener* l : filters)
            if (!l->OnReadVNCFrame(buf.get())) return false;
        return true;
    }

    netbase::FakeResolver resolver;
    netbase::ScopedSystemResolver resolver_scope{&resolver};
};

TEST_F(ZeroTrustNetwork, DocumentsFromTheRelayDecideWhatTheHostMayReach)
{
    Join(AliceSession(), AliceNetwork(4));
    Deliver(vpnmsg::kUpdateMembers, kMembers);
    // Before any strategy nothing reaches another member.
    EXPECT_FALSE(Out(0x0F, "10.26.0.3", 6, 80));

    Deliver(vpnmsg::kUpdateStrategies, Strategies("allow"));
    EXPECT_EQ(listener.Count("OnVpnUdateStrategies"), 1u);
    EXPECT_TRUE(Out(0x0F, "10.26.0.3", 6, 22));
    EXPECT_FALSE(Out(0x10, "10.26.0.4", 6, 22));

    Deliver(vpnmsg::kUpdateNetResource, kResources);
    EXPECT_EQ(listener.Count("OnVpnNetResouceUpdate"), 1u);
    EXPECT_TRUE(Out(0x0F, "10.0.0.5", 6, 80));
    EXPECT_FALSE(Out(0x0F, "10.0.0.5", 6, 22));
    EXPECT_FALSE(Out(0x0F, "10.26.0.3", 6, 23));  // the allow now opens its resource only

    // The resource behind the gateway member has its host route.
    bool routed = false;
    for (const BYPASS_ROUTE& r : core->GetBypassRoutes())
        routed |= r.target == "10.0.0.5" && r.netmask == "255.255.255.255" && r.gateway == "10.26.0.3";
    EXPECT_TRUE(routed);
    EXPECT_NE(core->GetZeroTrustStrategy().find("\"strategyid\" : 1"), std::string::npos);
    EXPECT_NE(core->GetNetResource().find("\"ip\" : \"10.0.0.5\""), std::string::npos);

    // A document that closes the door: the route goes and nothing passes.
    Deliver(vpnmsg::kUpdateStrategies, Strategies("deny"));
    EXPECT_FALSE(Out(0x0F, "10.0.0.5", 6, 80));
    routed = false;
    for (const BYPASS_ROUTE& r : core->GetBypassRoutes()) routed |= r.target == "10.0.0.5";
    EXPECT_FALSE(routed);
}

TEST_F(ZeroTrustNetwork, OutsideZeroTrustTheFilterIsNotAListener)
{
    Join(AliceSession(), AliceNetwork(1));
    EXPECT_TRUE(driver->Listeners().empty());
    Deliver(vpnmsg::kUpdateMembers, kMembers);
    Deliver(vpnmsg::kUpdateNetResource, kResources);
    // Routes to resources still follow the resources.
    bool routed = false;
    for (const BYPASS_ROUTE& r : core->GetBypassRoutes()) routed |= r.target == "10.0.0.5";
    EXPECT_TRUE(routed);
}

}  // namespace
