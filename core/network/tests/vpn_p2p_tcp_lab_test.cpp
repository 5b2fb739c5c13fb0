// TCP hole punching in the NAT lab: two members behind port-restricted
// routers each keep a TLS connection to the P2P-TCP server in pub, take the
// local port of that connection as their listen port, then connect toward
// each other at once from that port; a TCP simultaneous open brings a link
// up that carries frames both ways.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/network/vpn_p2p_tcp_network.h"
#include "core/network/tests/idle_network.h"
#include "netlibs/kwstream/sslctx.h"
#include "netlibs/kwstream/tests/test_pki.h"
#include "testing/netlab/netlab.h"
#include "testing/p2pserver/p2p_tcp_server.h"
#include "testing/webapi/webapi_server.h"

namespace zv_test::netlab {
namespace {

bool WaitFor(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

using Core = IdleNetwork;

// One member in its host: the reactor and the server connection live in
// the host's namespace (their threads and sockets are made there).
struct Member {
    explicit Member(uint32_t id) : id(id), core(id) {}
    void Make()
    {
        reactor.Run(1);
        net = std::make_unique<VpnP2PTcpNetwork>(reactor, &core);
        VpnP2PTcpManager& m = net->GetTcpP2PManager();
        m.Init(id);
        m.SetTcpLoginCallback([this](uint32_t c, uint32_t) { link = c; });
        m.SetTcpFrameCallback([this](const void* f, uint32_t n, uint32_t from) {
            std::lock_guard<std::mutex> l(mu);
            frame.assign(static_cast<const char*>(f), n);
            frame_from = from;
        });
    }
    std::string Frame()
    {
        std::lock_guard<std::mutex> l(mu);
        return frame;
    }
    uint32_t id;
    Core core;
    CReactor reactor;
    std::unique_ptr<VpnP2PTcpNetwork> net;
    std::atomic<uint32_t> link{0};
    std::mutex mu;
    std::string frame;
    uint32_t frame_from = 0;
};

TEST(P2PTcpLab, SimultaneousOpenThroughTwoPortRestrictedNatsCarriesFrames)
{
    LabOptions o;
    o.nat_a = RouterMode::kPortRestricted;
    o.nat_b = RouterMode::kPortRestricted;
    const std::string skip = SkipReason(o);
    if (!skip.empty()) GTEST_SKIP() << skip;
    Lab lab(o);
    std::string error;
    ASSERT_TRUE(lab.Up(&error)) << error;

    zvtest::TestCA ca;
    auto leaf = ca.Issue("p2p tcp", std::string("IP:") + kPubServers[0]);
    CSSLctx::SetCAFile(ca.CAFile());
    CSSLctx::SetAuthMode(true);
    P2PTcpServer server;
    P2PTcpServer::Options so;
    so.cert_pem = leaf.CertPem();
    so.key_pem = PrivateKeyPem(leaf.key.get());
    so.address = kPubServers[0];
    so.port = 8443;
    bool started = false;
    ASSERT_TRUE(lab.RunIn("pub", [&] { started = server.Start(so, error); }));
    ASSERT_TRUE(started) << error;

    Member a(1001), b(1002);
    uint32_t ra = 1, rb = 1;
    ASSERT_TRUE(lab.RunIn("hostA", [&] {
        a.Make();
        ra = a.net->ConnectServer(server.authority(), "k", "", 0, 0, true);
    }));
    ASSERT_TRUE(lab.RunIn("hostB", [&] {
        b.Make();
        rb = b.net->ConnectServer(server.authority(), "k", "", 0, 0, true);
    }));
    ASSERT_EQ(ra, 0u);
    ASSERT_EQ(rb, 0u);
    ASSERT_TRUE(WaitFor([&] { return a.net->IsLogin() && b.net->IsLogin(); }, 15000));
    VpnP2PTcpManager& ma = a.net->GetTcpP2PManager();
    VpnP2PTcpManager& mb = b.net->GetTcpP2PManager();
    // Each learnt its router's outside address; each listens on the local
    // port of its server connection.
    EXPECT_EQ(ma.GetPublicIp(), lab.PublicAddress("hostA"));
    EXPECT_EQ(mb.GetPublicIp(), lab.PublicAddress("hostB"));
    EXPECT_EQ(ma.GetLocalIp(), lab.Address("hostA"));
    ASSERT_TRUE(ma.IsStarted() && mb.IsStarted());

    const bytes_t ka(ma.OwnKey().begin(), ma.OwnKey().end()), kb(mb.OwnKey().begin(), mb.OwnKey().end());
    EXPECT_EQ(ma.Stun(mb.GetPublicIp(), mb.GetPublicPort(), "", 0, mb.GetLocalIp(), "", mb.GetListenPort(), kb, 1002, 0),
              0u);
    EXPECT_EQ(mb.Stun(ma.GetPublicIp(), ma.GetPublicPort(), "", 0, ma.GetLocalIp(), "", ma.GetListenPort(), ka, 1001, 0),
              0u);
    ASSERT_TRUE(WaitFor([&] { return a.link.load() != 0 && b.link.load() != 0; }, 20000))
        << "no link: " << lab.Describe();

    const std::string to_b = "frame from A to B", to_a = "frame from B to A";
    EXPECT_EQ(ma.SendP2P(a.link.load(), to_b.data(), static_cast<uint32_t>(to_b.size())), 0u);
    EXPECT_EQ(mb.SendP2P(b.link.load(), to_a.data(), static_cast<uint32_t>(to_a.size())), 0u);
    EXPECT_TRUE(WaitFor([&] { return b.Frame() == to_b && a.Frame() == to_a; }, 5000));
    EXPECT_EQ(b.frame_from, 1001u);
    EXPECT_EQ(a.frame_from, 1002u);

    a.net.reset();
    b.net.reset();
    a.reactor.Stop();
    b.reactor.Stop();
    server.Stop();
    CSSLctx::SetCAFile("");
    lab.KeepLogs(HasFailure());
}

}  // namespace
}  // namespace zv_test::netlab
