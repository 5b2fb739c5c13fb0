// The connection to the P2P-TCP server against the test server over TLS on
// loopback: the upgrade lines and the login as sent, what the login reply
// sets, forwards and pings between two clients, the scripted refusals and
// short replies, the status rules of ConnectServer and an untrusted
// certificate.
#include <gtest/gtest.h>

#include <cstring>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/network/tests/network_doubles.h"
#include "core/network/tests/raw_tcp_peer.h"
#include "core/network/vpn_p2p_tcp_network.h"
#include "core/network/tests/idle_network.h"
#include "netlibs/kwstream/sslctx.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/p2pserver/p2p_tcp_server.h"
#include "testing/webapi/webapi_server.h"
#include "vpn/tests/log_capture.h"

using namespace zv_test;

namespace {

// The network core as the connection sees it: a member id, and what reaches it.
class FakeCore : public IdleNetwork {
public:
    using IdleNetwork::IdleNetwork;
    void OnLinkDiagnosePong(uint32_t member, uint32_t seq, uint32_t ex) override
    {
        std::lock_guard<std::mutex> l(mu);
        pongs.push_back({member, seq, ex});
    }
    bool OnReceiveEthernetFrame(const void* frame, unsigned long length, IBuffer*, uint32_t source, uint16_t,
                                uint8_t) override
    {
        std::lock_guard<std::mutex> l(mu);
        frames.emplace_back(std::string(static_cast<const char*>(frame), length), source);
        return true;
    }
    std::mutex mu;
    std::vector<std::vector<uint32_t>> pongs;
    std::vector<std::pair<std::string, uint32_t>> frames;
};

// One client: its core, its connection and what the connection told.
struct Client {
    Client(CReactor& reactor, uint32_t id) : core(id), net(reactor, &core)
    {
        net.GetTcpP2PManager().Init(id);
        net.m_funcConnected = [this] { ++connected; };
        net.m_funcDisconnect = [this] { ++disconnects; };
        net.m_funcDisconnectReason = [this](uint32_t r) {
            std::lock_guard<std::mutex> l(mu);
            reasons.push_back(r);
        };
        net.m_funcFwdIndexMissing = [this](uint32_t i) { missing = i; };
    }
    std::vector<uint32_t> Reasons()
    {
        std::lock_guard<std::mutex> l(mu);
        return reasons;
    }
    FakeCore core;
    std::atomic<int> connected{0}, disconnects{0};
    std::atomic<uint32_t> missing{0};
    std::mutex mu;
    std::vector<uint32_t> reasons;
    VpnP2PTcpNetwork net;
};

class P2PTcpServerLink : public LogCapture {
protected:
    void SetUp() override
    {
        LogCapture::SetUp();
        CSSLctx::SetCAFile(ca.CAFile());
        CSSLctx::SetAuthMode(true);
        auto leaf = ca.Issue("p2p tcp", "DNS:localhost,IP:127.0.0.1");
        P2PTcpServer::Options o;
        o.cert_pem = leaf.CertPem();
        o.key_pem = PrivateKeyPem(leaf.key.get());
        std::string error;
        ASSERT_TRUE(server.Start(o, error)) << error;
        reactor.SetName("p2p_tcp_net_test");
        ASSERT_TRUE(reactor.Run(1));
    }
    void TearDown() override
    {
        RunOnReactor(reactor, [this] { clients.clear(); });
        reactor.Stop();
        server.Stop();
        CSSLctx::SetCAFile("");
        LogCapture::TearDown();
    }
    Client& Make(uint32_t id)
    {
        clients.push_back(std::make_unique<Client>(reactor, id));
        return *clients.back();
    }
    std::string Server(const char* host = "127.0.0.1") { return std::string(host) + ":" + std::to_string(server.port()); }
    // Connects and waits for the accepted login and its report (the
    // connection is logged in just before the reactor reports it).
    void LogIn(Client& c, uint16_t tcp_p2p_port = 0)
    {
        const int before = c.connected.load();
        ASSERT_EQ(c.net.ConnectServer(Server(), "server-key", "", 0, tcp_p2p_port, true), 0u);
        ASSERT_TRUE(WaitUntil([&] { return c.net.IsLogin() && c.connected.load() > before; }));
    }

