// The batched post queue under many producers: every post runs exactly once,
// in posting order per producer, whether the worker is busy, idle or polling,
// and a cancelled post never runs.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/task.h"
#include "netlibs/reactor/reactor.h"
#include "netlibs/reactor/task_post_queue.h"
#include "netlibs/reactor/tests/tcp_task_helpers.h"
#include "netlibs/reactor/wakeup_fd.h"

namespace {

using namespace std::chrono_literals;

template <class P>
bool WaitFor(P pred, int ms = 20000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// What the worker saw: per producer, the sequence numbers in running order.
// Written by the worker only; read once every post has run.
struct Record {
    explicit Record(int producers) : seen(static_cast<size_t>(producers)) {}
    void Ran(int producer, int seq)
    {
        seen[static_cast<size_t>(producer)].push_back(seq);
        runs.fetch_add(1, std::memory_order_release);
    }
    // Every producer's posts ran once each, in its posting order.
    void ExpectEachOnceInOrder(int each) const
    {
        for (size_t p = 0; p < seen.size(); ++p) {
            ASSERT_EQ(seen[p].size(), static_cast<size_t>(each)) << "producer " << p;
            for (int i = 0; i < each; ++i) ASSERT_EQ(seen[p][static_cast<size_t>(i)], i) << "producer " << p;
        }
    }
    std::vector<std::vector<int>> seen;
    std::atomic<int> runs{0};
};

class PostQueueReactor : public ::testing::Test {
protected:
    void SetUp() override
    {
        reactor.SetName("post_queue_test");
        ASSERT_TRUE(reactor.Run(1));
    }
    void TearDown() override { reactor.Stop(); }

    // Each producer alternates the two ways of posting, so one order must hold across both.
    void Produce(Record& rec, int producers, int each, int pause_every = 0)
    {
        std::vector<std::thread> ts;
        for (int p = 0; p < producers; ++p)
            ts.emplace_back([&, p] {
                for (int i = 0; i < each; ++i) {
                    Record* r = &rec;
                    bool ok = (i % 2 == 0) ? reactor.Post([r, p, i] { r->Ran(p, i); })
                                           : reactor.SetTimer(MakeTask([r, p, i] { r->Ran(p, i); }), 0, true);
                    EXPECT_TRUE(ok);
                    // Pauses let the worker fall asleep, so wake-ups are exercised too.
                    if (pause_every && i % pause_every == pause_every - 1) std::this_thread::sleep_for(200us);
                }
            });
        for (auto& t : ts) t.join();
    }

    CReactor reactor;
};

TEST_F(PostQueueReactor, ManyProducersEveryPostRunsOnceInProducerOrder)
{
    constexpr int kProducers = 8, kEach = 5000;
    Record rec(kProducers);
    Produce(rec, kProducers, kEach);
    ASSERT_TRUE(WaitFor([&] { return rec.runs.load(std::memory_order_acquire) == kProducers * kEach; }))
        << rec.runs.load();
    rec.ExpectEachOnceInOrder(kEach);
    EXPECT_EQ(reactor.TimerCount(), 0u);
}

TEST_F(PostQueueReactor, BurstsWakeAnIdleWorkerEveryTime)
{
    constexpr int kProducers = 4, kEach = 2000;
    Record rec(kProducers);
    Produce(rec, kProducers, kEach, 50);
    ASSERT_TRUE(WaitFor([&] { return rec.runs.load(std::memory_order_acquire) == kProducers * kEach; }))
        << rec.runs.load();
    rec.ExpectEachOnceInOrder(kEach);
}

TEST_F(PostQueueReactor, BurstsWakeAPollingWorkerEveryTime)
{
    int sp[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sp), 0);
    // A read that never completes keeps the worker in poll between bursts.
    CRefObj<RecordingTcpTask> reader(new RecordingTcpTask(ITCPTask::type_read, sp[0], SelectOp_Read));
    CTCPTask e(reader.get());
    ASSERT_TRUE(reactor.AddTask(e));
    ASSERT_TRUE(WaitFor([&] { return reactor.WakeupSocket() >= 0; }));
    constexpr int kProducers = 4, kEach = 2000;
    Record rec(kProducers);
    Produce(rec, kProducers, kEach, 50);
    EXPECT_TRUE(WaitFor([&] { return rec.runs.load(std::memory_order_acquire) == kProducers * kEach; }))
        << rec.runs.load();
    rec.ExpectEachOnceInOrder(kEach);
    EXPECT_EQ(reader->done_count.load(), 0);
    reactor.Stop();
    ::close(sp[0]);
    ::close(sp[1]);
}

// A counted task that records its runs; posted many times.
struct Victim : CUnknownTask2 {
    void Done() override { runs.fetch_add(1); }
    std::atomic<int> runs{0};
};

TEST_F(PostQueueReactor, CancelledPostsNeverRunAndTheOthersRunOnceInOrder)
{
    constexpr int kProducers = 4, kEach = 3000;
    Record rec(kProducers);
    CRefObj<Victim> victim(new Victim);
    std::atomic<int> victim_posts{0};
    std::atomic<bool> producing{true};
    std::thread killer([&] {
        while (producing.load()) {
            reactor.KillTimer(victim.get());
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> ts;
    for (int p = 0; p < kProducers; ++p)
        ts.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                Record* r = &rec;
                reactor.Post([r, p, i] { r->Ran(p, i); });
                if (i % 3 == 0 && reactor.SetTimer(victim.get(), 0, true)) victim_posts.fetch_add(1);
            }
        });
    for (auto& t : ts) t.join();
    producing = false;
    killer.join();
    reactor.KillTimer(victim.get());
    ASSERT_TRUE(WaitFor([&] { return rec.runs.load(std::memory_order_acquire) == kProducers * kEach; }));
    // A post that runs after every cancel returns tells us the victim's posts are all gone.
    std::atomic<bool> drained{false};
    reactor.Post([&drained] { drained = true; });
    ASSERT_TRUE(WaitFor([&] { return drained.load(); }));
    rec.ExpectEachOnceInOrder(kEach);
    EXPECT_LE(victim->runs.load(), victim_posts.load());
    EXPECT_EQ(victim->RefCount(), 1);  // the queue let go of every cancelled post
    int runs = victim->runs.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(victim->runs.load(), runs);
}

TEST_F(PostQueueReactor, KillTimerFromInsideCancelsALaterPostOfTheSameBatch)
{
    CRefObj<Victim> victim(new Victim);
    std::atomic<bool> gate{false}, done{false};
    // The first post holds the worker until the others are queued, so all run as one batch.
    reactor.Post([&gate] {
        for (int i = 0; i < 5000 && !gate.load(); ++i) std::this_thread::sleep_for(1ms);
    });
    CReactor* r = &reactor;
    Victim* v = victim.get();
    reactor.Post([r, v] { r->KillTimer(v); });
    reactor.SetTimer(victim.get(), 0, true);
    reactor.Post([&done] { done = true; });
    gate = true;
    ASSERT_TRUE(WaitFor([&] { return done.load(); }));
    EXPECT_EQ(victim->runs.load(), 0);
    EXPECT_EQ(victim->RefCount(), 1);
}

TEST_F(PostQueueReactor, ACallableTooBigOrNotPlainDataRunsAsATask)
{
    std::atomic<int> got{0};
    std::string text(100, 'x');
    std::shared_ptr<int> shared = std::make_shared<int>(7);
    struct Big {
        char bytes[64];
    } big{};
    big.bytes[63] = 3;
    auto with_text = [&got, text] { got.fetch_add(static_cast<int>(text.size())); };
    auto with_shared = [&got, shared] { got.fetch_add(*shared); };
    auto with_big = [&got, big] { got.fetch_add(big.bytes[63]); };
    static_assert(!post_item::fits_inline<decltype(with_text)>);
    static_assert(!post_item::fits_inline<decltype(with_shared)>);
    static_assert(!post_item::fits_inline<decltype(with_big)>);
    EXPECT_TRUE(reactor.Post(with_text));
    EXPECT_TRUE(reactor.Post(std::move(with_shared)));
    EXPECT_TRUE(reactor.Post(with_big));
    ASSERT_TRUE(WaitFor([&] { return got.load() == 110; }));
    EXPECT_EQ(shared.use_count(), 1);
}

// The queue by itself, with a worker of our own: many rounds, so segments go
// to the pool and come back, and more are queued at once than the pool keeps.
TEST(PostQueue, SegmentsAreReusedAndEveryPostRunsOnceInOrder)
{
    CWakeupFd fd;
    task_post_queue q(&fd);
    constexpr int kProducers = 6, kEach = 20000;
    Record rec(kProducers);
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop.load()) {
            for (;;) {
                post_item p = q.Take();
                if (p.empty()) break;
                p.run_and_release();
            }
            q.WaitIdle(5);
        }
    });
    std::vector<std::thread> ts;
    for (int p = 0; p < kProducers; ++p)
        ts.emplace_back([&, p] {
            Record* r = &rec;
            for (int i = 0; i < kEach; ++i) q.Post(post_item::of([r, p, i] { r->Ran(p, i); }));
        });
    for (auto& t : ts) t.join();
    bool all = WaitFor([&] { return rec.runs.load(std::memory_order_acquire) == kProducers * kEach; });
    stop = true;
    q.Notify();
    worker.join();
    ASSERT_TRUE(all) << rec.runs.load();
    rec.ExpectEachOnceInOrder(kEach);
    EXPECT_EQ(q.Size(), 0u);
}

