// Two P2P managers in one process, on 127.0.0.2 and 127.0.0.3, logged in to
// the test P2P server on 127.0.0.1, their relays cross-wired by a wire that
// carries each forward request to the other manager's receive handler on a
// thread of its own (as the network core would on its reactor): the request,
// the answer, the punching, the session and frames both ways; and the same
// over TCP with the daemon's TCP side.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>

#include "core/network/tests/p2p_manager_doubles.h"
#include "core/network/tests/p2p_relay_wire.h"
#include "core/network/tests/network_doubles.h"
#include "core/network/vpn_p2p_manager.h"
#include "core/network/vpn_p2p_tcp_side.h"
#include "core/other/global.h"
#include "minivpn/p2p/tests/p2p_test_util.h"
#include "netlibs/kwstream/sslctx.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/fakes/fake_services.h"
#include "testing/p2pserver/p2p_forward_server.h"
#include "testing/p2pserver/p2p_tcp_server.h"
#include "testing/webapi/webapi_server.h"
#include "vpn/tests/log_capture.h"

namespace pn = p2p_negotiation;
using p2pmgr_test::Dispatch;
using p2pmgr_test::FakeP2PNetwork;
using p2pmgr_test::RelayWire;
using p2pmgr_test::Sent;
using p2ptest::WaitFor;

namespace {

struct PairSide {
    explicit PairSide(uint32_t id) { net.member_id = id; }
    FakeP2PNetwork net;
    VpnMemberMgr members{nullptr};
    zv_test::FakeP2PInfoSink sink;
    CReactor reactor;
    std::unique_ptr<VpnP2PManager> mgr;
};

class P2PManagerPair : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        saved_bind_ = g_strP2PBind;
        saved_bind6_ = g_strP2PBindIPv6;
        saved_no_stun_ = g_noStunMbrs;
        g_noStunMbrs.clear();
        g_strP2PBindIPv6 = "::1";
        std::string error;
        ASSERT_TRUE(server.Start("127.0.0.1", 0, "", &error)) << error;
        VpnClientSession s;
        s.p2p_address = server.authority();
        s.p2p_key = "pair-key";
        for (PairSide* side : {&a, &b}) side->net.SetSession(s);
        Wire(a, b);
        Wire(b, a);
        // Each knows the other as a port-restricted member.
        for (auto [side, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
            auto m = std::make_shared<MyVPNGrpMbr>();
            m->id = other->net.member_id;
            m->sn = "SN" + std::to_string(m->id);
            m->online = true;
            m->nat = NAT_TYPE_PORT_RESTRICTED_CONE;
            side->members.InsertMemeber(m);
        }
        BeforeStart();
        Start(a, "127.0.0.2");
        Start(b, "127.0.0.3");
    }
    // What a fixture with more parts adds around the start of each manager.
    virtual void BeforeStart() {}
    virtual void AddParts(PairSide&, const std::string& /*ip*/, VpnP2PManager::Parts&) {}
    virtual void AfterStart(PairSide&) {}
    virtual void Destroy(PairSide& side) { side.mgr.reset(); }
    void TearDown() override
    {
        // The wire goes first: nothing is carried into a manager being destroyed.
        for (PairSide* side : {&a, &b}) side->net.SetRelay(nullptr);
        wire.reset();
        Destroy(a);
        Destroy(b);
        g_strP2PBind = saved_bind_;
        g_strP2PBindIPv6 = saved_bind6_;
        g_noStunMbrs = saved_no_stun_;
        LogCapture::TearDown();
    }
    void Wire(PairSide& from, PairSide& to)
    {
        const uint32_t sender = from.net.member_id;
        from.net.SetRelay([this, &to, sender](const Sent& s) {
            RelayWire* w = wire.get();
            if (!w) return;
            w->Carry([&to, sender, s] {
                if (to.mgr) Dispatch(*to.mgr, sender, s.type, s.body);
            });
        });
    }
    void Start(PairSide& side, const std::string& ip)
    {
        g_strP2PBind = ip;
        VpnP2PManager::Parts parts;
        parts.app_type = [] { return 2; };
        AddParts(side, ip, parts);
        side.mgr = std::make_unique<VpnP2PManager>(&side.net, side.members, side.reactor, &side.sink, std::move(parts));
        ASSERT_TRUE(side.mgr->Run());
        ASSERT_TRUE(WaitFor([&] { return side.mgr->IsLoginUDP(); }));
        AfterStart(side);
    }
    static unsigned P2PId(PairSide& side, uint32_t member)
    {
        unsigned id = 0xFFFFFFFF;
        side.members.GetMbrP2PID(static_cast<int>(member), id);
        return id;
    }
    static bool FrameFrom(PairSide& side, uint32_t source, const std::string& text)
    {
        for (const auto& f : side.net.Frames())
            if (f.source == source && f.frame == text && f.channel == 0) return true;
        return false;
    }
    uint16_t BoundPort(PairSide& side)
    {
        std::string ip, tcp_ip;
        uint16_t port = 0, tcp_port = 0;
        side.mgr->GetBindAddress(ip, tcp_ip, port, tcp_port);
        return port;
    }

