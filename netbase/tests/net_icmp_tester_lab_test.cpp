// Real echoes through the system's raw and ping sockets, from a lab host to
// a server address in pub.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "netbase/icmp/net_icmp_tester.h"
#include "testing/netlab/netlab.h"

namespace zv_test::netlab {
namespace {

// `name` becomes the test's suffix, so it must be unique and made of characters valid in a test
// name.
struct Backend {
    const char* name;
    std::unique_ptr<zv::platform::IIcmpSocket> (*make)();
};

// Each test gets a lab of its own; where the lab cannot run, the test is skipped with the reason
// given.
class EchoInTheLab : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        const std::string skip = SkipReason(LabOptions{});
        if (!skip.empty()) GTEST_SKIP() << skip;
        lab = std::make_unique<Lab>(LabOptions{});
        std::string error;
        ASSERT_TRUE(lab->Up(&error)) << error;
        // Ping sockets are for the groups of this range, per namespace.
        std::string out;
        // The range runs from 0 to 2^31 - 1. It is set for the raw form too, which does not depend
        // on it.
        ASSERT_EQ(lab->Exec("hostA", {"sysctl", "-w", "net.ipv4.ping_group_range=0 2147483647"}, &out), 0) << out;
    }
    void TearDown() override
    {
        // TearDown also runs after a skip in SetUp, when no lab was made.
        if (lab) lab->KeepLogs(HasFailure());
    }
    std::unique_ptr<Lab> lab;
};

TEST_P(EchoInTheLab, ServerAnswersEveryEcho)
{
    // Start values that no successful run leaves behind, so a body that stopped early cannot pass
    // for a success.
    int answer = -1, bad = -1;
    bool made = false;
    net_icmp_ping_test_report r, silent;
    // The body runs inside hostA's network and only stores results; the checks follow outside,
    // where an ASSERT can end the test itself.
    ASSERT_TRUE(lab->RunIn("hostA", [&] {
        net_icmp_tester t(GetParam().make);
        made = t.create();
        if (!made) return;
        // Three echoes of 100 bytes without a pause, 2000 ms to wait for each reply and 10000 ms
        // for the whole test.
        answer = t.ping_test(kPubServers[0], 3, 100, 0, 2000, 10000, &r);
        // No host has this address: every echo is lost.
        bad = t.ping_test("203.0.113.77", 2, 100, 0, 300, 10000, &silent);
    }));
    ASSERT_TRUE(made);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(r.sent, 3u);
    EXPECT_EQ(r.received, 3u);
    EXPECT_LT(r.rtt_max, 1000u);
    // Losing every echo is still a completed test, so the answer is 0 and only the counts show the
    // loss.
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(silent.sent, 2u);
    EXPECT_EQ(silent.received, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sockets, EchoInTheLab,
                         ::testing::Values(Backend{"Raw", zv::platform::MakeIcmpSocketLinux},
                                           Backend{"Ping", zv::platform::MakePingSocketLinux}),
                         [](const auto& info) { return std::string(info.param.name); });

// Pairs the IPv4 and the IPv6 factory of one socket form, so that a single case covers both
// families.
struct LoopbackCase {
    const char* name;
    std::unique_ptr<zv::platform::IIcmpSocket> (*make)();
    std::unique_ptr<zv::platform::IIcmpSocket> (*make6)();
};

class LoopbackEchoInTheLab : public ::testing::TestWithParam<LoopbackCase> {};

// The app's connectivity test runs on either family: both loopback
// addresses of a lab host answer through each socket form.
TEST_P(LoopbackEchoInTheLab, BothLoopbackAddressesAnswer)
{
    const std::string skip = SkipReason(LabOptions{});
    if (!skip.empty()) GTEST_SKIP() << skip;
    Lab lab{LabOptions{}};
    std::string error, out;
    ASSERT_TRUE(lab.Up(&error)) << error;
    ASSERT_EQ(lab.Exec("hostA", {"sysctl", "-w", "net.ipv4.ping_group_range=0 2147483647"}, &out), 0) << out;
    // Loopback starts out down in a new network namespace, and neither address would answer
    // without this.
    ASSERT_EQ(lab.Exec("hostA", {"ip", "link", "set", "lo", "up"}, &out), 0) << out;
    bool made4 = false, made6 = false;
    int answer4 = -1, answer6 = -1;
    net_icmp_ping_test_report r4, r6;
    ASSERT_TRUE(lab.RunIn("hostA", [&] {
        net_icmp_tester t4(GetParam().make);
        made4 = t4.create();
        if (made4) answer4 = t4.ping_test("127.0.0.1", 3, 32, 0, 2000, 10000, &r4);
        // The IPv4 factory is left empty, since only create6 is called and it uses the second one.
        net_icmp_tester t6({}, GetParam().make6);
        made6 = t6.create6();
        if (made6) answer6 = t6.ping_test("::1", 3, 32, 0, 2000, 10000, &r6);
    }));
    ASSERT_TRUE(made4);
    ASSERT_TRUE(made6);
    EXPECT_EQ(answer4, 0);
    EXPECT_EQ(r4.received, 3u);
    EXPECT_EQ(answer6, 0);
    EXPECT_EQ(r6.ip, "::1");
    EXPECT_EQ(r6.received, 3u);
    EXPECT_LT(r6.rtt_max, 1000u);
}

INSTANTIATE_TEST_SUITE_P(Sockets, LoopbackEchoInTheLab,
                         ::testing::Values(LoopbackCase{"Raw", zv::platform::MakeIcmpSocketLinux,
                                                        zv::platform::MakeIcmp6SocketLinux},
                                           LoopbackCase{"Ping", zv::platform::MakePingSocketLinux,
                                                        zv::platform::MakePing6SocketLinux}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EchoSocketInTheLab, WithoutThePingGroupRangeTheSystemSocketIsTheRawOne)
{
    const std::string skip = SkipReason(LabOptions{});
    if (!skip.empty()) GTEST_SKIP() << skip;
    Lab lab{LabOptions{}};
    std::string error;
    ASSERT_TRUE(lab.Up(&error)) << error;
    std::string out;
    // The lower bound is above the upper one, so the range is empty and no group may open a ping
    // socket.
    ASSERT_EQ(lab.Exec("hostC", {"sysctl", "-w", "net.ipv4.ping_group_range=1 0"}, &out), 0) << out;
    bool ping_opened = true;
    int answer = -1;
    net_icmp_ping_test_report r;
    ASSERT_TRUE(lab.RunIn("hostC", [&] {
        // Shows that the setting took effect; otherwise the echoes below could have gone through a
        // ping socket.
        ping_opened = zv::platform::MakePingSocketLinux()->Open();
        // Built without a factory, so the tester chooses the system socket itself. With the ping
        // form refused, the two replies have to come through the raw one.
        net_icmp_tester t;
        if (t.create()) answer = t.ping_test(kPubServers[1], 2, 56, 0, 2000, 10000, &r);
    }));
    EXPECT_FALSE(ping_opened);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(r.received, 2u);
}

}  // namespace
}  // namespace zv_test::netlab
