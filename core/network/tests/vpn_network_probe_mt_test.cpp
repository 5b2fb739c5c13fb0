// The network core with the real line prober, its lines' hosts on an
// in-memory ICMP network: the fastest line is the one the P2P module gets.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/network/tests/network_session_fixture.h"
#include "core/network/vpn_probe_line.h"
#include "netbase/resolve/fake_resolver.h"
#include "platform/icmp/fake_icmp_network.h"

using namespace zv_test;
using zv::platform::FakeIcmpNetwork;

namespace {

FakeIcmpNetwork::Host Delay(int ms)
{
    FakeIcmpNetwork::Host h;
    h.delay_ms = ms;
    return h;
}

class CoreWithProber : public NetworkSession {
protected:
    void SetUp() override
    {
        resolver.Answer("p2p-a.test", {"10.40.0.1"});
        resolver.Answer("p2p-b.test", {"10.40.0.2"});
        resolver.Answer("p2p-c.test", {"10.40.0.3"});
        // Far apart: round trips are timed in real time, which a loaded
        // machine under a sanitizer stretches now and then.
        net->SetHost("10.40.0.1", Delay(360));
        net->SetHost("10.40.0.2", Delay(15));
        net->SetHost("10.40.0.3", Delay(120));
        NetworkSession::SetUp();
    }
    VpnServices MakeServices() override
    {
        VpnServices s = services.Services();
        s.probe_line = [this] {
            auto p = std::make_shared<VpnProbeLine>([n = net] {
                return std::make_unique<net_icmp_tester>(
                    [n] { return n->MakeSocket(zv::platform::IcmpSocketForm::kPing); });
            });
            prober = p;
            return std::shared_ptr<IVpnProbeLine>(p);
        };
        return s;
    }
    netbase::FakeResolver resolver;
    netbase::ScopedSystemResolver resolver_scope{&resolver};
    std::shared_ptr<FakeIcmpNetwork> net = FakeIcmpNetwork::Make();
    std::shared_ptr<VpnProbeLine> prober;
};

TEST_F(CoreWithProber, TheFastestOfThreeLinesIsTheBestP2PServerAndTheModuleRuns)
{
    VpnClientSession s = AliceSession();
    for (const char* h : {"p2p-a.test:7000", "p2p-b.test:7000", "p2p-c.test:7000"})
        s.p2p_servers[h] = VpnP2PServerLine{std::string("line-") + h, h, "k"};
    s.p2p_address = "p2p-a.test:7000";
    Join(s);
    auto p2p = services.LastP2PManager();
    p2p->run.set(true);
    // The cycle runs in real time on the prober's workers; its end is posted to the reactor.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (p2p->calls.Count("Run") == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        clock.Settle();
    }
    EXPECT_EQ(p2p->calls.Count("Run"), 1u);
    EXPECT_TRUE(logged_has("[VpnProbeLine] SmartProbe probe over, best line is p2p-b.test:7000"));
    std::string best;
    OnReactor([&] { best = core->GetBestP2PServer(); });
    EXPECT_EQ(best, "p2p-b.test:7000");
    // The session to it drops: the core marks its host down and the next best serves.
    OnReactor([&] { core->OnP2PServerError("p2p-b.test", P2PErrDisconnectUDP); });
    OnReactor([&] { best = core->GetBestP2PServer(); });
    EXPECT_EQ(best, "p2p-c.test:7000");
}

}  // namespace
