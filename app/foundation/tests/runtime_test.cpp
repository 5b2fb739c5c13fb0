// The queues, timers, semaphores and notifications, mostly on the manual
// runtime's virtual clock; the Qt-backed runtime for what only it does.
#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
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

// Pins down the order and timing rules of queues, timers, semaphores, notifications and groups.
// Most tests install a ScopedManualRuntime, post work, then run it on their own thread with
// RunUntilIdle or by moving the virtual clock with Advance, so plain vectors and ints can hold the
// results. Bounded waits are measured on the real clock even there. The last two tests install a
// QtRuntime, where serial queues run on pool threads and the main queue needs a running event
// loop.
TEST(ManualRuntime, NothingRunsUntilDrainedThenQueueOrder)
{
    ScopedManualRuntime rt;
    SerialQueue a("test.a"), b("test.b");
    std::vector<std::string> seen;
    a.Async([&] { seen.push_back("a1"); });
    b.Async([&] { seen.push_back("b1"); });
    MainQueue::Async([&] { seen.push_back("m1"); });
    a.Async([&] { seen.push_back("a2"); });
    GlobalQueue().Async([&] { seen.push_back("g1"); });
    EXPECT_TRUE(seen.empty());
    // The queues take turns in the order they first got work: a, b, main, global, then a again for
    // a2.
    rt->RunUntilIdle();
    // Each queue keeps its own order; queues take turns.
    EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b1", "m1", "g1", "a2"}));
}

TEST(ManualRuntime, CurrentQueueIsKnownInsideItsTasks)
{
    ScopedManualRuntime rt;
    SerialQueue q("test.current");
    // Each flag starts at the opposite of what is expected, so a task that never ran fails the
    // test too.
    bool in_q = false, main_in_q = true, main_outside = false;
    q.Async([&] {
        in_q = q.IsCurrent();
        main_in_q = MainQueue::IsCurrent();
    });
    MainQueue::Async([&] { main_outside = MainQueue::IsCurrent(); });
    rt->RunUntilIdle();
    EXPECT_TRUE(in_q);
    EXPECT_FALSE(main_in_q);
    EXPECT_TRUE(main_outside);
    EXPECT_FALSE(q.IsCurrent());
    EXPECT_EQ(q.Label(), "test.current");
}

TEST(ManualRuntime, DelayedWorkRunsAtItsVirtualTimeEqualTimesInOrder)
{
    ScopedManualRuntime rt;
    SerialQueue q("test.after");
    int64_t t0 = rt->NowMs();
    std::vector<std::pair<std::string, int64_t>> seen;
    auto note = [&](std::string what) { seen.emplace_back(std::move(what), rt->NowMs() - t0); };
    // The latest is posted first, and the two due at 100 go to different queues, so the final
    // order must come from the due time and, for equal times, from the order of posting.
    q.After(300, [&] { note("c300"); });
    q.After(100, [&] { note("a100"); });
    MainQueue::After(100, [&] { note("b100"); });
    q.After(0, [&] { note("now"); });
    // One millisecond short of 100, so only the zero-delay task has run; the next step of 1 brings
    // both tasks due at 100.
    rt->Advance(99);
    ASSERT_EQ(seen.size(), 1u);
    rt->Advance(1);
    ASSERT_EQ(seen.size(), 3u);
    // The clock goes from 100 to 1100, yet c300 must record 300: Advance stops at each due time on
    // the way instead of jumping to the end first.
    rt->Advance(1000);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, int64_t>>{{"now", 0}, {"a100", 100}, {"b100", 100}, {"c300", 300}}));
    EXPECT_EQ(rt->NowMs() - t0, 1100);
}

TEST(ManualRuntime, SyncRunsEarlierWorkOfTheQueueFirst)
{
    ScopedManualRuntime rt;
    SerialQueue q("test.sync");
    std::vector<int> seen;
    q.Async([&] { seen.push_back(1); });
    // Nothing has drained the runtime yet, so Sync itself has to run the waiting task 1 before its
    // own.
    q.Sync([&] { seen.push_back(2); });
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    // From another queue's task too.
    SerialQueue other("test.other");
    other.Async([&] { q.Sync([&] { seen.push_back(3); }); });
    rt->RunUntilIdle();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(RuntimeDeathTest, SyncOnItsOwnQueueAbortsWithItsName)
{
    // This style starts the test binary afresh for the child instead of carrying on from a fork,
    // which matters in a program whose other tests start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            ScopedManualRuntime rt;
            SerialQueue q("test.self");
            q.Async([&] { q.Sync([] {}); });
            rt->RunUntilIdle();
        },
        "Sync on queue \"test.self\" from its own task");
    // No task is running here, yet Sync still aborts: under the manual runtime the test's thread
    // counts as the main queue.
    EXPECT_DEATH(
        {
            ScopedManualRuntime rt;
            MainQueue::Sync([] {});
        },
        "com.apple.main-thread");
}

