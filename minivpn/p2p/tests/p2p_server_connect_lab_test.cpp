// Logins to the P2P forward server in the lab: the server in pub, a client
// behind each router mode sees the router's outside address as its public
// one, and the hop probe counts the extra router before a NAT.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "minivpn/p2p/tests/server_connect_fixture.h"
#include "netbase/thread.h"
#include "testing/netlab/netlab.h"
#include "testing/p2pserver/p2p_forward_server.h"
#include "vpn/vpn_public_func.h"

namespace zv_test::netlab {
namespace {

using p2ptest::ServerEvents;
using p2ptest::SessionClient;
using p2ptest::WaitFor;

struct LoginCase {
    const char* node;
    RouterMode mode;
    bool extra_router;
    int hops;  // -1: not checked
};

class ServerLoginInTheLab : public ::testing::TestWithParam<LoginCase> {
protected:
    // Made on this thread, so the thread manager's wrapper is this thread's.
    void SetUp() override { talk_base::ThreadManager::Instance(); }
    void TearDown() override
    {
        client.reset();
        if (lab) lab->KeepLogs(HasFailure());
        VpnIPHelper::SetProbeTargets("", "");
    }
    std::unique_ptr<Lab> lab;
    std::unique_ptr<SessionClient> client;
};

TEST_P(ServerLoginInTheLab, ClientLearnsItsRoutersOutsideAddress)
{
    const LoginCase c = GetParam();
    LabOptions o;
    o.nat_a = c.mode;
    o.nat_b = c.mode;
    o.extra_router_b = c.extra_router;
    const std::string skip = SkipReason(o);
    if (!skip.empty()) GTEST_SKIP() << skip;
    lab = std::make_unique<Lab>(o);
    std::string error;
    ASSERT_TRUE(lab->Up(&error)) << error;
    // The local address is found toward a pub server (the lab has no default route).
    VpnIPHelper::SetProbeTargets(kPubServers[0], kPubServers6[0]);

    P2PForwardServer server;
    bool started = false;
    lab->RunIn("pub", [&] { started = server.Start(kPubServers[0], 7000, "", &error); });
    ASSERT_TRUE(started) << error;

    ASSERT_TRUE(lab->RunIn(c.node, [&] {
        client = std::make_unique<SessionClient>(P2P_FAMILY_V4, "0.0.0.0", 11, "");
        // The system's raw socket: the probe crosses the lab's routers.
        client->conn->set_icmp_factory(zv::platform::MakeIcmpSocketLinux);
    }));
    ASSERT_EQ(client->conn->login(server.authority(), "abc"), P2P_OK);
    ASSERT_TRUE(WaitFor([&] { return client->events.count("login_ok") == 1; }, 15000));
    ServerEvents::Event e;
    ASSERT_TRUE(client->events.last("login_ok", e));
    EXPECT_EQ(e.text, lab->PublicAddress(c.node));
    if (c.mode == RouterMode::kRoute) {
        EXPECT_EQ(e.a, client->local_port());
    }
    const auto logins = server.logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].local_ip, lab->Address(c.node));
    if (c.hops >= 0) {
        EXPECT_TRUE(WaitFor([&] { return client->conn->hop_count() == c.hops; }, 8000))
            << "hop count " << static_cast<int>(client->conn->hop_count());
    }
    client.reset();
    server.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    NatLab, ServerLoginInTheLab,
    ::testing::Values(LoginCase{"hostA", RouterMode::kRoute, false, -1},
                      LoginCase{"hostA", RouterMode::kFullCone, false, -1},
                      LoginCase{"hostA", RouterMode::kAddressRestricted, false, -1},
                      LoginCase{"hostA", RouterMode::kPortRestricted, false, -1},
                      LoginCase{"hostA", RouterMode::kSymmetric, false, -1},
                      LoginCase{"hostB", RouterMode::kPortRestricted, true, 1}),
    [](const auto& info) {
        std::string n = std::string(info.param.node) + "_" + RouterModeName(info.param.mode) +
                        (info.param.extra_router ? "_extra_router" : "");
        for (char& ch : n)
            if (ch == '-') ch = '_';
        return n;
    });

}  // namespace
}  // namespace zv_test::netlab
