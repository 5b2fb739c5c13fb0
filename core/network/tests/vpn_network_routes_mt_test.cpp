// The network core's routes under concurrent use: the interface's sender
// thread asks for gateways and sends frames while the reactor merges relay
// batches, follows member LAN routes and reloads the web API's routes; and a
// core that ends while the web API's answer is on its way.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/network/tests/network_session_fixture.h"
#include "core/network/tests/route_fixture.h"
#include "testing/tests/provider_peer_fixture.h"
#include "vpn/relay/relay_text.h"

using namespace vpnmsg;
using namespace zv_test;

namespace {

const uint8_t kOwnMac[6] = {0x02, 0x0A, 0x0E, 0x0D, 0x0C, 0x0B};
const uint8_t kBobMac[6] = {0x02, 0x0B, 0x0B, 0x0B, 0x0B, 0x02};

class RoutesThreads : public ProviderPeerTest<NetworkSession> {};

TEST_F(RoutesThreads, GatewaysAreAskedWhileBatchesMemberRoutesAndReloadsChangeThem)
{
    VpnClientSession s = AliceSession();
    s.access_token = AliceToken(base());
    ASSERT_FALSE(s.access_token.empty());
    core->SetWebApiBase(base());
    Join(s);
    auto bob = std::make_shared<MyVPNGrpMbr>();
    bob->id = 1002;
    bob->ip = "10.26.0.3";
    bob->vip = inet_addr("10.26.0.3");
    std::memcpy(bob->mac.b, kBobMac, 6);
    bob->online = true;
    bob->lan_ip = "172.20.0.0";
    bob->lan_mask = "255.255.0.0";
    bob->lan_ip_addr = inet_addr("172.20.0.0");
    bob->lan_mask_addr = inet_addr("255.255.0.0");
    // Copies now: once frames flow the sender thread writes into the table's member.
    const MyVPNGrpMbr lan_a = *bob;
    MyVPNGrpMbr lan_b = lan_a;
    lan_b.lan_ip = "172.21.0.0";
    lan_b.lan_ip_addr = inet_addr("172.21.0.0");
    OnReactor([&] { core->Members().InsertMemeber(bob); });

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> asked{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {  // the driver's sender thread
        const std::string f = Ipv4Frame(kBobMac, kOwnMac, "10.26.0.2", "192.168.50.7", 200);
        for (uint32_t i = 0; !stop.load(); ++i) {
            unsigned gw = 0;
            (void)core->QueryGatewayByTarget(htonl((192u << 24) | (168u << 16) | ((50u + i % 3) << 8) | 7u), gw);
            (void)core->QueryGatewayByTarget(inet_addr("172.20.1.1"), gw);
            CRefObj<IBuffer> b = cpy2buf(f.data(), f.size());
            core->OnReadVNCFrame(b.get());
            asked.fetch_add(1, std::memory_order_relaxed);
        }
    });
    threads.emplace_back([&] {  // a state dump reading the lists
        while (!stop.load()) {
            (void)core->GetBypassRoutes();
            (void)core->GetInstalledBypassRoutes();
        }
    });
    for (int i = 0; i < 300; ++i) {
        const BYPASS_ROUTE r = Route(1 + i % 3, "192.168.51.0", "255.255.255.0", i % 2 ? "10.26.0.3" : "10.26.0.4");
        Deliver(kUpdateBypass, EncodeBypassMessage(i % 4, {r}));
        OnReactor([&] {
            if (i % 2)
                core->OnMemerUpdateEvent(lan_a, lan_b, 0);
            else
                core->OnMemerUpdateEvent(lan_b, lan_a, 0);
            if (i % 50 == 0) core->ReLoadBypassRoutes(s.access_token, base());
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return asked.load() > 100; }));
    stop = true;
    for (std::thread& t : threads) t.join();
    OnReactor([&] { core->Stop(); });
    EXPECT_TRUE(routes.sys.Added().empty());
}

TEST_F(RoutesThreads, ACoreEndingWhileTheWebApiAnswersIsNotReached)
{
    VpnClientSession s = AliceSession();
    s.access_token = AliceToken(base());
    ASSERT_FALSE(s.access_token.empty());
    const size_t asked = server->api().ReceivedOn("/client/v2/bypass/route").size();
    for (int i = 0; i < 5; ++i) {
        core->SetWebApiBase(base());
        Join(s);
        // Ask again and end the core at once: its answers find no core.
        OnReactor([&] {
            core->ReLoadBypassRoutes(s.access_token, base());
            core.reset();
        });
        ASSERT_TRUE(WaitUntil([&] {
            return server->api().ReceivedOn("/client/v2/bypass/route").size() >= asked + 2 * (i + 1);
        }));
        core = std::make_unique<FakeRelayNetworkBase>(
            reactor, &listener, &sink, services.Services(),
            [this](IVncEventListener*, IMemQueryInterface*, IBypassInterface*, bool, vnc_mode_t) {
                return std::make_unique<FakeEthernetDriver>(driver);
            });
    }
}

}  // namespace
