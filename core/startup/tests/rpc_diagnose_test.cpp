// The diagnosis action as the desktop application calls it: the client reads
// the servers and members of its session and runs the real checks against
// loopback servers, a scripted resolver and the fake route system's host
// networks; the answer carries the check's name, success and report.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/dump/tests/loopback_socket.h"
#include "core/dump/vpn_dump.h"
#include "core/startup/tests/rpc_action_fixture.h"
#include "netbase/resolve/fake_resolver.h"
#include "platform/route/fake_route_system.h"
#include "testing/fakes/fake_services.h"
#include "testing/p2pserver/p2p_forward_server.h"

namespace {

using zv_test::LoopbackSocket;

// Cuts the report at every line feed and drops the feeds, so "a\n\n" gives {"a", ""}: a blank last
// line shows up as an empty string. Text after the last feed is not returned but fails the
// expectation below, since start then stops short of the size. An empty report passes and gives an
// empty vector, on which front() and back() must not be called.
std::vector<std::string> Lines(const Json::Value& answer)
{
    const std::string text = answer["desc"].asString();
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1)
        out.push_back(text.substr(start, at - start));
    EXPECT_EQ(start, text.size()) << "a report ends with a line feed";
    return out;
}

class RpcDiagnose : public RpcActionFixture {
protected:
    void SetUp() override
    {
        RpcActionFixture::SetUp();
        resolver.Answer("relay.test", {"127.0.0.1"});
        resolver.Answer("p2p.test", {"127.0.0.1"});
        resolver.Fail("gone.test", EAI_NONAME);
        // The inherited service outlives diag, a member of this class, so TearDown has to put the
        // base fixture's client back before diag is destroyed.
        svc.SetVpnClientCommon(&diag);
    }
    void TearDown() override
    {
        svc.SetVpnClientCommon(&client);
        RpcActionFixture::TearDown();
    }
    // Static because it runs while diag is being constructed. It takes the fake services and swaps
    // in the real dump steps, so the checks themselves are not faked.
    static VpnServices Services(zv_test::FakeVpnServices& fakes)
    {
        VpnServices s = fakes.Services();
        s.dump_steps = &VpnDumpSteps::Instance();
        return s;
    }
    void Session(const std::string& server)
    {
        VpnClientSession s;
        s.server = server;
        s.networkid = "5001";
        diag.NetworkCore().SetSession(s);
    }
    void Member(uint32_t id, const std::string& name, const std::string& lan_ip, const std::string& lan_mask)
    {
        auto m = std::make_shared<MyVPNGrpMbr>();
        m->id = id;
        m->name = name;
        m->sn = "SN" + std::to_string(id);
        m->lan_ip = lan_ip;
        m->lan_mask = lan_mask;
        m->mac.b[0] = 0x02;
        // Only the low byte of the id is kept, so ids 256 apart would get the same last byte.
        m->mac.b[5] = static_cast<uint8_t>(id);
        diag.NetworkCore().Members().InsertMemeber(m);
    }
    // Sends action 16 with the kind as its id. The tests below use 0 for the API server, 1 for the
    // VPN server, 2 for the P2P server, 3 for member networks and 4 for bypass routes.
    Json::Value Diagnose(int kind) { return Call(16, "{\"id\":" + std::to_string(kind) + "}"); }

    // Order matters from here on: the resolver must outlive the scope that points at it, and fakes
    // must exist before diag is built from it.
    netbase::FakeResolver resolver;
    netbase::ScopedSystemResolver resolver_scope{&resolver};
    zv::platform::ScopedFakeRoutes routes;
    zv_test::FakeVpnServices fakes;
    zv_test::RecordingVpnClient diag{Services(fakes)};
};

TEST_F(RpcDiagnose, AKindWithoutACheckIsRefused)
{
    for (int kind : {5, -1}) {
        const Json::Value r = Diagnose(kind);
        // The call itself still succeeds; the refusal is told by enabled being false and by the
        // absence of a report.
        EXPECT_EQ(r["return"], true);
        EXPECT_EQ(r["enabled"], false) << kind;
        EXPECT_FALSE(r.isMember("desc"));
    }
    EXPECT_TRUE(logged_has("[VpnClientCommon] can not find the name of dump type(5)"));
}