    zvtest::TestCA ca;
    P2PTcpServer server;
    CReactor reactor;
    std::vector<std::unique_ptr<Client>> clients;
};

}  // namespace

TEST_F(P2PTcpServerLink, UpgradeLinesAndLoginAreSentAsTheServerExpects)
{
    Client& a = Make(1001);
    const uint16_t p2p_port = RawTcp::FreePort();
    LogIn(a, p2p_port);
    ASSERT_TRUE(server.WaitForRecord([](const Json::Value& r) { return r["event"] == "login"; }));
    Json::Value upgrade, login;
    for (const Json::Value& r : server.Records()) {
        if (r["event"] == "upgrade") upgrade = r;
        if (r["event"] == "login") login = r;
    }
    EXPECT_EQ(upgrade["raw"].asString(), "POST remote KWREMT/1.0\r\nHost: " + Server() +
                                             "\r\nUser-Agent: ZudadizuDid/6.15.2 (mac; x64; local)\r\n\r\n");
    EXPECT_TRUE(upgrade["ok"].asBool());
    EXPECT_EQ(login["local_ip"].asString(), "127.0.0.1");
    EXPECT_EQ(login["key"].asString(), "server-key");
    EXPECT_TRUE(login["nul"].asBool());
    EXPECT_EQ(login["length"].asUInt(), 33u + 10u);
    const uint16_t local_port = static_cast<uint16_t>(login["local_port"].asUInt());
    // The login sets the manager's addresses: the local end of this
    // connection with the TCP P2P port, and the public address seen.
    VpnP2PTcpManager& m = a.net.GetTcpP2PManager();
    EXPECT_EQ(m.GetLocalIp(), "127.0.0.1");
    EXPECT_EQ(m.GetListenPort(), p2p_port);
    EXPECT_EQ(m.GetPublicIp(), "127.0.0.1");
    EXPECT_EQ(m.GetPublicPort(), local_port);
    EXPECT_TRUE(m.IsStarted());
    EXPECT_EQ(a.connected.load(), 1);
    EXPECT_EQ(a.net.GetStatus(), VpnP2PTcpNetwork::eConnectStatus_connect_ok);
    EXPECT_NE(a.net.GetFwdIndex(), 0u);
    EXPECT_TRUE(server.WaitForRecord([](const Json::Value& r) { return r["event"] == "keepalive"; }));

    // Connecting again while connected changes nothing.
    EXPECT_EQ(a.net.ConnectServer(Server(), "k", "", 0, 0, true), VpnP2PTcpNetwork::kErrBusy);
    EXPECT_TRUE(logged_has("[VpnP2PTcpNetwork] current status is eConnectStatus_connect_ok"));
    EXPECT_TRUE(a.net.IsLogin());
}

TEST_F(P2PTcpServerLink, WithoutATcpP2PPortTheManagerListensOnTheLocalPort)
{
    Client& a = Make(1001);
    LogIn(a, 0);
    ASSERT_TRUE(server.WaitForRecord([](const Json::Value& r) { return r["event"] == "login"; }));
    uint16_t local_port = 0;
    for (const Json::Value& r : server.Records())
        if (r["event"] == "login") local_port = static_cast<uint16_t>(r["local_port"].asUInt());
    EXPECT_EQ(a.net.GetTcpP2PManager().GetListenPort(), local_port);
    EXPECT_EQ(a.net.GetTcpP2PManager().ListeningPort(), local_port);
}

