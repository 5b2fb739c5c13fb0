// Reactor timers on a manual clock: stepping the clock runs exactly the timers
// that fell due, on the reactor's worker, at their own deadlines.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/manual_clock.h"
#include "base/task.h"
#include "netlibs/reactor/reactor.h"

namespace {

// Drives a reactor from the test thread by stepping a manual clock, then compares what ran with
// the expected names, ticks and threads. Recorder tasks append a Firing under the fixture's mutex
// on the worker, and the test reads copies of that list after Advance or Settle returns. Deadlines
// are expressed relative to t0, the tick at which the fixture's clock starts. The later tests
// cover two reactors on one clock, restarting, endless work and the process-wide clock.
struct Firing {
    std::string name;
    uint64_t tick;
    bool on_worker;
};

class ManualClockReactor : public ::testing::Test {
protected:
    void SetUp() override
    {
        reactor.SetName("manual_reactor");
        // Must come before Run, which is where the reactor joins the clock, as the restart test
        // below shows.
        reactor.SetClock(&clock);
        ASSERT_TRUE(reactor.Run(1));
    }
    // The worker has to end here: m and fired are declared after the reactor, so they are
    // destroyed before it, and recorder tasks use both.
    void TearDown() override { reactor.Stop(); }

    // A task that records its name, the clock's tick and its thread when it runs.
    ITask* Recorder(const std::string& name, CReactor* on = nullptr)
    {
        // The thread check has to ask the reactor the task is armed on, so a test with a second
        // reactor passes it in.
        CReactor* r = on ? on : &reactor;
        return MakeTask([this, name, r] {
            std::lock_guard<std::mutex> lock(m);
            fired.push_back({name, clock.TickMs(), r->IsInWorkerThread()});
        });
    }
    std::vector<Firing> Fired()
    {
        // Returns a copy made under the lock, so the assertions do not walk the vector while the
        // worker appends to it.
        std::lock_guard<std::mutex> lock(m);
        return fired;
    }
    std::vector<std::string> FiredNames()
    {
        std::vector<std::string> names;
        for (const Firing& f : Fired()) names.push_back(f.name);
        return names;
    }

