// The fakes are called from the core's threads while the test sets results
// and reads the log.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "testing/fakes/fake_services.h"

namespace {

// Four threads make 500 rounds of calls each while this thread changes results and reads the logs.
// What the calls return meanwhile depends on timing, so it is not checked; a lost log entry would
// show in the totals.
TEST(FakeServicesConcurrency, ManyThreadsCallWhileTheTestChangesResultsAndReadsTheLog)
{
    zv_test::FakeP2PManager p2p;
    zv_test::FakeP2PInfoSink sink;
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                p2p.SendP2P(t, "ab", 2);
                (void)p2p.IsLoginUDP();
                sink.PushP2PInfo(std::make_shared<VpnP2PInfo>());
                sink.SetP2PConnect(t, true, false, 3, 0);
            }
        });
    for (int i = 0; i < 200; ++i) {
        // Both settings keep changing during the run: send_result alternates between 0 and 1,
        // login_udp is true on each third round.
        p2p.send_result.set(i % 2);
        p2p.login_udp.set(i % 3 == 0);
        (void)p2p.calls.Count("SendP2P");
        (void)sink.P2PInfos().size();
    }
    // The exact counts below, 4 * 500 = 2000, hold only once the writers have ended.
    for (auto& t : ts) t.join();
    EXPECT_EQ(p2p.calls.Count("SendP2P"), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(sink.P2PInfos().size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(sink.calls.Count("SetP2PConnect"), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
