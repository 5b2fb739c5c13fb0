// Two P2P managers in one process, on 127.0.0.2 and 127.0.0.3, logged in to
// the test P2P server on 127.0.0.1, their relays cross-wired by a wire that
// carries each forward request to the other manager's receive handler on a
// thread of its own (as the network core would on its reactor): the request,
// the answer, the punching, the session and frames both ways.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <condition_variable>
#include <deque>
#include <thread>

#include "core/network/tests/p2p_manager_doubles.h"
#include "core/network/vpn_p2p_manager.h"
#include "core/other/global.h"
#include "minivpn/p2p/tests/p2p_test_util.h"
#include "testing/fakes/fake_services.h"
#include "testing/p2pserver/p2p_forward_server.h"
#include "vpn/tests/log_capture.h"

namespace pn = p2p_negotiation;
using p2pmgr_test::FakeP2PNetwork;
using p2pmgr_test::Sent;
using p2ptest::WaitFor;

namespace {

// What the network core does with a forward message's inner message.
bool Dispatch(IVpnP2PManager& m, uint32_t sender, uint32_t type, const std::vector<uint8_t>& body)
{
    const char* d = reinterpret_cast<const char*>(body.data());
    const uint32_t n = static_cast<uint32_t>(body.size());
    switch (type) {
    case pn::kReqUdp:
    case pn::kReqUdpAlt: return m.OnPassP2pCntRequest(sender, d, n, 0);
    case pn::kReqTcp: return m.OnPassP2pCntRequest(sender, d, n, 1);
    case pn::kResUdp: return m.OnPassP2pCntResponse(sender, d, n, 0);
    case pn::kResTcp: return m.OnPassP2pCntResponse(sender, d, n, 1);
    case pn::kIndexReq: return m.OnPassP2PSvrIdxReq(sender, d, n);
    case pn::kIndexRes: return m.OnPassP2PSvrIdxRes(sender, d, n);
    case pn::kDisconnect: return m.OnPassP2PDisconnectNotify(sender, d, n);
    case pn::kNodeNameReq: return m.OnPassDirerizNameReq(sender, d, n);
    case pn::kNodeNameRes: return m.OnPassDirerizNameRes(sender, d, n);
    default: return false;
    }
}

// The relay between the two: messages in order, on one thread.
class RelayWire {
public:
    RelayWire() : worker_([this] { Loop(); }) {}
    ~RelayWire()
    {
        {
            std::lock_guard<std::mutex> g(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        worker_.join();
    }
    void Carry(std::function<void()> fn)
    {
        {
            std::lock_guard<std::mutex> g(mu_);
            queue_.push_back(std::move(fn));
        }
        cv_.notify_all();
    }

private:
    void Loop()
    {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock<std::mutex> g(mu_);
                cv_.wait(g, [&] { return stop_ || !queue_.empty(); });
                if (stop_) return;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            fn();
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stop_ = false;
    std::thread worker_;
};

struct Side {
    explicit Side(uint32_t id) { net.member_id = id; }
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
        for (Side* side : {&a, &b}) side->net.SetSession(s);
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
        Start(a, "127.0.0.2");
        Start(b, "127.0.0.3");
    }
    void TearDown() override
    {
        // The wire goes first: nothing is carried into a manager being destroyed.
        for (Side* side : {&a, &b}) side->net.SetRelay(nullptr);
        wire.reset();
        a.mgr.reset();
        b.mgr.reset();
        g_strP2PBind = saved_bind_;
        g_strP2PBindIPv6 = saved_bind6_;
        g_noStunMbrs = saved_no_stun_;
        LogCapture::TearDown();
    }
    void Wire(Side& from, Side& to)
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
    void Start(Side& side, const std::string& ip)
    {
        g_strP2PBind = ip;
        VpnP2PManager::Parts parts;
        parts.app_type = [] { return 2; };
        side.mgr = std::make_unique<VpnP2PManager>(&side.net, side.members, side.reactor, &side.sink, std::move(parts));
        ASSERT_TRUE(side.mgr->Run());
        ASSERT_TRUE(WaitFor([&] { return side.mgr->IsLoginUDP(); }));
    }
    static unsigned P2PId(Side& side, uint32_t member)
    {
        unsigned id = 0xFFFFFFFF;
        side.members.GetMbrP2PID(static_cast<int>(member), id);
        return id;
    }
    static bool FrameFrom(Side& side, uint32_t source, const std::string& text)
    {
        for (const auto& f : side.net.Frames())
            if (f.source == source && f.frame == text && f.channel == 0) return true;
        return false;
    }
    uint16_t BoundPort(Side& side)
    {
        std::string ip, tcp_ip;
        uint16_t port = 0, tcp_port = 0;
        side.mgr->GetBindAddress(ip, tcp_ip, port, tcp_port);
        return port;
    }

    zv_test::P2PForwardServer server;
    std::unique_ptr<RelayWire> wire = std::make_unique<RelayWire>();
    Side a{1001}, b{1002};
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