TEST(ManualRuntime, AWorkLoopIsCutOffRatherThanHangingTheTest)
{
    ScopedManualRuntime rt;
    SerialQueue q("test.loop");
    // A std::function captured by reference, since a lambda cannot name itself. Each run queues
    // the next, so the queue never becomes empty.
    std::function<void()> again = [&] { q.Async(again); };
    q.Async(again);
    // The argument caps the number of tasks and the result is how many ran, so getting the cap
    // back means the loop was cut off.
    EXPECT_EQ(rt->RunUntilIdle(1000), 1000u);
}

TEST(ManualRuntime, WallClockAndZoneAreTheTestsToSet)
{
    ScopedManualRuntime rt;
    rt->SetWallClockMs(1741046399000);  // 2025-03-03 23:59:59 UTC
    // Eight hours ahead, 23:59:59 on the 3rd becomes 07:59:59 on the 4th, so both the day and the
    // hour show that the offset was applied.
    rt->SetUtcOffsetSeconds(8 * 3600);
    std::tm tm{};
    rt->LocalTime(rt->WallClockMs() / 1000, tm);
    EXPECT_EQ(tm.tm_mday, 4);
    EXPECT_EQ(tm.tm_hour, 7);
    // Virtual time carries the wall clock along: 1741046399000 + 1500 = 1741046400500.
    rt->Advance(1500);
    EXPECT_EQ(rt->WallClockMs(), 1741046400500);
}

TEST(Timer, RepeatsAtFireTimePlusIntervalPausesAndWakes)
{
    ScopedManualRuntime rt;
    int64_t t0 = rt->NowMs();
    std::vector<int64_t> fired;
    // t0 is captured by reference, so setting it again just before Start makes the recorded times
    // count from there.
    Timer timer(MainQueue::Get(), 100, true, [&] { fired.push_back(rt->NowMs() - t0); });
    rt->Advance(1000);
    EXPECT_TRUE(fired.empty()) << "not armed before Start";
    t0 = rt->NowMs();
    timer.Start();
    rt->Advance(350);
    EXPECT_EQ(fired, (std::vector<int64_t>{100, 200, 300}));
    timer.Pause();  // fire date in the distant future
    EXPECT_TRUE(timer.IsPaused());
    rt->Advance(1000);
    EXPECT_EQ(fired.size(), 3u);
    // The clock stands at 350 + 1000 = 1350, and the timer fires there without an Advance. The
    // next firing is 100 after that, at 1450, not at 1400 as the old rhythm would have it.
    timer.Wake();  // fire date in the distant past
    rt->RunUntilIdle();
    ASSERT_EQ(fired.size(), 4u);
    EXPECT_EQ(fired.back(), 1350);
    rt->Advance(100);
    ASSERT_EQ(fired.size(), 5u);
    EXPECT_EQ(fired.back(), 1450);
    timer.Invalidate();
    rt->Advance(1000);
    EXPECT_EQ(fired.size(), 5u);
    EXPECT_FALSE(timer.IsValid());
}

TEST(Timer, OneShotFiresOnceOnItsQueueAndDestructionCancels)
{
    ScopedManualRuntime rt;
    SerialQueue q("test.timer");
    int fired = 0;
    bool on_q = false;
    Timer once(q, 50, false, [&] {
        ++fired;
        on_q = q.IsCurrent();
    });
    once.Start();
    rt->Advance(500);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(on_q);
    EXPECT_FALSE(once.IsValid());
    {
        // Armed but destroyed before its 50 ms are up; if the destructor left it armed, the
        // Advance below would raise fired above 1.
        Timer gone(q, 50, true, [&] { ++fired; });
        gone.Start();
    }
    rt->Advance(500);
    EXPECT_EQ(fired, 1);
}