TEST_F(P2PTcpServerLink, FramesAndPingsGoBetweenTwoClientsByIndex)
{
    Client& a = Make(1001);
    Client& b = Make(1002);
    std::mutex mu;
    std::vector<std::vector<uint32_t>> fwd_frames, fwd_pongs;
    std::string frame_seen;
    b.net.m_funcRecvFwd = [&](const void* f, uint32_t n, uint32_t mbrid, uint32_t src) {
        std::lock_guard<std::mutex> l(mu);
        frame_seen.assign(static_cast<const char*>(f), n);
        fwd_frames.push_back({mbrid, src});
    };
    a.net.m_funcFwdPong = [&](uint32_t src, uint32_t mbrid, uint32_t seq, uint32_t res) {
        std::lock_guard<std::mutex> l(mu);
        fwd_pongs.push_back({src, mbrid, seq, res});
    };
    LogIn(a);
    LogIn(b);
    const uint32_t ia = a.net.GetFwdIndex(), ib = b.net.GetFwdIndex();
    ASSERT_NE(ia, ib);
    const std::string frame(1400, 'e');
    EXPECT_EQ(a.net.SendFwdTcp(ib, frame.data(), static_cast<uint32_t>(frame.size())), 0u);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> l(mu);
        return fwd_frames.size() == 1;
    }));
    EXPECT_EQ(fwd_frames[0], (std::vector<uint32_t>{1001, ia}));
    EXPECT_EQ(frame_seen, frame);

    EXPECT_EQ(a.net.SendFwdPingTcp(ib, 0xA1B2C3D4, 77), 0u);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> l(mu);
        return fwd_pongs.size() == 1;
    }));
    // The pong comes from b's index with the words unchanged.
    EXPECT_EQ(fwd_pongs[0], (std::vector<uint32_t>{ib, 1002, 0xA1B2C3D4, 77}));
    ASSERT_TRUE(server.WaitForRecord([&](const Json::Value& r) { return r["event"] == "forward" && r["kind"] == 2; }));
    for (const Json::Value& r : server.Records())
        if (r["event"] == "forward" && r["kind"] == 2) {
            EXPECT_EQ(r["src"].asUInt(), ib);
            EXPECT_EQ(r["dst"].asUInt(), ia);
            EXPECT_EQ(r["word0"].asString(), "vpn:");
        }

    // Without a callback of its own a frame goes straight to the core.
    EXPECT_EQ(b.net.SendFwdTcp(ia, "hello", 5), 0u);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> l(a.core.mu);
        return a.core.frames.size() == 1;
    }));
    EXPECT_EQ(a.core.frames[0], std::make_pair(std::string("hello"), 1002u));

    // The own index, an unknown one, and no login.
    EXPECT_EQ(a.net.SendFwdTcp(ia, "x", 1), VpnP2PTcpNetwork::kErrInside);
    EXPECT_EQ(a.net.SendFwdTcp(ib + 50, "x", 1), 0u);
    ASSERT_TRUE(WaitUntil([&] { return a.missing.load() == ib + 50; }));
    Client& c = Make(1003);
    EXPECT_EQ(c.net.SendFwdTcp(ia, "x", 1), VpnP2PTcpNetwork::kErrNoLogin);
    EXPECT_EQ(c.net.SendFwdPingTcp(ia, 1, 2), VpnP2PTcpNetwork::kErrNoLogin);
}

