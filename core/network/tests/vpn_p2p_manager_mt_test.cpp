// The P2P manager from its several threads at once: the frame thread sending
// and asking for requests, the engine's threads reporting sessions, pongs,
// forwards and system errors, the TCP side reporting its server, and the
// network core's reactor handing in negotiation messages and reading state.
// Run under ThreadSanitizer: shared scalars are atomics, texts and saved
// connections sit under their locks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/network/tests/p2p_manager_doubles.h"
#include "core/network/vpn_p2p_manager.h"
#include "core/other/global.h"
#include "minivpn/p2p/tests/p2p_test_util.h"
#include "testing/fakes/fake_services.h"
#include "testing/p2pserver/p2p_forward_server.h"
#include "vpn/tests/log_capture.h"

namespace pn = p2p_negotiation;

namespace {

class P2PManagerThreads : public LogCapture {};

// Four threads call into one manager in overlapping patterns on the same few members. The order of
// events differs from run to run, so results of single calls are mostly ignored and only the end
// state is checked.
TEST_F(P2PManagerThreads, SendsEventsAndHandlersRaceWithoutDataRaces)
{
    const std::string saved_bind = g_strP2PBind;
    // The bind address is a global that the manager reads, so it is saved here and put back at the
    // end of the test.
    g_strP2PBind = "127.0.0.1";
    zv_test::P2PForwardServer server;
    std::string error;
    ASSERT_TRUE(server.Start("127.0.0.1", 0, "", &error)) << error;
    p2pmgr_test::FakeP2PNetwork net;
    VpnClientSession s;
    s.p2p_address = server.authority();
    s.p2p_key = "k";
    s.p2p_servers[server.authority()] = {server.authority(), "k", "local"};
    net.SetSession(s);
    VpnMemberMgr members{nullptr};
    // Four online members are enough for every thread to keep meeting the others on the same
    // entry, as the loops pick 2000 + i % 4.
    for (uint32_t id = 2000; id < 2004; ++id) {
        auto m = std::make_shared<MyVPNGrpMbr>();
        m->id = id;
        m->online = true;
        members.InsertMemeber(m);
    }
    zv_test::FakeP2PInfoSink sink;
    CReactor reactor;
    auto tcp = std::make_shared<p2pmgr_test::RecordingTcpPaths>();
    VpnP2PManager::Parts parts;
    parts.tcp = tcp;
    parts.app_type = [] { return 2; };
    // The network, the members, the reactor and the sink are handed over by pointer or reference.
    // They are declared before the manager so that they are destroyed after it.
    VpnP2PManager mgr(&net, members, reactor, &sink, std::move(parts));
    ASSERT_TRUE(mgr.Run());
    ASSERT_TRUE(p2ptest::WaitFor([&] { return mgr.IsLoginUDP(); }));
    IVpnP2PTcpPaths::Callbacks cb = tcp->Get();

    constexpr int kRounds = 300;
    std::atomic<bool> go{false};
    // Each thread waits here until all four exist, so that their loops overlap. The wait is
    // bounded, so a thread goes on after 100000 yields instead of hanging.
    auto wait_go = [&] {
        for (int i = 0; i < 100000 && !go.load(); ++i) std::this_thread::yield();
    };
    pn::p2p_req r;
    // In network order on a little-endian machine this is 192.168.1.7.
    r.public_ipv4_be = 0x0701A8C0;
    r.public_port = 4000;
    r.flags = pn::kPublicIpv4;
    const std::vector<uint8_t> req = pn::encode_p2p_req(r);
    const std::vector<uint8_t> idx = pn::encode_fwd_index({9, pn::kUdp4});

    std::thread frames([&] {
        wait_go();
        const char frame[] = "frame";
        for (int i = 0; i < kRounds; ++i) {
            // Connection 1 and forward index 9 need not exist at this moment, so a failed send is
            // as good as a successful one.
            mgr.SendP2P(1, frame, 5);
            mgr.SendFwd(9, frame, 5, false);
            mgr.SendP2PTcp(1, frame, 5);
            mgr.CheckUpdateP2PIPv6();
            mgr.SendP2PStunRequestEx(2000 + i % 4, true);
            mgr.SendP2PTcpStunRequestEx(2000 + i % 4);
            (void)mgr.IsLoginUDP();
            (void)mgr.IsSupportFwd();
        }
    });
    std::thread engine([&] {
        wait_go();
        for (int i = 0; i < kRounds; ++i) {
            const uint32_t m = 2000 + i % 4;
            mgr.on_pong(1, m, static_cast<uint32_t>(i * 7));
            // The session comes up and goes down again in the same round, while other threads look
            // up or close the same member.
            mgr.on_login_client_ex(100 + i, m, i % 5 == 0, "192.0.2.9", 4000, 0);
            mgr.on_disconnect_client_ex(100 + i, m, i % 5 == 0);
            mgr.on_recv_p2p_svr_fwd("x", 1, m, 9);
            if (i % 50 == 0) mgr.on_sys_error();
        }
    });
    std::thread tcp_side([&] {
        wait_go();
        for (int i = 0; i < kRounds; ++i) {
            cb.logged_in();
            // The TCP sessions all belong to member 2001, which the other loops reach in every
            // fourth round.
            cb.session_up(300 + i, 2001);
            cb.session_down(300 + i, 2001, 0xFFFFFFFF);
            if (i % 30 == 0) cb.disconnected(1);
        }
    });
    std::thread core([&] {
        wait_go();
        for (int i = 0; i < kRounds; ++i) {
            const uint32_t m = 2000 + i % 4;
            mgr.UpdateToVpnSvrTime(static_cast<uint32_t>(i));
            mgr.SetNatType(static_cast<nat_type_t>(i % 6));
            mgr.OnPassP2pCntRequest(m, reinterpret_cast<const char*>(req.data()), req.size(), i % 2);
            mgr.OnPassP2PSvrIdxReq(m, reinterpret_cast<const char*>(idx.data()), idx.size());
            mgr.LoginTcp();
            (void)mgr.GetCurretP2PServer();
            std::string a, b;
            uint16_t p = 0, q = 0;
            mgr.GetBindAddress(a, b, p, q);
            // This closes connections that the engine and TCP threads may be reporting just now.
            mgr.CloseMbrP2P(m);
        }
    });
    go.store(true);
    frames.join();
    engine.join();
    tcp_side.join();
    core.join();
    EXPECT_TRUE(mgr.HasSysError());
    // Stop comes after the joins, so no thread is still calling into the manager or its callbacks
    // when it shuts down.
    mgr.Stop();
    EXPECT_FALSE(mgr.IsRunning());
    g_strP2PBind = saved_bind;
}

}  // namespace