// Producers that fill a queue nobody drains race for new segments, which
// come from no pool at first: none is lost, none runs twice, and the spare
// segments a producer made and did not need are reused in the next round.
TEST(PostQueue, ProducersGrowingAnUndrainedQueueTogetherLoseNoPost)
{
    CWakeupFd fd;
    task_post_queue q(&fd);
    constexpr int kProducers = 8, kEach = 5000, kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        Record rec(kProducers);
        std::atomic<bool> go{false};
        std::vector<std::thread> ts;
        for (int p = 0; p < kProducers; ++p)
            ts.emplace_back([&, p] {
                Record* r = &rec;
                while (!go.load()) std::this_thread::yield();
                for (int i = 0; i < kEach; ++i) q.Post(post_item::of([r, p, i] { r->Ran(p, i); }));
            });
        go = true;
        for (auto& t : ts) t.join();
        ASSERT_EQ(q.Size(), static_cast<size_t>(kProducers * kEach)) << "round " << round;
        for (;;) {
            post_item p = q.Take();
            if (p.empty()) break;
            p.run_and_release();
        }
        ASSERT_EQ(rec.runs.load(), kProducers * kEach) << "round " << round;
        rec.ExpectEachOnceInOrder(kEach);
        EXPECT_EQ(q.Size(), 0u);
    }
}

TEST(PostQueue, ClearReleasesQueuedTasksOutsideItsLocks)
{
    CWakeupFd fd;
    task_post_queue q(&fd);
    // A task whose destructor posts again must not deadlock the clear.
    struct Reposter : CUnknownTask2 {
        explicit Reposter(task_post_queue* q) : q_(q) {}
        ~Reposter() override { q_->Post(post_item::of([] {})); }
        task_post_queue* q_;
    };
    for (int i = 0; i < 300; ++i) {
        ITask* t = new Reposter(&q);
        t->AddRef();
        q.Post(post_item::adopt(t));
    }
    EXPECT_EQ(q.Size(), 300u);
    q.Clear();
    EXPECT_EQ(q.Size(), 300u);  // the posts the destructors made
    q.Clear();
    EXPECT_EQ(q.Size(), 0u);
}

}  // namespace
