// The queues under threads: many posting threads, one serial queue, a Qt
// pool; each poster's order is kept and no two tasks of a queue overlap.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/dispatch_group.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/runtime/semaphore.h"
#include "app/foundation/runtime/timer.h"

namespace {

// Puts queues, timers, notifications and groups under real threads and looks for lost, overlapping
// or reordered work. Three tests install a QtRuntime with four pool threads; the notification test
// uses the manual runtime and drains it on the test's own thread. Tasks count faults instead of
// asserting, and the test reads the counts once a join, Sync or wait has shown the work is done.
// The scoped runtime is declared first in each test, so it outlives the queues and timers made
// after it.
TEST(RuntimeThreads, SerialQueueKeepsEachPostersOrderWithoutOverlap)
{
    ScopedRuntime rt(std::make_shared<QtRuntime>(4));
    SerialQueue q("test.mt.serial");
    constexpr int kThreads = 8, kPerThread = 500;
    std::vector<int> last(kThreads, -1);  // touched only by q's tasks
    std::atomic<int> inside{0}, faults{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                q.Async([&, t, i] {
                    // fetch_add returns the count before adding, so anything but 0 means another
                    // task is inside. Starting last at -1 lets the first task, i = 0, pass the
                    // same order check.
                    if (inside.fetch_add(1) != 0 || last[t] != i - 1)
                        faults.fetch_add(1);
                    last[t] = i;
                    inside.fetch_sub(1);
                });
        });
    for (auto& p : posters)
        p.join();
    // After the joins all 4000 tasks are queued, so this empty Sync returns behind the last of
    // them and last can be read without a lock.
    q.Sync([] {});
    EXPECT_EQ(faults.load(), 0);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(last[t], kPerThread - 1);
}

TEST(RuntimeThreads, GlobalQueueRunsEveryTaskAndTimersStopOnInvalidate)
{
    ScopedRuntime rt(std::make_shared<QtRuntime>(4));
    std::atomic<int> ran{0};
    Semaphore all(0);
    for (int i = 0; i < 400; ++i)
        GlobalQueue(QualityOfService::kUtility).Async([&] {
            // Only the 400th task to get here sees 399, so Signal is called once, whichever task
            // that is.
            if (ran.fetch_add(1) == 399)
                all.Signal();
        });
    ASSERT_TRUE(all.Wait(10000));

    SerialQueue q("test.mt.timer");
    std::atomic<int> fired{0};
    auto timer = std::make_unique<Timer>(q, 5, true, [&] { fired.fetch_add(1); });
    timer->Start();
    // Polls for at least 2 seconds (400 sleeps of 5 ms) before giving up, so a slow machine does
    // not fail the test.
    for (int i = 0; i < 400 && fired.load() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(fired.load(), 3);
    // Invalidating on the timer's own queue means no firing is halfway through, so the count read
    // next is final. The 50 ms sleep then spans ten intervals.
    q.Sync([&] { timer->Invalidate(); });
    int at_stop = fired.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fired.load(), at_stop);
}

TEST(RuntimeThreads, NotificationsFromManyThreadsKeepEachThreadsOrder)
{
    ScopedManualRuntime rt;
    NotificationCenter center;
    constexpr int kThreads = 8, kPerThread = 200;
    std::vector<int> last(kThreads, -1);
    int faults = 0, total = 0;
    // The handler runs on the test's thread, inside RunUntil, so last, faults and total can be
    // plain values. The token must be held, as dropping it ends the observation.
    auto token = center.AddObserver("Tick", nullptr, [&](const Notification& n) {
        int t = n.userInfo["t"].asInt(), i = n.userInfo["i"].asInt();
        if (last[t] != i - 1)
            ++faults;
        last[t] = i;
        ++total;
    });
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                Json::Value v;
                v["t"] = t;
                v["i"] = i;
                center.Post("Tick", nullptr, v);
            }
        });
    for (auto& p : posters)
        p.join();
    EXPECT_TRUE(rt->RunUntil([&] { return total == kThreads * kPerThread; }));
    EXPECT_EQ(faults, 0);
}

TEST(RuntimeThreads, GroupNotifiesOnceAfterEveryLeaveFromManyThreads)
{
    ScopedRuntime rt(std::make_shared<QtRuntime>(4));
    constexpr int kRounds = 50, kWorkers = 16;
    SerialQueue q("test.mt.group");
    for (int round = 0; round < kRounds; ++round) {
        DispatchGroup group;
        std::atomic<int> finished{0}, early{0}, notified{0};
        Semaphore fired(0);
        // All the Enters come before Notify, because a group with nothing pending would notify at
        // once.
        for (int i = 0; i < kWorkers; ++i)
            group.Enter();
        group.Notify(q, [&] {
            if (finished.load() != kWorkers)
                early.fetch_add(1);
            notified.fetch_add(1);
            fired.Signal();
        });
        for (int i = 0; i < kWorkers; ++i)
            GlobalQueue().Async([&finished, group] {
                // Counted before Leave: the other way round, the last Leave could start the
                // notification while finished is still below 16.
                finished.fetch_add(1);
                group.Leave();
            });
        ASSERT_TRUE(fired.Wait(10000));
        EXPECT_TRUE(group.Wait(10000));
        // The semaphore is signalled from inside the notify task. This Sync waits until that task
        // has ended, so it no longer uses this round's locals, and a second notification already
        // queued would be counted.
        q.Sync([] {});
        EXPECT_EQ(early.load(), 0);
        EXPECT_EQ(notified.load(), 1);
    }
}

}  // namespace