TEST_F(RpcDiagnose, TheRelayServerByNameAndByConnect)
{
    Session("gone.test:4443");
    Json::Value r = Diagnose(1);
    EXPECT_EQ(r["enabled"], true);
    EXPECT_EQ(r["name"].asString(), "VPN服务器");
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(Lines(r), (std::vector<std::string>{"正在解析VPN服务器域名：gone.test", "正在检测服务器...", "解析DNS失败"}));

    LoopbackSocket listening(SOCK_STREAM);
    // The port comes from the open loopback socket, so the connect has a real peer. The expected
    // report ends with an extra line feed, hence the empty last element.
    Session("relay.test:" + std::to_string(listening.port));
    r = Diagnose(1);
    EXPECT_EQ(r["success"], true) << r["desc"].asString();
    EXPECT_EQ(Lines(r), (std::vector<std::string>{"正在解析VPN服务器域名：relay.test", "正在检测服务器...",
                                                  "成功连接服务器：127.0.0.1", ""}));

    // The web API's host that does not resolve.
    diag.DomainPaths().SetApiAddress("gone.test");
    // Kind 0 takes its host from the domain paths, not from the session, which still names the
    // reachable relay.test.
    r = Diagnose(0);
    EXPECT_EQ(r["name"].asString(), "API服务器");
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(Lines(r), (std::vector<std::string>{"正在解析API服务器域名：gone.test", "正在检测服务器...", "解析DNS失败"}));
}

TEST_F(RpcDiagnose, TheP2PServerAnswersTheReliableUdpProbeAndASilentPortDoesNot)
{
    zv_test::P2PForwardServer server;
    std::string error;
    ASSERT_TRUE(server.Start("127.0.0.1", 0, "", &error)) << error;
    ASSERT_FALSE(fakes.p2p_managers().empty());
    // The P2P check reads its server from the P2P manager, so neither the session nor the domain
    // paths are set in this test.
    fakes.p2p_managers()[0]->current_server.set("p2p.test:" + std::to_string(server.port()));
    Json::Value r = Diagnose(2);
    EXPECT_EQ(r["name"].asString(), "P2P转发服务器");
    EXPECT_EQ(r["success"], true) << r["desc"].asString();
    EXPECT_EQ(Lines(r).front(), "正在解析转发服务器域名p2p.test");
    server.Stop();

    // The socket holds the UDP port but never answers, so the probe has to wait for its time limit
    // instead of being told at once that the port is closed. The bounds of 9.5 and 15 seconds
    // check that wait.
    LoopbackSocket silent(SOCK_DGRAM);
    fakes.p2p_managers()[0]->current_server.set("p2p.test:" + std::to_string(silent.port));
    const auto start = std::chrono::steady_clock::now();
    r = Diagnose(2);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(Lines(r).back(), "连接服务器失败：127.0.0.1");
    EXPECT_GE(waited, std::chrono::milliseconds(9500));
    EXPECT_LT(waited, std::chrono::seconds(15));
}

TEST_F(RpcDiagnose, MemberLansAndBypassRoutesAgainstTheHostsNetworks)
{
    routes.sys.AddDevice("eth0", false);
    routes.sys.AddAddress("eth0", inet_addr("192.168.1.5"), 24);
    Session("relay.test:4443");
    Json::Value r = Diagnose(3);
    EXPECT_EQ(r["name"].asString(), "组成员冲突");
    EXPECT_EQ(r["success"], true);
    EXPECT_EQ(r["desc"].asString(), "正在检测当前VPN网络里的成员IP网络段\n网络成员IP无冲突\n\n");
    r = Diagnose(4);
    EXPECT_EQ(r["name"].asString(), "旁路冲突");
    EXPECT_EQ(r["success"], true);
    EXPECT_EQ(r["desc"].asString(), "旁路与本地IP不存在冲突\n");

    Member(7, "erin", "10.9.3.4", "255.255.0.0");
    Member(8, "bob", "192.168.1.0", "255.255.255.0");
    r = Diagnose(3);
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["desc"].asString(), "正在检测当前VPN网络里的成员IP网络段\n"
                                    "bob 192.168.1.0/255.255.255.0 与本地网络 192.168.1.0/255.255.255.0 冲突\n\n");
}

}  // namespace
