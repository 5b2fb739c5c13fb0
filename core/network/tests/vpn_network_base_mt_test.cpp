// The network core's thread rules under load: the P2P and driver threads send
// through the relay, read the session and write frames while the reactor
// joins, closes and resets sessions over and over.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/network/tests/network_session_fixture.h"

using namespace vpnmsg;
using namespace zv_test;

TEST_F(NetworkSession, SendsFromOtherThreadsRaceSessionChangesSafely)
{
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sends{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            const std::string frame(100, 'f');
            while (!stop.load()) {
                if (t == 0) core->SendToVPNSvr(kEthernetFrame, frame.data(), static_cast<uint32_t>(frame.size()));
                if (t == 1) core->SendForwardRequest(1002, kInnerMbrPing, frame.data(), 12);
                if (t == 2) {
                    (void)core->GetSession();
                    _MACADDR mac;
                    core->GetMacByIP(inet_addr("10.26.0.2"), mac);
                    core->OnReceiveEthernetFrame(frame.data(), frame.size(), nullptr, 0, 2, 1);
                    unsigned gw = 0;
                    core->QueryGatewayByTarget(0x0100007F, gw);
                }
                sends.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    for (int round = 0; round < 100; ++round) {
        Join();
        OnReactor([&] { core->Close(); });
        CRefObj<FakeStreamHandle> stream = core->stream;
        OnReactor([&] { core->OnDisconnect(stream.get(), 0); });
        core->stream = new FakeStreamHandle();
    }
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_GT(sends.load(), 0u);
    EXPECT_EQ(listener.Count("OnVpnNetworkDisconnect"), 100u);
}