    zv_test::P2PForwardServer server;
    std::unique_ptr<RelayWire> wire = std::make_unique<RelayWire>();
    PairSide a{1001}, b{1002};
    std::string saved_bind_, saved_bind6_;
    std::set<uint32_t> saved_no_stun_;
};

std::vector<uint8_t> ExpectedSessionUp(uint32_t own, uint32_t peer, const std::string& ip, uint16_t port)
{
    std::vector<uint8_t> b(46, 0);
    auto be32 = [&](size_t at, uint32_t v) {
        b[at] = v >> 24;
        b[at + 1] = v >> 16;
        b[at + 2] = v >> 8;
        b[at + 3] = v;
    };
    be32(0, own);
    be32(4, peer);
    in_addr a{};
    inet_pton(AF_INET, ip.c_str(), &a);
    std::memcpy(&b[8], &a, 4);
    b[12] = port >> 8;
    b[13] = port & 0xff;
    be32(14, 10000000);
    b[34] = NAT_TYPE_PORT_RESTRICTED_CONE;
    return b;
}

TEST_F(P2PManagerPair, RequestAnswerPunchLoginAndFramesBothWays)
{
    ASSERT_TRUE(a.mgr->SendP2PStunRequestEx(1002, true));
    ASSERT_TRUE(WaitFor([&] { return P2PId(a, 1002) != 0xFFFFFFFF && P2PId(b, 1001) != 0xFFFFFFFF; }, 15000));
    // The exchange went through the relay: one request, one answer.
    EXPECT_EQ(a.net.CountOf(pn::kReqUdp), 1u);
    EXPECT_EQ(b.net.CountOf(pn::kResUdp), 1u);
    // Each side's server index arrived with the negotiation.
    EXPECT_NE(mbr_load(b.members.GetMbrByID(1001)->fwd_id), 0u);
    EXPECT_NE(mbr_load(a.members.GetMbrByID(1002)->fwd_id), 0u);

    const char ping_a[] = "frame from a";
    const char ping_b[] = "frame from b";
    ASSERT_EQ(a.mgr->SendP2P(P2PId(a, 1002), ping_a, sizeof(ping_a) - 1), 0);
    ASSERT_EQ(b.mgr->SendP2P(P2PId(b, 1001), ping_b, sizeof(ping_b) - 1), 0);
    EXPECT_TRUE(WaitFor([&] { return FrameFrom(b, 1001, ping_a); }));
    EXPECT_TRUE(WaitFor([&] { return FrameFrom(a, 1002, ping_b); }));

    // The session-up reports, byte for byte.
    ASSERT_TRUE(WaitFor([&] { return a.net.CountOf(pn::kSessionUp) >= 1 && b.net.CountOf(pn::kSessionUp) >= 1; }));
    EXPECT_EQ(a.net.SentOf(pn::kSessionUp)[0].body, ExpectedSessionUp(1001, 1002, "127.0.0.3", BoundPort(b)));
    EXPECT_EQ(b.net.SentOf(pn::kSessionUp)[0].body, ExpectedSessionUp(1002, 1001, "127.0.0.2", BoundPort(a)));
    // Both told the sink the session is up; neither logged its key.
    EXPECT_GE(a.sink.calls.Count("SetP2PConnect"), 1u);
    EXPECT_GE(a.sink.calls.Count("SetP2PResponse"), 1u);
    EXPECT_FALSE(logged_has("pair-key"));
}

