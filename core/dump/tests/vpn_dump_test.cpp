// The diagnosis checks against loopback servers, a scripted resolver and the
// fake route system's host networks.
#include "core/dump/vpn_dump.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/dump/tests/loopback_socket.h"
#include "netbase/resolve/fake_resolver.h"
#include "platform/route/fake_route_system.h"
#include "testing/p2pserver/p2p_forward_server.h"

namespace {

using zv_test::LoopbackSocket;

// Cuts the text at each line feed, so a blank line at the end of a report shows up as an empty
// last element: "a\n\n" gives {"a", ""}. Text after the last line feed is not returned; it fails
// the expectation instead, since `start` then stops short of the end.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1)
        out.push_back(text.substr(start, at - start));
    EXPECT_EQ(start, text.size()) << "a report ends with a line feed";
    return out;
}

// Gives the address in network byte order, the order the checks themselves work in.
uint32_t Ip(const char* text) { return inet_addr(text); }

// The fixture swaps in a scripted resolver and fake routes for each test. `resolver_scope` points
// at `resolver` and is declared after it, so it is destroyed first; keep that order.
class DumpSteps : public ::testing::Test {
protected:
    void SetUp() override
    {
        resolver.Answer("api.test", {"127.0.0.1"});
        resolver.Answer("p2p.test", {"127.0.0.1"});
        resolver.Fail("gone.test", EAI_NONAME);
    }
    netbase::FakeResolver resolver;
    netbase::ScopedSystemResolver resolver_scope{&resolver};
    zv::platform::ScopedFakeRoutes routes;
    VpnDumpSteps steps;
    DUMP_RESULT result;
};

TEST_F(DumpSteps, AReachableServerGivesFourLinesTheLastEmpty)
{
    LoopbackSocket server(SOCK_STREAM);
    // The type changes only the label in the first line. The server never accepts, but the kernel
    // completes the handshakes from the listen backlog of 4, so both connects succeed.
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        steps.DumpWrapTCPConnect("api.test", server.port, type, result, false);
        EXPECT_TRUE(result.success);
        EXPECT_EQ(Lines(result.description),
                  (std::vector<std::string>{std::string("正在解析") + (type == 0 ? "API" : "VPN") + "服务器域名：api.test",
                                            "正在检测服务器...", "成功连接服务器：127.0.0.1", ""}));
    }
}

TEST_F(DumpSteps, AnUnresolvableHostGivesExactlyThreeLines)
{
    // Text left from an earlier step must vanish: the two connect checks replace the description,
    // while the two conflict checks append to it.
    result.description = "earlier text";
    steps.DumpWrapTCPConnect("gone.test", 443, 1, result, true);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(Lines(result.description),
              (std::vector<std::string>{"正在解析VPN服务器域名：gone.test", "正在检测服务器...", "解析DNS失败"}));
    steps.DumpWrapUDPConnect("gone.test", 443, result, false);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(Lines(result.description)[0], "正在解析转发服务器域名gone.test");
}

TEST_F(DumpSteps, AClosedPortIsAFailedConnectAtOnce)
{
    // Binding and then closing yields a port number that nothing listens on, so the connect is
    // refused.
    LoopbackSocket closed(SOCK_STREAM);
    closed.Close();
    const auto start = std::chrono::steady_clock::now();
    steps.DumpWrapTCPConnect("api.test", closed.port, 0, result, false);
    // Well under the default 10 s limit, which shows that the failure came from the refusal and
    // not from the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(Lines(result.description).back(), "连接服务器失败：127.0.0.1");
    // Text that doesn't parse as an address gets 3, the same answer as a failed connect, before a
    // socket is made.
    EXPECT_EQ(DumpTCPConnect("not an address", 80), 3);
}

