/*
 * Checks the event loop's queueing, timers and shutdown from a second thread, the test's own.
 * Tests post lambdas that record into locals, then poll until the loop has run them. Where the
 * outcome depends on work being queued while the loop is busy, a gate parks the loop thread first.
 * Locals declared after the loop die before it stops, so a test has to see its posted functions
 * finish before it returns.
 */
#include "minivpn/p2p/event_loop_thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using p2p::event_loop;

namespace {

// Polls about once a millisecond, counting sleeps rather than reading a clock, and checks once
// more after the last sleep.
template <class F>
bool WaitFor(F done, int limit_ms = 5000)
{
    for (int waited = 0; waited < limit_ms; ++waited) {
        if (done()) return true;
        usleep(1000);
    }
    return done();
}

// A running loop for the length of a test.
class CountingLoop {
public:
    CountingLoop() { loop.run(); }
    ~CountingLoop() { loop.stop(); }
    event_loop loop;
};

// Holds the loop thread inside a function until released, so a test can
// queue work while the loop is busy.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, open = false;
    // Waiting gives up the mutex, so the other thread can get in to release. The predicate also
    // covers a release that came first, and the five-second cap keeps a failed test from hanging
    // the loop.
    void hold()
    {
        std::unique_lock<std::mutex> l(mu);
        entered = true;
        cv.notify_all();
        cv.wait_for(l, std::chrono::seconds(5), [&] { return open; });
    }
    // Until this returns, the loop may not have taken the holding function yet, and functions
    // queued now could share its pass.
    void wait_entered()
    {
        std::unique_lock<std::mutex> l(mu);
        cv.wait_for(l, std::chrono::seconds(5), [&] { return entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> l(mu);
        open = true;
        cv.notify_all();
    }
};

}  // namespace

TEST(EventLoop, RunsOnItsNamedThreadAndReportsRunning)
{
    CountingLoop l;
    EXPECT_EQ(l.loop.status_value(), event_loop::kRunning);
    EXPECT_EQ(l.loop.core()->name(), "p2p_event_loop");
    std::atomic<bool> on_loop{false};
    l.loop.queue_in_loop([&] { on_loop = l.loop.is_in_loop_thread(); });
    ASSERT_TRUE(WaitFor([&] { return on_loop.load(); }));
    EXPECT_FALSE(l.loop.is_in_loop_thread());
}

TEST(EventLoop, ThreePostsBeforeTheWakeUpRunInOnePassInOrder)
{
    CountingLoop l;
    Gate gate;
    l.loop.queue_in_loop([&] { gate.hold(); });
    gate.wait_entered();
    std::vector<int> order;
    std::atomic<int> passes_seen{0};
    const uint64_t wakeups_before = l.loop.wakeups();
    const int running = l.loop.pending_count();  // the held function itself
    // While the loop is held, three functions are queued: the first of them
    // posts the only wake-up, the other two find the notified flag set.
    for (int i = 1; i <= 3; ++i) {
        l.loop.queue_in_loop([&, i] {
            order.push_back(i);
            // All three are taken in the same swap, so the count still
            // holds the ones not yet run.
            if (i == 1) passes_seen = l.loop.pending_count();
        });
    }
    // A function counts until it has run: with the held one that makes 1 + 3 = 4 here. When the
    // first of the three runs, the held one is gone and the count is 3.
    EXPECT_EQ(l.loop.pending_count(), running + 3);
    EXPECT_EQ(l.loop.wakeups(), wakeups_before + 1);
    gate.release();
    ASSERT_TRUE(WaitFor([&] { return l.loop.pending_count() == 0; }));
    // The vector has no lock, so it is read after the count reaches zero, when no function is left
    // to append.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(passes_seen.load(), 3);
}

TEST(EventLoop, FunctionQueuedFromTheLoopRunsInTheNextPass)
{
    CountingLoop l;
    std::vector<std::string> order;
    std::atomic<bool> done{false};
    // The outer function waits until "second" is queued behind it, so the
    // loop cannot run it before this thread has queued both.
    std::atomic<bool> both_queued{false};
    l.loop.queue_in_loop([&] {
        for (int i = 0; i < 5000 && !both_queued.load(); ++i) usleep(1000);
        l.loop.queue_in_loop([&] {
            order.push_back("inner");
            done = true;
        });
        order.push_back("outer-end");
    });
    l.loop.queue_in_loop([&] { order.push_back("second"); });
    both_queued = true;
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    // Both timings give this order. If the loop wakes early, the passes are {outer} and {second,
    // inner}; if it wakes late, they are {outer, second} and {inner}.
    EXPECT_EQ(order, (std::vector<std::string>{"outer-end", "second", "inner"}));
}

TEST(EventLoop, RunInLoopIsImmediateOnTheLoopAndQueuedElsewhere)
{
    CountingLoop l;
    std::vector<std::string> order;
    std::atomic<bool> done{false};
    l.loop.queue_in_loop([&] {
        // Were this queued instead of run in place, "at-once" would land behind "after".
        l.loop.run_in_loop([&] { order.push_back("at-once"); });
        order.push_back("after");
        done = true;
    });
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    EXPECT_EQ(order, (std::vector<std::string>{"at-once", "after"}));

    Gate gate;
    l.loop.queue_in_loop([&] { gate.hold(); });
    gate.wait_entered();
    std::atomic<bool> ran{false};
    l.loop.run_in_loop([&] { ran = true; });
    // The gate still blocks the loop thread, so this check cannot race with the function.
    EXPECT_FALSE(ran.load());  // returned before it ran
    gate.release();
    EXPECT_TRUE(WaitFor([&] { return ran.load(); }));
}

struct TimerCase {
    int delay_ms;
    bool fires;
};

class EventLoopTimer : public ::testing::TestWithParam<TimerCase> {};

TEST_P(EventLoopTimer, FiresOnlyWithADelayOfOneMillisecondOrMore)
{
    CountingLoop l;
    std::atomic<int> fired{0};
    l.loop.run_after(GetParam().delay_ms, [&] { ++fired; });  // handle dropped at once
    if (GetParam().fires) {
        // Waiting for the first shot keeps a slow machine from failing the test; the sleep further
        // down would then show a second one.
        EXPECT_TRUE(WaitFor([&] { return fired.load() == 1; }));
    } else {
        usleep(50000);
    }
    usleep(20000);
    EXPECT_EQ(fired.load(), GetParam().fires ? 1 : 0);
}

// One millisecond is the smallest delay that fires, and zero lies just below it.
INSTANTIATE_TEST_SUITE_P(Delays, EventLoopTimer,
                         ::testing::Values(TimerCase{1, true}, TimerCase{20, true}, TimerCase{0, false}));

TEST(EventLoop, CancelledTimerNeverFiresAndRunsItsCancelCallbackOnceOnTheLoop)
{
    CountingLoop l;
    std::atomic<int> fired{0}, cancelled{0};
    std::atomic<bool> cancel_on_loop{false};
    auto t = l.loop.run_after(200, [&] { ++fired; });
    t->set_cancel_callback([&] {
        ++cancelled;
        cancel_on_loop = l.loop.is_in_loop_thread();
    });
    // Called off the loop thread and twice, yet the callback must run once and on the loop.
    t->cancel();
    t->cancel();
    ASSERT_TRUE(WaitFor([&] { return cancelled.load() == 1; }));
    // Sleeps past the 200 ms due time, so a timer that survived the cancel would have fired by
    // now.
    usleep(300000);
    EXPECT_EQ(fired.load(), 0);
    EXPECT_EQ(cancelled.load(), 1);
    EXPECT_TRUE(cancel_on_loop.load());
}

TEST(EventLoop, RepeatingTimerFiresUntilCancelled)
{
    CountingLoop l;
    std::atomic<int> fired{0};
    auto t = l.loop.run_every(2, [&] { ++fired; });
    ASSERT_TRUE(WaitFor([&] { return fired.load() >= 3; }));
    t->cancel();
    // A tick may be under way when the cancel is issued, so the count is taken after a pause. The
    // next 30 ms would hold about fifteen periods of 2 ms.
    usleep(20000);
    const int after = fired.load();
    usleep(30000);
    EXPECT_EQ(fired.load(), after);
}

TEST(EventLoop, StopRunsWhatWasQueuedAndEndsTheThread)
{
    std::atomic<int> ran{0};
    {
        event_loop loop;
        loop.run();
        Gate gate;
        loop.queue_in_loop([&] { gate.hold(); });
        gate.wait_entered();
        for (int i = 0; i < 5; ++i) loop.queue_in_loop([&] { ++ran; });
        // stop() keeps this thread busy until the loop ends, so another thread has to open the
        // gate. The delay lets stop() begin while the five functions are still waiting.
        std::thread releaser([&] {
            usleep(20000);
            gate.release();
        });
        loop.stop();
        releaser.join();
        EXPECT_EQ(ran.load(), 5);
        // The status stays at kStopping even after the thread has ended.
        EXPECT_EQ(loop.status_value(), event_loop::kStopping);
        EXPECT_FALSE(loop.core()->started());
        // Once stopped nothing runs at once any more.
        bool at_once = false;
        loop.run_in_loop([&] { at_once = true; });
        EXPECT_FALSE(at_once);
    }
    // Destroying the stopped loop must not run the functions a second time.
    EXPECT_EQ(ran.load(), 5);
}

TEST(EventLoop, EmptyFunctionsAreNotQueued)
{
    CountingLoop l;
    l.loop.queue_in_loop(nullptr);
    l.loop.run_in_loop(nullptr);
    EXPECT_EQ(l.loop.pending_count(), 0);
}