TEST_F(P2PTcpServerLink, FullSizeFramesInBurstsArriveWholeAndInOrder)
{
    Client& a = Make(1001);
    Client& b = Make(1002);
    std::mutex mu;
    std::vector<std::string> got;
    b.net.m_funcRecvFwd = [&](const void* f, uint32_t n, uint32_t, uint32_t) {
        std::lock_guard<std::mutex> l(mu);
        got.emplace_back(static_cast<const char*>(f), n);
    };
    LogIn(a);
    LogIn(b);
    const uint32_t ib = b.net.GetFwdIndex();
    // Bursts of full-size frames, each its own bytes: the server's reads and
    // writes cut them at TLS record and buffer edges.
    constexpr int kFrames = 2000, kBurst = 250;
    auto frame_of = [](int i) {
        std::string f(1400, '\0');
        for (size_t k = 0; k < f.size(); ++k) f[k] = static_cast<char>((i * 31 + static_cast<int>(k)) % 251);
        std::memcpy(f.data(), &i, sizeof i);
        return f;
    };
    for (int i = 0; i < kFrames; i += kBurst) {
        for (int k = i; k < i + kBurst; ++k) {
            const std::string f = frame_of(k);
            ASSERT_EQ(a.net.SendFwdTcp(ib, f.data(), static_cast<uint32_t>(f.size())), 0u);
        }
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> l(mu);
            return got.size() == static_cast<size_t>(i + kBurst);
        })) << "after frame " << i;
    }
    for (int i = 0; i < kFrames; ++i) ASSERT_EQ(got[static_cast<size_t>(i)], frame_of(i)) << "frame " << i;
    // Only the first forwards of a connection are recorded, the rest counted.
    EXPECT_GE(server.forwards(), static_cast<uint64_t>(kFrames));
    EXPECT_LE(server.Count("forward"), 64u);
    EXPECT_TRUE(a.net.IsLogin());
    EXPECT_TRUE(b.net.IsLogin());
}

TEST_F(P2PTcpServerLink, AShortLoginReplyLeavesTheClientUnlogged)
{
    Client& a = Make(1001);
    server.ScriptNext(P2PTcpServer::Script::short_reply);
    ASSERT_EQ(a.net.ConnectServer(Server(), "k", "", 0, 0, true), 0u);
    ASSERT_TRUE(WaitUntil([&] { return logged_has("Invalid Package."); }));
    EXPECT_FALSE(a.net.IsLogin());
    EXPECT_EQ(a.connected.load(), 0);
    EXPECT_EQ(a.disconnects.load(), 0);
}

TEST_F(P2PTcpServerLink, ARefusedLoginEndsWithoutAReason)
{
    Client& a = Make(1001);
    server.ScriptNext(P2PTcpServer::Script::refuse, 1, 7);
    ASSERT_EQ(a.net.ConnectServer(Server(), "k", "", 0, 0, true), 0u);
    ASSERT_TRUE(WaitUntil([&] { return a.disconnects.load() == 1; }));
    EXPECT_TRUE(logged_has("[VpnP2PTcpNetwork] login p2ptcp failed errcode:7"));
    EXPECT_EQ(a.connected.load(), 0);  // never reported as logged in
    RunOnReactor(reactor, [] {});
    EXPECT_TRUE(a.Reasons().empty());
    EXPECT_EQ(a.net.GetStatus(), VpnP2PTcpNetwork::eConnectStatus_init);

    // Closed by the server instead: the reason, then the end.
    server.ScriptNext(P2PTcpServer::Script::close);
    ASSERT_EQ(a.net.ConnectServer(Server(), "k", "", 0, 0, true), 0u);
    ASSERT_TRUE(WaitUntil([&] { return a.disconnects.load() == 2; }));
    EXPECT_EQ(a.Reasons().size(), 1u);
    EXPECT_FALSE(a.net.IsLogin());
}

TEST_F(P2PTcpServerLink, AnAddressWithoutAColonIsRefusedAndTheNextGoodOneConnects)
{
    Client& a = Make(1001);
    EXPECT_EQ(a.net.ConnectServer("127.0.0.1", "k", "", 0, 0, true), VpnP2PTcpNetwork::kErrAddress);
    EXPECT_EQ(a.net.GetStatus(), VpnP2PTcpNetwork::eConnectStatus_init);
    LogIn(a);
    EXPECT_EQ(a.connected.load(), 1);
}

