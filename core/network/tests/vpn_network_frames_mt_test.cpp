// The frame paths under concurrent change: the sender thread decides frames
// while the reactor changes a member's links and force_forward and reports
// its connect type, channel threads bring frames in, and readers copy the
// traffic figures.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/network/tests/network_session_fixture.h"

using namespace vpnmsg;
using namespace zv_test;

namespace {

// Checks by arithmetic that no frame is lost from the totals or counted twice while a member's
// state changes underneath. Each loop turn adds one to a counter after handing over a frame of
// fixed size, so once the threads have been joined the totals must equal the counter times that
// size. Reading them before the joins could catch a frame that is in the total but not yet in the
// counter.
const uint8_t kOwnMac[6] = {0x02, 0x0A, 0x0E, 0x0D, 0x0C, 0x0B};
const uint8_t kBobMac[6] = {0x02, 0x0B, 0x0B, 0x0B, 0x0B, 0x02};

TEST_F(NetworkSession, FramesAreDecidedWhileLinksAndForceForwardChange)
{
    Join();
    std::shared_ptr<FakeP2PManager> p2p = services.LastP2PManager();
    auto bob = std::make_shared<MyVPNGrpMbr>();
    bob->id = 1002;
    bob->sn = "SN-1002";
    bob->ip = "10.26.0.3";
    bob->vip = inet_addr("10.26.0.3");
    std::memcpy(bob->mac.b, kBobMac, 6);
    bob->online = true;
    bob->funcs = 0x800 | 0x2000 | 0x4000 | 0x8000;
    OnReactor([&] { core->Members().InsertMemeber(bob); });
    p2p->login_udp.set(true);
    p2p->support_fwd.set(true);
    p2p->tcp_login.set(true);

    constexpr int kRounds = 2000;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> out{0}, in{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {  // the driver's sender thread
        const std::string f = Ipv4Frame(kBobMac, kOwnMac, "10.26.0.2", "10.26.0.3", 200);
        while (!stop.load()) {
            // A new buffer for each frame, because the relay step passes the buffer itself on to
            // the stream, which may still hold it.
            CRefObj<IBuffer> b = cpy2buf(f.data(), f.size());
            core->OnReadVNCFrame(b.get());
            out.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {  // channel threads
            const uint8_t zero[6] = {};
            const std::string f = Ipv4Frame(kOwnMac, zero, "10.26.0.3", "10.26.0.2", 120);
            while (!stop.load()) {
                // One thread names no sender and the other names Bob. The source address is Bob's
                // in both cases, so both count for him.
                core->OnReceiveEthernetFrame(f.data(), f.size(), nullptr, t ? 1002 : 0, static_cast<uint16_t>(t), 0);
                in.fetch_add(1, std::memory_order_relaxed);
            }
        });
    threads.emplace_back([&] {  // readers
        // The copied figures are thrown away; what matters is that reading overlaps with counting.
        while (!stop.load()) {
            VpnTrafficData s, r;
            core->GetTrafficInfo(s, r);
            std::map<uint64_t, VpnTrafficData> ms, mr;
            core->GetTrafficInfo(ms, mr);
            uint64_t a = 0, b = 0;
            core->GetTotalTraffic(a, b);
        }
    });
    const uint8_t ffs[] = {0, 5, 2, 1};
    VpnMemberMgr& m = core->Members();
    for (int i = 0; i < kRounds; ++i) {
        // The divisors 2 to 7 come back into step after 420 rounds, so 2000 rounds go through each
        // combination of links, flags and send results at least four times.
        m.SetForceForward(1002, ffs[i % 4]);
        m.SetMbrP2PID(1002, i % 3 ? 3 : 0xFFFFFFFF);
        m.SetMbrP2PIDTcp(1002, i % 5 ? 0xFFFFFFFF : 4);
        m.SetMbrFwdID(1002, i % 2 ? 11 : 0);
        m.SetMbrFwdIDTcp(1002, i % 7 ? 13 : 0);
        m.SetMbrWeak(1002, i % 2 == 0);
        m.SetMbrKcp(1002, i % 3);
        m.SetDirerizID(1002, i % 4 ? 9 : 0xFFFFFFFF, i % 2 ? 2 : 0);
        p2p->send_result.set(i % 6 ? 0 : -1);
        if (i % 50 == 0) OnReactor([&] { core->OnConnectTypeChanged(1002); });
        if (i % 200 == 0) OnReactor([&] { core->_ForwardTask(); });
    }
    // Let every thread run with the last state before it stops.
    ASSERT_TRUE(WaitUntil([&] { return out.load() > 100 && in.load() > 100; }));
    stop = true;
    for (auto& t : threads) t.join();
    uint64_t received = 0, sent = 0;
    core->GetTotalTraffic(received, sent);
    // Failed sends do not lower the figure: such a frame moves on to another channel, in the end
    // the relay, and is counted there.
    EXPECT_EQ(sent, out.load() * 200);
    EXPECT_EQ(received, in.load() * 120);
    // Both inbound threads feed Bob's own counter, so it has to match the total.
    EXPECT_EQ(core->Members().GetMbrByID(1002)->traffic.recv_bytes, static_cast<int64_t>(received));
}

}  // namespace
