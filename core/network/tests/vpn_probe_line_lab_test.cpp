// The line prober on the system's sockets in the NAT lab: real echoes to
// hosts at different distances from hostA.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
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
    o.shapes["hostA-natA"] = LinkShape{10, 0, 0};
    o.shapes["natA-pub"] = LinkShape{10, 0, 0};
    o.shapes["natB-pub"] = LinkShape{20, 0, 0};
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

// Without the netem qdisc the delays come from a userspace forwarder in
// hostA: echoes to the three pub servers leave 20, 40 and 80 ms late.
TEST(ProbeLineInTheLab, TheFastestOfThreeDelayedLinesWins)
{
    LabOptions o;
    const std::string skip = SkipReason(o);
    if (!skip.empty()) GTEST_SKIP() << skip;
    if (HaveNetem()) GTEST_SKIP() << "with netem the delayed-servers case above covers this";
    if (access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "needs /dev/net/tun for the delaying forwarder";
    Lab lab(o);
    std::string error;
    ASSERT_TRUE(lab.Up(&error)) << error;
    const std::string log = lab.run_dir() + "/delay.log";
    std::vector<std::string> argv{ZV_DELAY_TUN_BIN, "--dev", "zvdly0", "--mark", "0x33", "--table", "133",
                                  "--src", lab.Address("hostA")};
    const int delays[] = {40, 20, 80};
    for (int i = 0; i < 3; ++i)
        argv.insert(argv.end(), {"--delay", std::string(kPubServers[i + 1]) + "=" + std::to_string(delays[i])});
    SpawnOptions so;
    so.log = log;
    ASSERT_GT(lab.Spawn("hostA", argv, so), 0);
    bool ready = false;
    for (int i = 0; i < 50 && !ready; ++i) {
        std::ifstream f(log);
        std::stringstream ss;
        ss << f.rdbuf();
        ready = ss.str().find("delay tun zvdly0 ready") != std::string::npos;
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(ready) << "the delaying forwarder did not start";
    std::vector<std::string> lines;
    for (int i = 0; i < 3; ++i) lines.push_back(std::string(kPubServers[i + 1]) + ":7000");
    EXPECT_EQ(ProbeFromHostA(lab, lines), lines[1]);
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