TEST_F(P2PTcpServerLink, AnUntrustedCertificateNeverConnects)
{
    CSSLctx::SetCAFile("");
    Client& a = Make(1001);
    ASSERT_EQ(a.net.ConnectServer(Server(), "k", "", 0, 0, true), 0u);
    ASSERT_TRUE(WaitUntil([&] { return a.disconnects.load() == 1; }));
    EXPECT_EQ(a.Reasons(), (std::vector<uint32_t>{0xE033}));
    EXPECT_FALSE(a.net.IsLogin());
    EXPECT_EQ(server.Count("upgrade"), 0u);
}

TEST_F(P2PTcpServerLink, CloseRunsTheEndStepsEvenWithoutAConnection)
{
    Client& a = Make(1001);
    a.net.Close();
    EXPECT_EQ(a.disconnects.load(), 1);
    EXPECT_TRUE(logged_has("[VpnP2PTcpNetwork] close p2p tcp server"));
    LogIn(a);
    RunOnReactor(reactor, [&] { a.net.Close(); });
    EXPECT_EQ(a.disconnects.load(), 2);
    EXPECT_FALSE(a.net.IsLogin());
    EXPECT_FALSE(a.net.GetTcpP2PManager().IsStarted());
    RunOnReactor(reactor, [] {});
    EXPECT_TRUE(a.Reasons().empty());
}

// Clients sharing one reactor are independent: one closing (from the reactor
// or from another thread) leaves the other's connection, login and forwards
// as they were.
TEST_F(P2PTcpServerLink, OneClientClosingLeavesTheOtherOnTheSameReactorLoggedIn)
{
    Client& a = Make(1001);
    Client& b = Make(1002);
    Client& c = Make(1003);
    // The three TCP P2P managers listen on one port, as members of one host
    // given the same port do (the listeners share it).
    const uint16_t shared_port = RawTcp::FreePort();
    LogIn(a, shared_port);
    LogIn(b, shared_port);
    LogIn(c, shared_port);
    const uint32_t ia = a.net.GetFwdIndex(), ib = b.net.GetFwdIndex();
    // Frames both ways between a and b are still on their way when a closes.
    const std::string frame(1400, 'q');
    for (int i = 0; i < 200; ++i) {
        a.net.SendFwdTcp(ib, frame.data(), static_cast<uint32_t>(frame.size()));
        b.net.SendFwdTcp(ia, frame.data(), static_cast<uint32_t>(frame.size()));
    }
    RunOnReactor(reactor, [&] { a.net.Close(); });
    EXPECT_FALSE(a.net.IsLogin());
    c.net.Close();
    EXPECT_FALSE(c.net.IsLogin());
    // Past the server's end of both connections and the end steps queued.
    ASSERT_TRUE(WaitUntil([&] { return server.Count("disconnect") >= 2; }));
    WaitUntil([] { return false; }, 200);
    RunOnReactor(reactor, [] {});
    // b's next message is read after the others ended (their errors may
    // still be about in the server's thread): it is answered, a's index
    // being gone, and b stays.
    EXPECT_EQ(b.net.SendFwdTcp(ia, "to a", 4), 0u);
    EXPECT_TRUE(WaitUntil([&] { return b.missing.load() == ia; }));
    RunOnReactor(reactor, [] {});
    EXPECT_TRUE(b.net.IsLogin());
    EXPECT_EQ(b.disconnects.load(), 0);
    EXPECT_TRUE(b.Reasons().empty());
    EXPECT_EQ(b.net.GetFwdIndex(), ib);
    // b still forwards, and a client logging in again reaches it.
    Client& d = Make(1004);
    LogIn(d);
    EXPECT_EQ(d.net.SendFwdTcp(ib, "still", 5), 0u);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> l(b.core.mu);
        return !b.core.frames.empty() && b.core.frames.back().second == 1004u;
    }));
    EXPECT_EQ(b.core.frames.back().first, "still");
    EXPECT_LE(b.core.frames.size(), 201u);
}