    ManualClock clock;
    const uint64_t t0 = ManualClock::kStartTick;
    CReactor reactor;
    std::mutex m;
    std::vector<Firing> fired;
};

TEST_F(ManualClockReactor, TimerFiresAtItsDeadlineAndNotOneMillisecondBefore)
{
    ASSERT_TRUE(reactor.SetTimer(Recorder("a"), 100, true));
    ASSERT_TRUE(clock.Advance(99));
    EXPECT_TRUE(Fired().empty());
    ASSERT_TRUE(clock.Advance(1));
    ASSERT_EQ(Fired().size(), 1u);
    EXPECT_EQ(Fired()[0].tick, t0 + 100);
    EXPECT_TRUE(Fired()[0].on_worker);
    ASSERT_TRUE(clock.Advance(1000));
    EXPECT_EQ(Fired().size(), 1u);  // one-shot
}

TEST_F(ManualClockReactor, OneLongAdvanceRunsEachTimerAtItsOwnDeadlineInOrder)
{
    struct Case {
        const char* name;
        uint64_t ms;
    };
    // Armed in this order; equal deadlines keep it.
    const std::vector<Case> cases = {{"c", 300}, {"a", 100}, {"b1", 200}, {"b2", 200}, {"d", 1000}, {"b3", 200}};
    for (const Case& c : cases) ASSERT_TRUE(reactor.SetTimer(Recorder(c.name), c.ms, true));
    // Stops one millisecond short of "d". The three timers at 200 come out as b1, b2, b3 although
    // b3 was armed last of all.
    ASSERT_TRUE(clock.Advance(999));
    EXPECT_EQ(FiredNames(), (std::vector<std::string>{"a", "b1", "b2", "b3", "c"}));
    ASSERT_TRUE(clock.Advance(1));
    auto f = Fired();
    ASSERT_EQ(f.size(), cases.size());
    // The tick seen by each task must be its own deadline: "c" has to see t0 + 300 even though
    // that step went on to 999.
    for (const Firing& x : f) {
        uint64_t want = 0;
        for (const Case& c : cases)
            if (x.name == c.name) want = t0 + c.ms;
        EXPECT_EQ(x.tick, want) << x.name;
        EXPECT_TRUE(x.on_worker) << x.name;
    }
    EXPECT_EQ(clock.TickMs(), t0 + 1000);
}

TEST_F(ManualClockReactor, RepeatingTimerReArmsAtItsFiringTimePlusItsInterval)
{
    // Holding a reference keeps the task valid for the KillTimer call further down.
    CRefObj<ITask> task(Recorder("r"));
    ASSERT_TRUE(reactor.SetTimer(task, 30, false));
    ASSERT_TRUE(clock.Advance(10));
    ASSERT_TRUE(clock.Advance(100));  // 30, 60, 90 fall inside this one step
    auto f = Fired();
    ASSERT_EQ(f.size(), 3u);
    for (size_t i = 0; i < f.size(); ++i) EXPECT_EQ(f[i].tick, t0 + 30 * (i + 1));
    // The next run would be at t0 + 120, inside the following step, so a timer that survived this
    // call would show up as a fourth firing.
    reactor.KillTimer(task);
    ASSERT_TRUE(clock.Advance(100));
    EXPECT_EQ(Fired().size(), 3u);
}

TEST_F(ManualClockReactor, TasksPostedByATimerTaskRunBeforeAdvanceReturns)
{
    std::atomic<int> chain{0};
    ASSERT_TRUE(reactor.SetTimer(MakeTask([&] {
                                     reactor.SetTimer(MakeTask([&] {
                                                          chain = 1;
                                                          reactor.SetTimer(MakeTask([&] { chain = 2; }), 0, true);
                                                      }),
                                                      0, true);
                                     // Armed while the clock stands at t0 + 50, so it is due at t0
                                     // + 60 and not 10 ms after the start of the test.
                                     reactor.SetTimer(Recorder("later"), 10, true);
                                 }),
                                 50, true));
    ASSERT_TRUE(clock.Advance(50));
    // Both nested posts have no delay, so they belong to tick 50 and must be done by now.
    EXPECT_EQ(chain.load(), 2);
    EXPECT_TRUE(Fired().empty());
    ASSERT_TRUE(clock.Advance(9));
    EXPECT_TRUE(Fired().empty());
    ASSERT_TRUE(clock.Advance(1));
    ASSERT_EQ(Fired().size(), 1u);
    EXPECT_EQ(Fired()[0].tick, t0 + 60);
}

TEST_F(ManualClockReactor, TimerArmedByATimerTaskInsideOneAdvanceFiresInTheSameAdvance)
{
    ASSERT_TRUE(reactor.SetTimer(MakeTask([&] { reactor.SetTimer(Recorder("second"), 25, true); }), 40, true));
    ASSERT_TRUE(clock.Advance(100));
    ASSERT_EQ(Fired().size(), 1u);
    // 40 for the first timer plus 25 for the one it arms; the step to 100 has to notice a deadline
    // that did not exist when it began.
    EXPECT_EQ(Fired()[0].tick, t0 + 65);
}

TEST_F(ManualClockReactor, KilledTimerNeverFires)
{
    CRefObj<ITask> task(Recorder("k"));
    ASSERT_TRUE(reactor.SetTimer(task, 20, true));
    // Same deadline, different task: the kill must remove one and leave the other.
    ASSERT_TRUE(reactor.SetTimer(Recorder("kept"), 20, true));
    reactor.KillTimer(task);
    ASSERT_TRUE(clock.Advance(20));
    EXPECT_EQ(FiredNames(), (std::vector<std::string>{"kept"}));
}

TEST_F(ManualClockReactor, PostsFromTheTestThreadRunOnSettle)
{
    ASSERT_TRUE(reactor.SetTimer(Recorder("p"), 0, true));
    ASSERT_TRUE(clock.Settle());
    ASSERT_EQ(Fired().size(), 1u);
    // Settling runs pending work without moving the tick.
    EXPECT_EQ(Fired()[0].tick, t0);
}

TEST_F(ManualClockReactor, TimersOfTwoReactorsOnOneClockRunInDeadlineOrderEachOnItsOwnWorker)
{
    CReactor other;
    other.SetName("other_reactor");
    other.SetClock(&clock);
    ASSERT_TRUE(other.Run(1));
    ASSERT_TRUE(reactor.SetTimer(Recorder("r30"), 30, true));
    ASSERT_TRUE(other.SetTimer(Recorder("o10", &other), 10, true));
    ASSERT_TRUE(other.SetTimer(Recorder("o40", &other), 40, true));
    // Armed last, yet expected second: the order follows the deadlines across both reactors, not
    // the arming order or the reactor.
    ASSERT_TRUE(reactor.SetTimer(Recorder("r20"), 20, true));
    EXPECT_EQ(clock.BoundTimerStores(), 2u);
    ASSERT_TRUE(clock.Advance(50));
    EXPECT_EQ(FiredNames(), (std::vector<std::string>{"o10", "r20", "r30", "o40"}));
    for (const Firing& f : Fired()) EXPECT_TRUE(f.on_worker) << f.name;
    other.Stop();
    EXPECT_EQ(clock.BoundTimerStores(), 1u);
}

TEST_F(ManualClockReactor, WallClockMovesWithTheTickAndCanBeSetAlone)
{
    const int64_t s0 = clock.UnixSeconds();
    EXPECT_EQ(s0, ManualClock::kStartUnixSeconds);
    // One millisecond short of a full second, so the wall clock must not have moved yet.
    ASSERT_TRUE(clock.Advance(999));
    EXPECT_EQ(clock.UnixSeconds(), s0);
    ASSERT_TRUE(clock.Advance(1));
    EXPECT_EQ(clock.UnixSeconds(), s0 + 1);
    // Setting the wall clock back an hour leaves the tick alone, and the tick is what timer
    // deadlines are measured in.
    clock.SetUnixSeconds(s0 - 3600);
    EXPECT_EQ(clock.UnixSeconds(), s0 - 3600);
    EXPECT_EQ(clock.TickMs(), t0 + 1000);
}

TEST_F(ManualClockReactor, StoppedReactorLeavesTheClockAndRestartsOnIt)
{
    ASSERT_TRUE(reactor.SetTimer(Recorder("dropped"), 10, true));
    reactor.Stop();
    EXPECT_EQ(clock.BoundTimerStores(), 0u);
    // Passes the deadline of "dropped" while the reactor is stopped. The tick still reaches t0 +
    // 20, so "after", armed with 10 ms after the restart, is due at t0 + 30.
    ASSERT_TRUE(clock.Advance(20));  // nothing bound: only the tick moves
    EXPECT_TRUE(Fired().empty());
    ASSERT_TRUE(reactor.Run(1));
    EXPECT_EQ(clock.BoundTimerStores(), 1u);
    ASSERT_TRUE(reactor.SetTimer(Recorder("after"), 10, true));
    ASSERT_TRUE(clock.Advance(10));
    ASSERT_EQ(FiredNames(), (std::vector<std::string>{"after"}));
    EXPECT_EQ(Fired()[0].tick, t0 + 30);
}

TEST_F(ManualClockReactor, WorkThatRepostsItselfForEverFailsTheAdvanceInsteadOfHangingIt)
{
    struct Forever : CUnknownTask2 {
        explicit Forever(CReactor* r) : r_(r) {}
        // Each run posts a new object with no delay, so there is more work at tick t0 + 5 however
        // much has been run.
        void Done() override { r_->SetTimer(new Forever(r_), 0, true); }
        CReactor* r_;
    };
    ASSERT_TRUE(reactor.SetTimer(new Forever(&reactor), 5, true));
    EXPECT_FALSE(clock.Advance(10));
    // Even when it reports failure, Advance leaves the clock at the requested tick.
    EXPECT_EQ(clock.TickMs(), t0 + 10);
}

TEST(ManualClockProcess, ReactorWithoutItsOwnClockBindsToTheProcessClockWhenItStarts)
{
    ManualClock clock(5000, 100);
    // Declared outside the scope below because the same reactor is started twice, each time under
    // a different process clock, and SetClock is not called on it.
    CReactor reactor;
    {
        CScopedProcessClock scope(clock);
        EXPECT_EQ(ClockTickMs(), 5000u);
        EXPECT_EQ(ClockUnixSeconds(), 100);
        ASSERT_TRUE(reactor.Run(1));
        EXPECT_EQ(&reactor.GetClock(), &clock);
        std::atomic<uint64_t> at{0};
        ASSERT_TRUE(reactor.SetTimer(MakeTask([&] { at = ClockTickMs(); }), 7, true));
        ASSERT_TRUE(clock.Advance(7));
        EXPECT_EQ(at.load(), 5007u);
        // Stopped while the manual clock is still the process clock; leaving the scope puts the
        // system clock back.
        reactor.Stop();
    }
    EXPECT_EQ(&GetProcessClock(), &GetSystemClock());
    ASSERT_TRUE(reactor.Run(1));
    // The second Run looks the process clock up afresh and does not keep the one from the first
    // start.
    EXPECT_EQ(&reactor.GetClock(), &GetSystemClock());
    EXPECT_EQ(clock.BoundTimerStores(), 0u);
    reactor.Stop();
}

}  // namespace
