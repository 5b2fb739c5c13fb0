/*
 * Drives the timer store, the blocking queue and the worker thread base directly, with no reactor
 * running. Timer cases pass the clock in as a plain number, so due times are exact and nothing
 * sleeps; named tasks show which item a pop handed out, and reference counts or a destructor flag
 * show when the store lets go. Queue cases stay on one thread and tell success, timeout and closed
 * apart by return code. Thread cases start a real worker and poll its state for a bounded time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/task.h"
#include "netlibs/reactor/basethread.h"
#include "netlibs/reactor/sem_queue.h"
#include "netlibs/reactor/task_timed_queue.h"

namespace {

// The flag behind the pointer must outlive the task, because the destructor writes to it.
struct Named : CUnknownTask2 {
    explicit Named(std::string n, bool* destroyed = nullptr) : name(std::move(n)), destroyed_(destroyed) {}
    ~Named() override
    {
        if (destroyed_) *destroyed_ = true;
    }
    std::string name;
    bool* destroyed_;
};

// Takes at most one due item; an empty result means nothing was due. The cast holds because these
// tests push only Named tasks. The local reference ends on return, so later reference counts show
// just the test's and the store's.
std::string PopName(task_timed_queue& q, uint64_t now)
{
    CRefObj<ITask> t;
    if (!q.Pop(t, now)) return "";
    return static_cast<Named*>(t.get())->name;
}

TEST(TimerStore, DueOrderThenArmingOrder)
{
    task_timed_queue q;
    CRefObj<Named> a(new Named("a")), b(new Named("b")), c(new Named("c")), d(new Named("d"));
    q.Push(c, 20, true, 1000);
    q.Push(a, 10, true, 1000);
    q.Push(b, 10, true, 1000);  // same due tick as a, armed later
    q.Push(d, 5, true, 1005);   // also due at 1010, armed last
    EXPECT_EQ(PopName(q, 1009), "");
    EXPECT_EQ(PopName(q, 1010), "a");
    EXPECT_EQ(PopName(q, 1010), "b");
    EXPECT_EQ(PopName(q, 1010), "d");
    EXPECT_EQ(PopName(q, 1010), "");
    // Due since 1020; a late pop still hands it out.
    EXPECT_EQ(PopName(q, 5000), "c");
    EXPECT_EQ(q.size(), 0u);
}

TEST(TimerStore, PostsAndTimersShareOneOrder)
{
    task_timed_queue q;
    CRefObj<Named> t(new Named("timer")), p1(new Named("post1")), p2(new Named("post2")), gone(new Named("gone"));
    q.Push(t, 10, true, 0);      // due 10, armed first
    q.Push(p1, 0, true, 5);      // due 5
    q.Push(gone, 0, true, 6);
    q.Push(p2, 0, true, 10);     // due 10, armed after the timer
    // Due at 6, it would otherwise come out between post1 and the timer.
    q.Erase(gone.get());
    // The result is a wait relative to the time passed in, here 5 - 0.
    EXPECT_EQ(q.NextPopTime(0), 5u);
    EXPECT_EQ(PopName(q, 4), "");
    EXPECT_EQ(PopName(q, 10), "post1");
    EXPECT_EQ(PopName(q, 10), "timer");
    EXPECT_EQ(PopName(q, 10), "post2");
    EXPECT_EQ(PopName(q, 10), "");
    EXPECT_EQ(gone->RefCount(), 1);
}

TEST(TimerStore, RepeatingIsRearmedAtPopTimePlusInterval)
{
    task_timed_queue q;
    CRefObj<Named> r(new Named("r"));
    q.Push(r, 100, false, 0);
    EXPECT_EQ(PopName(q, 130), "r");  // popped 30 ms late
    // The next run counts from the pop: 130 + 100 = 230. Counting from the missed due time would
    // give 200, and the pop at 229 would return the task.
    EXPECT_EQ(q.NextPopTime(130), 100u);
    EXPECT_EQ(PopName(q, 229), "");
    EXPECT_EQ(PopName(q, 230), "r");
    // A repeating item stays in the store after its pop, unlike a one-shot.
    EXPECT_EQ(q.size(), 1u);
}

TEST(TimerStore, RepeatingIntervalZeroIsTakenAsOneMillisecond)
{
    task_timed_queue q;
    CRefObj<Named> r(new Named("r"));
    q.Push(r, 0, false, 50);
    // Armed at 50 with an interval taken as 1, so first due at 51.
    EXPECT_EQ(PopName(q, 50), "");
    EXPECT_EQ(PopName(q, 51), "r");
    // Not due again within the same millisecond: a pass cannot spin on it.
    EXPECT_EQ(PopName(q, 51), "");
    EXPECT_EQ(PopName(q, 52), "r");
    // A one-shot zero delay stays immediate.
    q.Erase(r.get());
    // Were r still armed, due at 53, the pop at 60 would return it ahead of this task.
    CRefObj<Named> o(new Named("o"));
    q.Push(o, 0, true, 60);
    EXPECT_EQ(PopName(q, 60), "o");
}

TEST(TimerStore, NextPopTimeReportsNoneDueOrWait)
{
    task_timed_queue q;
    // An empty store has its own value, distinct from 0, which means due now.
    EXPECT_EQ(q.NextPopTime(0), task_timed_queue::kNone);
    CRefObj<Named> a(new Named("a"));
    q.Push(a, 40, true, 100);
    // Due at 140, so 30 remain; once overdue the wait stays 0 and does not go negative or wrap.
    EXPECT_EQ(q.NextPopTime(110), 30u);
    EXPECT_EQ(q.NextPopTime(140), 0u);
    EXPECT_EQ(q.NextPopTime(500), 0u);
}

TEST(TimerStore, EraseCancelsEveryItemAndReleasesTheTask)
{
    task_timed_queue q;
    bool destroyed = false;
    Named* raw = new Named("x", &destroyed);
    CRefObj<Named> keep(new Named("keep"));
    {
        // Both items share one task, and this reference ends with the block, leaving the store as
        // the sole owner.
        CRefObj<ITask> t(raw);
        q.Push(t, 10, true, 0);
        q.Push(t, 20, false, 0);
        q.Push(keep, 30, true, 0);
    }
    EXPECT_FALSE(destroyed);
    q.Erase(raw);
    // The task is released by the erase itself, not by the later pop that discards the cancelled
    // items. From here raw dangles and must not be used.
    EXPECT_TRUE(destroyed);
    // Cancelled items leave the heap when popped; the other timer still fires.
    EXPECT_EQ(PopName(q, 1000), "keep");
    EXPECT_EQ(q.size(), 0u);
    q.Erase(keep.get());  // no timers left: harmless
}

TEST(TimerStore, CleanDropsEveryTimer)
{
    task_timed_queue q;
    CRefObj<Named> a(new Named("a"));
    q.Push(a, 1, true, 0);
    q.Push(a, 1, false, 0);
    q.Clean();
    EXPECT_EQ(q.size(), 0u);
    // Both items held the same task; only the test's reference is left.
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(PopName(q, 100), "");
}

TEST(SemQueue, OpenPushPeekAndClose)
{
    sem_queue<int> q;
    EXPECT_FALSE(q.push(1));  // closed after construction
    EXPECT_TRUE(q.open());
    EXPECT_FALSE(q.open());
    q.push(2);
    // False puts the element at the front, giving 1, 2, 3.
    q.push(1, false);
    q.push(3);
    int v = 0;
    ASSERT_TRUE(q.peek(v));
    EXPECT_EQ(v, 1);
    // 0 means an element was taken, 1 that the time ran out, -1 that the queue is closed.
    EXPECT_EQ(q.pop_timedwait(v, 0), 0);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(q.size(), 1u);
    EXPECT_TRUE(q.close());
    EXPECT_FALSE(q.close());
    // Closing discards the 3 that was still queued.
    EXPECT_EQ(q.size(), 0u);
    EXPECT_FALSE(q.peek(v));
    EXPECT_EQ(q.pop_timedwait(v, 10), -1);
}

TEST(SemQueue, ALimitTurnsAwayTheNewestAndABatchTakesWhatFits)
{
    sem_queue<int> q;
    ASSERT_TRUE(q.open(3));
    EXPECT_TRUE(q.push(1));
    std::vector<int> batch = {2, 3, 4, 5};
    // Starts as true so that the check below proves push_batch writes it.
    bool closed = true;
    // With a limit of 3 and one element held, 2 and 3 fit while 4 and 5 are turned away.
    EXPECT_EQ(q.push_batch(batch, &closed), 2u);
    EXPECT_FALSE(closed);
    EXPECT_FALSE(q.push(6)) << "full";
    std::vector<int> out;
    EXPECT_EQ(q.pop_batch(out, 2, 0), 0);
    EXPECT_EQ(out, (std::vector<int>{1, 2}));
    // A batch returns what is there without waiting for 64, and appends to the vector without
    // clearing it.
    EXPECT_EQ(q.pop_batch(out, 64, 0), 0);
    EXPECT_EQ(out, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(q.pop_batch(out, 64, 0), 1) << "empty: the time ran out";
    q.close();
    EXPECT_EQ(q.push_batch(batch, &closed), 0u);
    EXPECT_TRUE(closed);
    // On a closed queue even an endless wait returns at once; otherwise the test would hang here.
    EXPECT_EQ(q.pop_batch(out, 64, sem_queue<int>::kInfinite), -1);
    ASSERT_TRUE(q.open());
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(q.push(i)) << "reopened without a limit";
}

TEST(SemQueue, KeepsItsOrderAcrossTheRingsWrapAndGrowth)
{
    // A model deque beside the queue: pushes at both ends and takes from the
    // front, so the ring's head wraps before and while it grows, then a
    // remove_if over a wrapped ring; shared pointers show what is released.
    sem_queue<std::shared_ptr<int>> q;
    ASSERT_TRUE(q.open());
    std::deque<int> model;
    int next = 0;
    std::vector<std::shared_ptr<int>> out;
    for (int round = 0; round < 40; ++round) {
        // Each round adds round + 3 elements and takes round / 2 + 1, so the backlog grows: 3 in
        // and 1 out at first, 42 in and 20 out at the end, with 480 left of 900.
        for (int i = 0; i < round + 3; ++i) {
            // Picks 3, 10, 17 and so on for the front.
            const bool front = (next % 7) == 3;
            ASSERT_TRUE(q.push(std::make_shared<int>(next), !front));
            if (front)
                model.push_front(next);
            else
                model.push_back(next);
            ++next;
        }
        // Batches append, so leftovers from the last round would be compared with the wrong model
        // entries.
        out.clear();
        ASSERT_EQ(q.pop_batch(out, static_cast<size_t>(round / 2 + 1), 0), 0);
        for (const auto& p : out) {
            ASSERT_EQ(*p, model.front());
            model.pop_front();
        }
    }
    ASSERT_EQ(q.size(), model.size());
    std::weak_ptr<int> gone;
    // Remembers the last odd element through a weak pointer, which does not keep it alive and so
    // can show its release.
    auto odd = [&](const std::shared_ptr<int>& p) {
        if (*p % 2 == 0) return false;
        gone = p;
        return true;
    };
    const size_t odds = static_cast<size_t>(std::count_if(model.begin(), model.end(), [](int v) { return v % 2; }));
    EXPECT_EQ(q.remove_if(odd), odds);
    EXPECT_TRUE(gone.expired()) << "what remove_if takes out is released";
    model.erase(std::remove_if(model.begin(), model.end(), [](int v) { return v % 2; }), model.end());
    out.clear();
    ASSERT_EQ(q.pop_batch(out, 100000, 0), 0);
    ASSERT_EQ(out.size(), model.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(*out[i], model[i]);
    out.clear();
    // The element is moved into the queue, then into the vector. Clearing the vector drops the
    // last owner, so the pointer expires only if the pop also emptied the ring's slot.
    std::weak_ptr<int> left;
    {
        auto p = std::make_shared<int>(1);
        left = p;
        q.push(std::move(p));
    }
    EXPECT_EQ(q.pop_batch(out, 1, 0), 0);
    out.clear();
    EXPECT_TRUE(left.expired()) << "a taken element leaves nothing behind in the ring";
}

TEST(SemQueue, TimedWaitRunsOutOnAnEmptyQueue)
{
    sem_queue<int> q;
    q.open();
    int v = 0;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(q.pop_timedwait(v, 20), 1);
    // Leaves one millisecond of slack below the 20 asked for.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(19));
}

class CountingThread : public CBaseThread {
public:
    // One step of the loop; the result says whether another follows. With a limit of 2 the first
    // step returns true and the second false, so it runs twice.
    bool ThreadLoop() override
    {
        loops.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return loops.load() < limit;
    }
    void OnBegin() override { began = true; }
    void OnExit() override { exited = true; }
    std::atomic<int> loops{0};
    // A plain int that the worker reads, so set it before Run.
    int limit = 1000000;
    std::atomic<bool> began{false}, exited{false};
};

TEST(BaseThread, LoopsUntilStopAndRunsBeginAndExit)
{
    CountingThread t;
    t.SetThreadName("worker");
    // A null name leaves the earlier one in place.
    t.SetThreadName(nullptr);
    EXPECT_EQ(t.GetThreadName(), "worker");
    ASSERT_TRUE(t.Run());
    EXPECT_TRUE(t.Run());  // already started
    // Waits about a second or more at most for three steps, so a stuck worker fails the checks
    // below instead of hanging the test.
    for (int i = 0; i < 1000 && t.loops.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(t.Stop());
    EXPECT_TRUE(t.began.load());
    // OnExit must have finished by the time Stop returns.
    EXPECT_TRUE(t.exited.load());
    EXPECT_GE(t.loops.load(), 3);
    EXPECT_FALSE(t.IsRunning());
    EXPECT_NE(t.ThreadTid(), t.CallerTid());
}

TEST(BaseThread, EndsWhenTheLoopStepSaysSo)
{
    CountingThread t;
    t.limit = 2;
    ASSERT_TRUE(t.Run());
    // No Stop yet: the thread has to end by its own step's result.
    for (int i = 0; i < 2000 && t.IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(t.loops.load(), 2);
    t.Stop();
}

}  // namespace