TEST_F(P2PManagerPair, ServerLostAndBackLogsInAgainAndKeepsMemberSessions)
{
    ASSERT_TRUE(a.mgr->SendP2PStunRequestEx(1002, true));
    ASSERT_TRUE(WaitFor([&] { return P2PId(a, 1002) != 0xFFFFFFFF && P2PId(b, 1001) != 0xFFFFFFFF; }, 15000));
    const unsigned at_a = P2PId(a, 1002);
    const unsigned at_b = P2PId(b, 1001);
    server.DropClients();
    ASSERT_TRUE(WaitFor([&] { return !a.net.ServerErrors().empty() && !b.net.ServerErrors().empty(); }));
    EXPECT_EQ(a.net.ServerErrors()[0], server.authority() + "/" + std::to_string(P2PErrDisconnectUDP));
    // Forward indexes learnt through the lost server are gone.
    EXPECT_EQ(mbr_load(a.members.GetMbrByID(1002)->fwd_id), 0u);
    EXPECT_EQ(a.sink.calls.Count("UploadP2PServerInfo"), 1u);
    // What the network core does a little later.
    ASSERT_TRUE(WaitFor([&] { return !a.mgr->IsLoginUDP() && !b.mgr->IsLoginUDP(); }));
    EXPECT_EQ(a.mgr->LoginUDP(), 0);
    EXPECT_EQ(b.mgr->LoginUDP(), 0);
    ASSERT_TRUE(WaitFor([&] { return a.mgr->IsLoginUDP() && b.mgr->IsLoginUDP(); }));
    EXPECT_EQ(P2PId(a, 1002), at_a);
    EXPECT_EQ(P2PId(b, 1001), at_b);
    const char text[] = "after the server came back";
    ASSERT_EQ(a.mgr->SendP2P(at_a, text, sizeof(text) - 1), 0);
    EXPECT_TRUE(WaitFor([&] { return FrameFrom(b, 1001, text); }));
}

}  // namespace

// The same pair with the daemon's TCP side: each manager's TCP relay network
// logs in to the test P2P-TCP server (TLS, the same host:port as the UDP
// server), the TCP negotiation goes through the relay wire, the TCP P2P
// managers punch, and frames and pings go both ways through the managers'
// TCP send operations, directly and through the server.
class P2PManagerTcpPair : public P2PManagerPair {
protected:
    void BeforeStart() override
    {
        saved_output_ip_ = g_strOutputIP;
        CSSLctx::SetCAFile(ca.CAFile());
        CSSLctx::SetAuthMode(true);
        auto leaf = ca.Issue("p2p tcp", "DNS:localhost,IP:127.0.0.1");
        zv_test::P2PTcpServer::Options o;
        o.cert_pem = leaf.CertPem();
        o.key_pem = zv_test::PrivateKeyPem(leaf.key.get());
        o.port = static_cast<uint16_t>(std::stoi(server.authority().substr(server.authority().rfind(':') + 1)));
        std::string error;
        ASSERT_TRUE(tcp_server.Start(o, error)) << error;
    }
    void AddParts(PairSide& side, const std::string& ip, VpnP2PManager::Parts& parts) override
    {
        // The server connection goes out from the side's own address.
        g_strOutputIP = ip;
        ASSERT_TRUE(side.reactor.Run(1));
        auto tcp = std::make_shared<VpnP2PTcpSide>(side.reactor, &side.net);
        sides_.push_back(tcp.get());
        parts.tcp = std::move(tcp);
    }
    void AfterStart(PairSide& side) override { ASSERT_TRUE(WaitFor([&] { return side.mgr->IsTcpLogin(); })); }
    void Destroy(PairSide& side) override
    {
        if (side.mgr) zv_test::RunOnReactor(side.reactor, [&] { side.mgr.reset(); });
        side.reactor.Stop();
    }
    void TearDown() override
    {
        P2PManagerPair::TearDown();
        tcp_server.Stop();
        CSSLctx::SetCAFile("");
        g_strOutputIP = saved_output_ip_;
    }
    static unsigned TcpId(PairSide& side, uint32_t member)
    {
        unsigned id = 0xFFFFFFFF;
        side.members.GetMbrP2PIDTcp(static_cast<int>(member), id);
        return id;
    }
    static bool TcpFrameFrom(PairSide& side, uint32_t source, const std::string& text, uint16_t channel)
    {
        for (const auto& f : side.net.Frames())
            if (f.source == source && f.frame == text && f.channel == channel && f.protocol == 1) return true;
        return false;
    }