TEST(Semaphore, WaitsAreBoundedAndRunTheManualRuntimesWork)
{
    ScopedManualRuntime rt;
    Semaphore s(0);
    auto t0 = std::chrono::steady_clock::now();
    // With no work to run and nobody to signal, the wait lasts its full 30 ms of real time, hence
    // steady_clock and not the virtual one.
    EXPECT_FALSE(s.Wait(30));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
    SerialQueue q("test.sem");
    // Only the waiting thread could run this task, so Wait has to drain the runtime itself or it
    // would time out.
    q.Async([&] { s.Signal(); });
    EXPECT_TRUE(s.Wait(1000));
    // Now the signal comes from a real thread while the runtime has nothing queued, so Wait must
    // also notice signals from outside.
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        s.Signal();
    });
    EXPECT_TRUE(s.Wait(5000));
    other.join();
}

TEST(NotificationCenter, MainQueuePostIsAtOnceOthersLaterInOrder)
{
    ScopedManualRuntime rt;
    NotificationCenter center;
    int sender_a = 0, sender_b = 0;
    std::vector<std::string> seen;
    auto any = center.AddObserver("Changed", nullptr, [&](const Notification& n) {
        seen.push_back(n.userInfo["v"].asString());
    });
    // A sender given at registration filters by address, while nullptr above accepts any sender.
    // The first post comes from sender_b, so it reaches only the first observer.
    auto only_a = center.AddObserver("Changed", &sender_a, [&](const Notification&) { seen.push_back("a-only"); });
    Json::Value info;
    info["v"] = "main";
    center.Post("Changed", &sender_b, info);
    EXPECT_EQ(seen, (std::vector<std::string>{"main"}));
    std::thread t([&] {
        for (int i = 0; i < 3; ++i) {
            Json::Value v;
            v["v"] = "t" + std::to_string(i);
            center.Post("Changed", &sender_a, v);
        }
    });
    // After the join all three posts have been made, yet seen still has one entry: posts from
    // another thread wait for the main queue to be drained.
    t.join();
    EXPECT_EQ(seen.size(), 1u);
    rt->RunUntilIdle();
    // Each post reaches both observers, in the order they registered, before the next post is
    // delivered.
    EXPECT_EQ(seen, (std::vector<std::string>{"main", "t0", "a-only", "t1", "a-only", "t2", "a-only"}));
    center.Post("Other");
    EXPECT_EQ(seen.size(), 7u);
}

TEST(NotificationCenter, DroppedOrRemovedTokensAreNotCalledEvenMidDelivery)
{
    ScopedManualRuntime rt;
    NotificationCenter center;
    int first = 0, second = 0;
    // Declared before the first observer because that handler captures it by reference; it is
    // filled in only after both lambdas exist.
    NotificationToken second_token;
    auto first_token = center.AddObserver("N", nullptr, [&](const Notification&) {
        ++first;
        second_token.reset();  // the handler drops another observer
    });
    second_token = center.AddObserver("N", nullptr, [&](const Notification&) { ++second; });
    // Both observers are registered when delivery starts, and the first removes the second before
    // its turn. Delivery must therefore check that an observer is still there right before calling
    // it.
    center.Post("N");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    center.RemoveObserver(first_token);
    center.Post("N");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(center.ObserverCount(), 0u);
}

TEST(DispatchGroup, NotifyWaitsForTheLastLeaveThenRunsOnItsQueueInOrder)
{
    ScopedManualRuntime rt;
    DispatchGroup group;
    SerialQueue work("test.group.work"), other("test.group.other");
    std::vector<std::string> seen;
    group.Enter();
    group.Enter();
    // The bool prints as 1 or 0, so "main:1" shows that the task ran on the queue it was given to.
    group.Notify(MainQueue::Get(), [&] { seen.push_back("main:" + std::to_string(MainQueue::IsCurrent())); });
    group.Notify(other, [&] { seen.push_back("other:" + std::to_string(other.IsCurrent())); });
    work.Async([&] {
        seen.push_back("first");
        group.Leave();
    });
    rt->RunUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"first"}));
    // Two Enters less one Leave: at 1 pending, neither notification may have been queued.
    EXPECT_EQ(group.Pending(), 1);
    work.After(30, [&] {
        seen.push_back("second");
        group.Leave();
    });
    rt->Advance(30);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "main:1", "other:1"}));
    EXPECT_EQ(group.Pending(), 0);
}

