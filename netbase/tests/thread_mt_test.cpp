/*
 * Checks message passing between real threads: blocking sends, posts, clearing, and stopping and
 * restarting a thread. Handlers note what happened in atomics, because the target thread writes
 * what the test thread reads. They are declared after the thread that runs them and so are
 * destroyed first, which is why a test stops or joins that thread before it returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/event.h"
#include "netbase/stream.h"
#include "netbase/tests/test_helpers.h"
#include "netbase/thread.h"

using namespace talk_base;
using netbase_test::CountedData;

namespace {

class Counter : public MessageHandler {
public:
    void OnMessage(Message* msg) override
    {
        ran_on = Thread::Current();
        // Counted after ran_on is set, so whoever sees the new count also sees the thread.
        ++calls;
        // A handler that receives a message owns its data. Messages without data carry null, which
        // delete accepts.
        delete msg->pdata;
    }
    std::atomic<Thread*> ran_on{nullptr};
    std::atomic<int> calls{0};
};

// On receipt, sends to the other thread from inside its own handler.
class PingPong : public MessageHandler {
public:
    void OnMessage(Message* msg) override
    {
        // Id 1 starts the nested send. The inner message goes to a plain Counter, so it is not
        // sent back again.
        if (msg->message_id == 1 && other) other->Send(&inner, 2);
        ++calls;
    }
    Thread* other = nullptr;
    Counter inner;
    std::atomic<int> calls{0};
};

// A handler that blocks until released, so a send can be caught in flight.
class Gate : public MessageHandler {
public:
    void OnMessage(Message*) override
    {
        entered = true;
        // At most 500 naps of 2 ms, about a second, so a test that never opens the gate still
        // ends.
        for (int i = 0; i < 500 && !open; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};
};

class StoppingThread : public Thread {
public:
    // Stops the thread while the derived part still exists. Any later and OnStop would no longer
    // reach this override, and stopped_on would be gone.
    ~StoppingThread() override { Stop(); }
    void OnStop() override { stopped_on = Thread::Current(); }
    std::atomic<Thread*> stopped_on{nullptr};
};

class OneShot : public Runnable {
public:
    void Run(Thread* t) override { ran_in = t; }
    std::atomic<Thread*> ran_in{nullptr};
};

template <class F>
bool WaitFor(F done, int ms = 3000)
{
    for (int i = 0; i < ms / 2 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // One last look after the final nap, so a condition met during it still counts.
    return done();
}

}  // namespace

TEST(ThreadConcurrency, SendBlocksUntilTheHandlerRanOnTheTarget)
{
    Thread t;
    ASSERT_TRUE(t.Start());
    Counter c;
    t.Send(&c, 1);
    // Needs no waiting, since Send returns only after the handler has run.
    EXPECT_EQ(1, c.calls.load());
    EXPECT_EQ(&t, c.ran_on.load());
    t.Stop();
}

TEST(ThreadConcurrency, TwoThreadsSendingToEachOtherDoNotDeadlock)
{
    Thread a, b;
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    PingPong on_a, on_b;
    // Each handler sends to the opposite thread. If both are inside such a send at once, each must
    // serve the other's message while it waits, or neither would finish.
    on_a.other = &b;
    on_b.other = &a;
    std::atomic<int> done{0};
    for (int i = 0; i < 20; ++i) {
        // a sends to b while b sends to a.
        std::thread x([&] { a.Send(&on_a, 1); ++done; });
        std::thread y([&] { b.Send(&on_b, 1); ++done; });
        x.join();
        y.join();
    }
    // 20 rounds with two senders each. A deadlock would show as a hang in join and not as a wrong
    // count.
    EXPECT_EQ(40, done.load());
    EXPECT_EQ(20, on_a.inner.calls.load());
    EXPECT_EQ(20, on_b.inner.calls.load());
    a.Stop();
    b.Stop();
}

TEST(ThreadConcurrency, SendFromAPlainThreadLeavesNoThreadBehind)
{
    Thread t;
    ASSERT_TRUE(t.Start());
    Counter c;
    // Starts as true, so the false expected below can only come from the lambda.
    std::atomic<bool> had_after{true};
    std::thread plain([&] {
        t.Send(&c, 1);
        // A plain std::thread has no Thread object of its own. Whatever Send sets up for the call
        // must be gone again once it returns.
        had_after = ThreadManager::Instance()->CurrentThread() != nullptr;
    });
    plain.join();
    EXPECT_EQ(1, c.calls.load());
    EXPECT_FALSE(had_after.load());
    t.Stop();
}

TEST(ThreadConcurrency, ClearReleasesABlockedSender)
{
    Thread t;
    ASSERT_TRUE(t.Start());
    Gate gate;
    t.Post(&gate, 1);  // occupies the target thread
    ASSERT_TRUE(WaitFor([&] { return gate.entered.load(); }));
    Counter c;
    std::atomic<int> deleted{0};
    std::atomic<bool> returned{false};
    std::thread sender([&] {
        t.Send(&c, 7, new CountedData(&deleted));
        returned = true;
    });
    // Gives the sender time to queue its message behind the blocked gate handler, so that Clear
    // finds it there.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    t.Clear(&c);
    // The gate is still shut here, so the sender can only have been released by Clear and not by
    // the target thread.
    ASSERT_TRUE(WaitFor([&] { return returned.load(); }));
    sender.join();
    // Opened before Stop, which has to wait for the handler to return.
    gate.open = true;
    t.Stop();
    EXPECT_EQ(0, c.calls.load());
    EXPECT_EQ(1, deleted.load());
}

TEST(ThreadConcurrency, SendAndPostToAQuittingThreadDeleteTheData)
{
    Thread t;
    ASSERT_TRUE(t.Start());
    t.Stop();
    Counter c;
    std::atomic<int> deleted{0};
    t.Send(&c, 1, new CountedData(&deleted));
    t.Post(&c, 2, new CountedData(&deleted));
    // Neither message can be handled any more, so Send must return without waiting and both calls
    // must delete the data they were given.
    EXPECT_EQ(2, deleted.load());
    EXPECT_EQ(0, c.calls.load());
}

TEST(ThreadConcurrency, StartTwiceFailsAndStopThenStartRunsAgain)
{
    Thread t;
    ASSERT_TRUE(t.Start());
    EXPECT_FALSE(t.Start());
    t.Stop();
    ASSERT_TRUE(t.Start());
    EXPECT_FALSE(t.IsQuitting());
    Counter c;
    t.Send(&c, 1);
    EXPECT_EQ(1, c.calls.load());
    t.Stop();
}

// An owner stopping a thread while another thread, told of the stop, stops
// it too: both return and the thread is joined once.
TEST(ThreadConcurrency, TwoThreadsStoppingOneThreadAtOnceBothReturn)
{
    for (int i = 0; i < 200; ++i) {
        Thread t;
        ASSERT_TRUE(t.Start());
        std::atomic<int> go{0};
        auto stop = [&] {
            // Each stopper announces itself and spins until the other has arrived, so the two Stop
            // calls start nearly together. The 200 rounds try many different timings.
            go.fetch_add(1);
            while (go.load() < 2) std::this_thread::yield();
            t.Stop();
        };
        std::thread a(stop), b(stop);
        a.join();
        b.join();
        EXPECT_FALSE(t.started());
    }
}

TEST(ThreadConcurrency, QuitGivesOnStopOnTheThreadButRunnableDoesNot)
{
    StoppingThread t;
    ASSERT_TRUE(t.Start());
    t.Stop();
    EXPECT_EQ(&t, t.stopped_on.load());

    StoppingThread r;
    OneShot job;
    // Given a Runnable, the thread runs the job in place of its message loop, so it ends without
    // calling OnStop.
    ASSERT_TRUE(r.Start(&job));
    r.Join();
    EXPECT_EQ(&r, job.ran_in.load());
    EXPECT_EQ(nullptr, r.stopped_on.load());
}

TEST(ThreadConcurrency, PostsFromManyThreadsAllArrive)
{
    Thread t;
    ASSERT_TRUE(t.Start());
    Counter c;
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i)
        posters.emplace_back([&] {
            for (int j = 0; j < 250; ++j) t.Post(&c, 1);
        });
    for (auto& p : posters) p.join();
    // Post does not wait for the handler, so joining the posters proves only that 4 x 250 = 1000
    // messages were queued. Their handling is awaited here.
    ASSERT_TRUE(WaitFor([&] { return c.calls.load() == 1000; }));
    t.Stop();
}

TEST(ThreadConcurrency, FifoEventsArriveOnTheOwnerThread)
{
    Thread t;
    ASSERT_TRUE(t.Start());
    struct Holder : public MessageHandler, public sigslot::has_slots<> {
        void OnMessage(Message*) override
        {
            // Made inside a handler because the FIFO sends its events to the thread that created
            // it.
            fifo.reset(new FifoBuffer(16));
            fifo->SignalStreamEvent.connect(this, &Holder::OnEvent);
        }
        void OnEvent(StreamInterface*, int ev, int) { events |= ev, on = Thread::Current(); }
        std::unique_ptr<FifoBuffer> fifo;
        std::atomic<int> events{0};
        std::atomic<Thread*> on{nullptr};
    } holder;
    t.Send(&holder, 0);  // the FIFO is made, and owned, on t
    size_t n;
    ASSERT_EQ(SR_SUCCESS, holder.fifo->Write("data", 4, &n, nullptr));  // written from this thread
    ASSERT_TRUE(WaitFor([&] { return holder.events.load() != 0; }));
    EXPECT_EQ(SE_READ, holder.events.load());
    EXPECT_EQ(&t, holder.on.load());
    t.Stop();
    // Destroyed only after t has stopped, so no event can be in delivery at that moment.
    holder.fifo.reset();
}