    zvtest::TestCA ca;
    zv_test::P2PTcpServer tcp_server;
    std::vector<VpnP2PTcpSide*> sides_;
    std::string saved_output_ip_;
};

TEST_F(P2PManagerTcpPair, TcpRequestPunchLoginAndFramesBothWays)
{
    // Each side's TCP local end is its own address.
    std::string ip, tcp_ip;
    uint16_t port = 0, tcp_port = 0;
    a.mgr->GetBindAddress(ip, tcp_ip, port, tcp_port);
    EXPECT_EQ(tcp_ip, "127.0.0.2");
    EXPECT_NE(tcp_port, 0);

    ASSERT_TRUE(a.mgr->SendP2PTcpStunRequestEx(1002));
    ASSERT_TRUE(WaitFor([&] { return TcpId(a, 1002) != 0xFFFFFFFF && TcpId(b, 1001) != 0xFFFFFFFF; }, 20000));
    EXPECT_GE(a.net.CountOf(pn::kReqTcp), 1u);
    EXPECT_GE(b.net.CountOf(pn::kResTcp), 1u);
    const std::vector<std::string> tcp_up{"1002", "true", "false", "4", "1"};
    const auto connects = a.sink.calls.ArgsOf("SetP2PConnect");
    EXPECT_NE(std::find(connects.begin(), connects.end(), tcp_up), connects.end());

    const std::string from_a = "tcp frame from a", from_b = "tcp frame from b";
    ASSERT_EQ(a.mgr->SendP2PTcp(TcpId(a, 1002), from_a.data(), from_a.size()), 0);
    ASSERT_EQ(b.mgr->SendP2PTcp(TcpId(b, 1001), from_b.data(), from_b.size()), 0);
    EXPECT_TRUE(WaitFor([&] { return TcpFrameFrom(b, 1001, from_a, 0); }));
    EXPECT_TRUE(WaitFor([&] { return TcpFrameFrom(a, 1002, from_b, 0); }));
    // A link-diagnosis ping on the session comes back as the peer's pong.
    ASSERT_EQ(a.mgr->SendP2PTcpPing(TcpId(a, 1002), 77, 5), 0);
    EXPECT_TRUE(WaitFor([&] { return a.net.HasPong(1002, 77); }));

    // Through the P2P-TCP server, once each knows the other's TCP index.
    ASSERT_TRUE(a.mgr->SendP2PSvrTcpIndexRequest(1002));
    auto tcp_index = [](PairSide& side, uint32_t member) { return mbr_load(side.members.GetMbrByID(member)->fwd_id_tcp); };
    ASSERT_TRUE(WaitFor([&] { return tcp_index(a, 1002) != 0 && tcp_index(b, 1001) != 0; }));
    EXPECT_EQ(tcp_index(a, 1002), sides_[1]->SelfFwdIndex());
    EXPECT_EQ(tcp_index(b, 1001), sides_[0]->SelfFwdIndex());
    const std::string fwd_a = "forwarded from a", fwd_b = "forwarded from b";
    ASSERT_EQ(a.mgr->SendFwdTcp(tcp_index(a, 1002), fwd_a.data(), fwd_a.size()), 0);
    ASSERT_EQ(b.mgr->SendFwdTcp(tcp_index(b, 1001), fwd_b.data(), fwd_b.size()), 0);
    EXPECT_TRUE(WaitFor([&] { return TcpFrameFrom(b, 1001, fwd_a, 1); }));
    EXPECT_TRUE(WaitFor([&] { return TcpFrameFrom(a, 1002, fwd_b, 1); }));
    ASSERT_EQ(a.mgr->SendFwdPingTcp(tcp_index(a, 1002), 78, 6), 0);
    EXPECT_TRUE(WaitFor([&] { return a.net.HasPong(1002, 78); }));
    EXPECT_FALSE(logged_has("pair-key"));
}