TEST_F(DumpSteps, TheUdpProbeComesUpWithTheP2PServerAndNotWithASilentPort)
{
    zv_test::P2PForwardServer server;
    std::string error;
    ASSERT_TRUE(server.Start("127.0.0.1", 0, "", &error)) << error;
    steps.DumpWrapUDPConnect("p2p.test", server.port(), result, false);
    EXPECT_TRUE(result.success) << result.description;
    EXPECT_EQ(Lines(result.description),
              (std::vector<std::string>{"正在解析转发服务器域名p2p.test", "正在检测服务器...", "成功连接服务器：127.0.0.1",
                                        ""}));
    server.Stop();

    // The port stays bound for the whole probe, so datagrams are taken in without any reply and
    // the probe has to use up its full wait.
    LoopbackSocket silent(SOCK_DGRAM);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DumpUDPConnect("127.0.0.1", silent.port), 3);
    const auto waited = std::chrono::steady_clock::now() - start;
    // 20 looks at 500 ms make 10 s. The lower bound leaves half a second of slack and the upper
    // one allows for a slow machine.
    EXPECT_GE(waited, std::chrono::milliseconds(9500));
    EXPECT_LT(waited, std::chrono::seconds(15));
}

TEST_F(DumpSteps, MemberLansAreComparedWithTheHostsNetworks)
{
    routes.sys.AddDevice("eth0", false);
    routes.sys.AddAddress("eth0", Ip("192.168.1.5"), 24);
    VPNGroupMember none, other, same;
    none.name = "dora";
    other.name = "erin", other.lan_ip = "10.9.3.4", other.lan_mask = "255.255.0.0";
    same.name = "bob", same.lan_ip = "192.168.1.77", same.lan_mask = "255.255.255.0";

    steps.DumpWrapMbrIPConflict({}, result, false);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.description, "正在检测当前VPN网络里的成员IP网络段\n网络成员IP无冲突\n\n");

    // The check appends to the description, so each round needs a fresh result for the exact
    // comparison to hold.
    result = DUMP_RESULT{};
    steps.DumpWrapMbrIPConflict({none, other}, result, false);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.description, "正在检测当前VPN网络里的成员IP网络段\n网络成员IP无冲突\n\n");

    result = DUMP_RESULT{};
    steps.DumpWrapMbrIPConflict({none, same, other}, result, false);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.description, "正在检测当前VPN网络里的成员IP网络段\n"
                                  "bob 192.168.1.0/255.255.255.0 与本地网络 192.168.1.0/255.255.255.0 冲突\n\n");
}

TEST_F(DumpSteps, BypassTargetsAreComparedWithTheHostsNetworks)
{
    routes.sys.AddDevice("eth0", false);
    routes.sys.AddAddress("eth0", Ip("172.16.4.9"), 16);
    steps.DumpWrapBypassIPConflict({}, result, false);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.description, "旁路与本地IP不存在冲突\n");

    BYPASS_ROUTE inside(Ip("172.16.200.0"), Ip("255.255.255.0"), Ip("10.26.0.3"));
    BYPASS_ROUTE apart(Ip("192.168.50.0"), Ip("255.255.255.0"), Ip("10.26.0.3"));
    result = DUMP_RESULT{};
    steps.DumpWrapBypassIPConflict({apart}, result, false);
    EXPECT_TRUE(result.success);
    result = DUMP_RESULT{};
    // The clear route comes first, which shows that the check goes on to later routes.
    steps.DumpWrapBypassIPConflict({apart, inside}, result, false);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.description, "旁路 172.16.200.0/255.255.255.0 与本地网络 172.16.0.0/255.255.0.0 冲突\n");
}

TEST(DumpIPConflict, TextsThatAreNoNetworkConflictWithNothing)
{
    zv::platform::ScopedFakeRoutes routes;
    routes.sys.AddDevice("eth0", false);
    routes.sys.AddAddress("eth0", Ip("192.168.1.5"), 24);
    struct Case {
        const char* ip;
        const char* mask;
        int answer;
    };
    const Case cases[] = {
        {"192.168.1.9", "255.255.255.0", 1}, {"192.168.0.0", "255.255.0.0", 1}, {"192.168.1.9", "255.0.255.0", 0},
        {"192.168.1.9", "", 0},              {"lan", "255.255.255.0", 0},       {"192.168.2.1", "255.255.255.0", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(DumpIPConflict(c.ip, c.mask), c.answer) << c.ip << " " << c.mask;
}

}  // namespace