TEST(DispatchGroup, AnEmptyGroupNotifiesAtOnceAndCanBeUsedAgain)
{
    ScopedManualRuntime rt;
    DispatchGroup group;
    int fired = 0;
    group.Notify(MainQueue::Get(), [&] { ++fired; });
    EXPECT_EQ(fired, 0);  // queued, never run inside Notify
    rt->RunUntilIdle();
    EXPECT_EQ(fired, 1);

    // A second round fires only the second round's task, once.
    group.Enter();
    // Adding 10 tells the rounds apart: 1 + 10 = 11, whereas the first round's task firing again
    // would make 12.
    group.Notify(MainQueue::Get(), [&] { fired += 10; });
    group.Leave();
    rt->RunUntilIdle();
    EXPECT_EQ(fired, 11);
    group.Leave();  // unbalanced: ignored, nothing fires again
    rt->RunUntilIdle();
    EXPECT_EQ(fired, 11);
    EXPECT_EQ(group.Pending(), 0);
}

TEST(DispatchGroup, NestedWorkEntersBeforeTheOuterLeavesAndAsyncLeavesAfterItsTask)
{
    ScopedManualRuntime rt;
    DispatchGroup group;
    SerialQueue q("test.group.nested");
    std::vector<std::string> seen;
    group.Enter();
    q.Async([&] {
        seen.push_back("outer");
        // Async enters the group at once, so the count goes 1, 2, then 1 after the outer Leave,
        // and cannot touch 0 before the inner task ends. That task cannot start earlier either, as
        // q is still busy with the outer one.
        group.Async(q, [&] {
            seen.push_back("inner");
            // The exception must not skip the group's Leave, or "done" would never run.
            throw std::runtime_error("reported by the queue, still leaves");
        });
        group.Leave();
    });
    group.Notify(MainQueue::Get(), [&] { seen.push_back("done"); });
    rt->RunUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::string>{"outer", "inner", "done"}));
}

TEST(DispatchGroup, WaitRunsTheManualRuntimesWorkAndIsBounded)
{
    ScopedManualRuntime rt;
    DispatchGroup group;
    // A group with nothing pending succeeds even with no time to wait.
    EXPECT_TRUE(group.Wait(0));
    group.Enter();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(group.Wait(20));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
    SerialQueue q("test.group.wait");
    // The Leave is only queued, so Wait succeeds by running q's work on this thread.
    q.Async([&] { group.Leave(); });
    EXPECT_TRUE(group.Wait(1000));
}

TEST(QtRuntime, SerialQueueRunsOneTaskAtATimeOnThePoolAndAfterWaitsRealTime)
{
    ScopedRuntime rt(std::make_shared<QtRuntime>(4));
    SerialQueue q("test.qt.serial");
    std::atomic<int> inside{0}, overlaps{0};
    // A plain vector filled from pool threads; this relies on the queue running one task at a
    // time, which inside and overlaps check.
    std::vector<int> order;
    for (int i = 0; i < 200; ++i)
        q.Async([&, i] {
            if (inside.fetch_add(1) != 0)
                overlaps.fetch_add(1);
            order.push_back(i);
            inside.fetch_sub(1);
        });
    // Queued behind all 200 tasks, so order is complete and no longer being written when it is
    // read below.
    q.Sync([] {});
    EXPECT_EQ(overlaps.load(), 0);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);

    Semaphore done(0);
    auto t0 = std::chrono::steady_clock::now();
    q.After(50, [&] { done.Signal(); });
    ASSERT_TRUE(done.Wait(5000));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
}

TEST(QtRuntime, MainQueueIsTheEventLoopOfTheApplication)
{
    // QCoreApplication keeps a reference to argc and uses argv, so both must outlive app.
    int argc = 1;
    char name[] = "runtime_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // Made after app, so the runtime is torn down while the application object still exists.
    ScopedRuntime rt(std::make_shared<QtRuntime>(2));
    bool ran_on_main = false;
    SerialQueue q("test.qt.hop");
    // The hop from a pool thread only queues the inner task; it runs once exec below turns the
    // event loop.
    q.Async([&] {
        MainQueue::Async([&] {
            ran_on_main = MainQueue::IsCurrent();
            // Ends exec with code 0. Because it is called from inside the loop, it cannot come too
            // early, before exec has started.
            QCoreApplication::quit();
        });
    });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(ran_on_main);
}

}  // namespace
