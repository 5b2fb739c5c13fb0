// A manual clock stepping reactors while other threads arm timers, post work
// across reactors and stop reactors.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/manual_clock.h"
#include "base/task.h"
#include "netlibs/reactor/reactor.h"

namespace {

// Runs reactors on a shared manual clock while other threads arm timers, post or stop a reactor,
// and checks that no work is lost, late or stuck. Bound sets the clock before it starts one
// worker, and stops the reactor when it goes out of scope. The tests declare the clock ahead of
// their Bound objects, so it outlives the reactors that use it.
struct Bound {
    explicit Bound(ManualClock& clock, const char* name)
    {
        reactor.SetName(name);
        reactor.SetClock(&clock);
        ok = reactor.Run(1);
    }
    ~Bound() { reactor.Stop(); }
    CReactor reactor;
    // Fatal gtest assertions cannot be used in a constructor, so the result of Run is kept for the
    // test body to check.
    bool ok = false;
};

TEST(ManualClockConcurrency, TimersArmedFromManyThreadsWhileTheClockStepsFireAtTheirDeadline)
{
    ManualClock clock;
    Bound a(clock, "a"), b(clock, "b");
    ASSERT_TRUE(a.ok && b.ok);
    struct Record {
        uint64_t earliest = 0, latest = 0;  // the deadline lies between
        std::atomic<uint64_t> fired_at{0};
    };
    constexpr int kThreads = 4, kEach = 100;
    std::vector<Record> records(kThreads * kEach);
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                Record& r = records[t * kEach + i];
                // Between 1 and 50, never 0, so each of these is a real timer and not an immediate
                // post.
                uint64_t delay = 1 + (t * 7 + i * 13) % 50;
                CReactor& on = (i % 2) ? a.reactor : b.reactor;
                // The clock may step during SetTimer, so it is read on both sides: ticks 120 and
                // 122 with a delay of 10 allow a deadline from 130 to 132.
                r.earliest = clock.TickMs() + delay;
                on.SetTimer(MakeTask([&r, &clock] { r.fired_at = clock.TickMs(); }), delay, true);
                r.latest = clock.TickMs() + delay;
            }
        });
    for (int step = 0; step < 300; ++step) EXPECT_TRUE(clock.Advance(1));
    // The join also makes the producers' plain writes to earliest and latest visible here.
    for (auto& p : producers) p.join();
    // Covers timers armed after the last step, as 100 exceeds the longest delay of 50.
    EXPECT_TRUE(clock.Advance(100));
    for (size_t i = 0; i < records.size(); ++i) {
        uint64_t at = records[i].fired_at.load();
        // Zero can stand for "not fired" because a delay of at least 1 puts every firing at tick 1
        // or later.
        ASSERT_NE(at, 0u) << "timer " << i << " never fired";
        EXPECT_GE(at, records[i].earliest) << "timer " << i;
        EXPECT_LE(at, records[i].latest) << "timer " << i;
    }
}

TEST(ManualClockConcurrency, WorkBouncingBetweenTwoReactorsAllRunsWithinOneAdvance)
{
    ManualClock clock;
    Bound a(clock, "a"), b(clock, "b");
    ASSERT_TRUE(a.ok && b.ok);
    constexpr int kHops = 40;
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> hops{0};
        std::atomic<int> wrong_thread{0};
        std::function<void(int)> hop = [&](int n) {
            // Even hops belong to b and odd ones to a, which is why hop 0 is armed on b below.
            CReactor& here = (n % 2) ? a.reactor : b.reactor;
            CReactor& next = (n % 2) ? b.reactor : a.reactor;
            if (!here.IsInWorkerThread()) wrong_thread.fetch_add(1);
            hops.fetch_add(1);
            if (n + 1 < kHops) next.SetTimer(MakeTask([&hop, n] { hop(n + 1); }), 0, true);
        };
        ASSERT_TRUE(b.reactor.SetTimer(MakeTask([&hop] { hop(0); }), 5, true));
        // Only the first hop needs time to pass; the other 39 are posts without delay and must
        // finish within this same call.
        ASSERT_TRUE(clock.Advance(5));
        ASSERT_EQ(hops.load(), kHops) << "round " << round;
        EXPECT_EQ(wrong_thread.load(), 0);
    }
}

TEST(ManualClockConcurrency, ReactorStoppedByAnotherThreadDuringAdvanceNeverHangsIt)
{
    ManualClock clock;
    for (int round = 0; round < 10; ++round) {
        auto bound = std::make_unique<Bound>(clock, "stopping");
        ASSERT_TRUE(bound->ok);
        std::atomic<int> runs{0};
        ASSERT_TRUE(bound->reactor.SetTimer(MakeTask([&] {
                                                runs.fetch_add(1);
                                                std::this_thread::sleep_for(std::chrono::microseconds(200));
                                            }),
                                            1, false));
        std::thread stopper([&] {
            while (runs.load() < 5 + round) std::this_thread::yield();
            bound->reactor.Stop();
        });
        for (int step = 0; step < 200; ++step) clock.Advance(1);  // true or false, but it returns
        stopper.join();
        EXPECT_EQ(clock.BoundTimerStores(), 0u);
        // The destructor calls Stop again on a reactor that is already stopped.
        bound.reset();
    }
}

TEST(ManualClockConcurrency, PostsFromOtherThreadsDuringAdvancesAllRun)
{
    ManualClock clock;
    Bound a(clock, "a");
    ASSERT_TRUE(a.ok);
    std::atomic<int> runs{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < 300; ++i) a.reactor.SetTimer(MakeTask([&] { runs.fetch_add(1); }), 0, true);
        });
    for (int step = 0; step < 100; ++step) EXPECT_TRUE(clock.Advance(1));
    for (auto& p : posters) p.join();
    // Posts made after the last step need no further tick, so settling is enough to run them.
    EXPECT_TRUE(clock.Settle());
    EXPECT_EQ(runs.load(), 1200);
}

}  // namespace
