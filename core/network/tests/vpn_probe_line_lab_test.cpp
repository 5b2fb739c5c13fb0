// The line prober on the system's sockets in the NAT lab: real echoes to
// hosts at different distances from hostA.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/network/vpn_probe_line.h"
#include "testing/netlab/netlab.h"

namespace zv_test::netlab {
namespace {

// Runs one cycle from hostA and answers the line it picked.
std::string ProbeFromHostA(Lab& lab, const std::vector<std::string>& lines)
{
    std::mutex mu;
    std::condition_variable cv;
    std::string best;
    bool done = false;
    VpnProbeLine probe;
    probe.SetProbeDoneCallback([&](const std::string& line) {
        std::lock_guard<std::mutex> g(mu);
        best = line;
        done = true;
        cv.notify_all();
    });
    bool started = false;
    // The pool's threads are made here, inside hostA's namespace.
    EXPECT_TRUE(lab.RunIn("hostA", [&] { started = probe.Start(lines); }));
    EXPECT_TRUE(started);
    std::unique_lock<std::mutex> g(mu);
    EXPECT_TRUE(cv.wait_for(g, std::chrono::seconds(30), [&] { return done; }));
    g.unlock();
    probe.StopProbe();
    return best;
}

TEST(ProbeLineInTheLab, TheNearestOfThreeDelayedServersWins)
{
    LabOptions o;
    // Round trips from hostA: natA 20 ms, a pub server 40 ms, natB 80 ms.
    o.shapes["hostA-natA"] = LinkShape{.delay_ms = 10};
    o.shapes["natA-pub"] = LinkShape{.delay_ms = 10};
    o.shapes["natB-pub"] = LinkShape{.delay_ms = 20};
    const std::string skip = SkipReason(o);
    if (!skip.empty()) GTEST_SKIP() << skip;
    Lab lab(o);
    std::string error;
    ASSERT_TRUE(lab.Up(&error)) << error;
    const std::string nearest = Lab::Address(o, "natA") + ":7000";
    EXPECT_EQ(ProbeFromHostA(lab, {std::string(kNatBOutside) + ":7000", nearest, std::string(kPubServers[0]) + ":7000"}),
              nearest);
    lab.KeepLogs(::testing::Test::HasFailure());
}

TEST(ProbeLineInTheLab, AServerThatAnswersBeatsOneThatIsNotThere)
{
    const std::string skip = SkipReason(LabOptions{});
    if (!skip.empty()) GTEST_SKIP() << skip;
    Lab lab{LabOptions{}};
    std::string error;
    ASSERT_TRUE(lab.Up(&error)) << error;
    const std::string there = std::string(kPubServers[1]) + ":7000";
    EXPECT_EQ(ProbeFromHostA(lab, {there, "203.0.113.77:7000"}), there);
    lab.KeepLogs(::testing::Test::HasFailure());
}

}  // namespace
}  // namespace zv_test::netlab
