#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/task.h"
#include "base/tickcount.h"
#include "netlibs/reactor/reactor.h"
#include "netlibs/reactor/tests/tcp_task_helpers.h"

namespace {

using namespace std::chrono_literals;

template <class P>
bool WaitFor(P pred, int ms = 10000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct SocketPair {
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fd), 0); }
    ~SocketPair()
    {
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    int fd[2] = {-1, -1};
};

class ReactorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reactor.SetName("test_reactor");
        ASSERT_TRUE(reactor.Run(1));
    }
    void TearDown() override { reactor.Stop(); }

    // Posts a task and waits until it has run on the worker.
    bool Drain()
    {
        std::atomic<bool> ran{false};
        if (!reactor.SetTimer(MakeTask([&] { ran = true; }), 0, true)) return false;
        return WaitFor([&] { return ran.load(); });
    }

    CReactor reactor;
};

TEST_F(ReactorTest, PostedTaskRunsOnceOnTheWorkerThread)
{
    std::atomic<int> runs{0};
    std::atomic<bool> on_worker{false};
    EXPECT_TRUE(reactor.SetTimer(MakeTask([&] {
                                     on_worker = reactor.IsInWorkerThread();
                                     runs.fetch_add(1);
                                 }),
                                 0, true));
    ASSERT_TRUE(WaitFor([&] { return runs.load() == 1; }));
    EXPECT_TRUE(on_worker.load());
    EXPECT_FALSE(reactor.IsInWorkerThread());
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(reactor.GetName(), "test_reactor");
}

// Arms `count` one-shot timers of one delay back to back and checks that they
// run in arming order: their due ticks never decrease, and equal ticks are
// broken by arming order.
void ExpectRunInArmingOrder(CReactor& reactor, int count, uint64_t delay)
{
    std::mutex m;
    std::vector<int> order;
    for (int i = 0; i < count; ++i)
        reactor.SetTimer(MakeTask([&, i] {
                             std::lock_guard<std::mutex> l(m);
                             order.push_back(i);
                         }),
                         delay, true);
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> l(m);
        return order.size() == static_cast<size_t>(count);
    }));
    for (int i = 0; i < count; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(ReactorTest, PostsFromOneThreadRunInPostingOrder) { ExpectRunInArmingOrder(reactor, 200, 0); }

TEST_F(ReactorTest, EqualDeadlineTimersFireInArmingOrder) { ExpectRunInArmingOrder(reactor, 50, 30); }

TEST_F(ReactorTest, RepeatingTimerKeepsItsPeriodWhileItsTaskTakes30ms)
{
    // KillTimer does not wait for a run already under way: what the task
    // touches outlives the test body.
    struct Firings {
        std::mutex m;
        std::vector<uint64_t> at;
    };
    auto firings = std::make_shared<Firings>();
    CRefObj<ITask> task(MakeTask([firings] {
        {
            std::lock_guard<std::mutex> l(firings->m);
            firings->at.push_back(gettickcount());
        }
        std::this_thread::sleep_for(30ms);
    }));
    const uint64_t armed = gettickcount();
    ASSERT_TRUE(reactor.SetTimer(task, 100, false));
    ASSERT_TRUE(WaitFor(
        [&] {
            std::lock_guard<std::mutex> l(firings->m);
            return firings->at.size() >= 6;
        },
        3000));
    reactor.KillTimer(task);
    std::lock_guard<std::mutex> l(firings->m);
    const std::vector<uint64_t>& fired = firings->at;
    // The timer re-arms when it is taken from the queue, and the task starts
    // a moment later: a busy machine may delay that start, so one gap seen
    // from inside the task can be short of the period when the one before it
    // started late. What always holds is the schedule: the n-th run starts
    // no earlier than n periods after arming. The shortest gap shows the
    // re-arming (near 100 when re-armed as it fired, 130 or more when re-armed
    // after the task ran).
    uint64_t shortest = std::numeric_limits<uint64_t>::max();
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_GE(fired[i] - armed, 100 * (i + 1) - 1) << "firing " << i;
        if (i > 0) shortest = std::min(shortest, fired[i] - fired[i - 1]);
    }
    EXPECT_LE(shortest, 125u);
}

TEST_F(ReactorTest, KillTimerFromInsideTheTaskStopsIt)
{
    std::atomic<int> runs{0};
    ITask* self = nullptr;
    CRefObj<ITask> task(MakeTask([&] {
        if (runs.fetch_add(1) + 1 == 3) reactor.KillTimer(self);
    }));
    self = task.get();
    ASSERT_TRUE(reactor.SetTimer(task, 5, false));
    ASSERT_TRUE(WaitFor([&] { return runs.load() >= 3; }));
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(runs.load(), 3);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(static_cast<CUnknownTask2*>(task.get())->RefCount(), 1);  // the store let go of it
    EXPECT_EQ(reactor.TimerCount(), 0u);
}

TEST_F(ReactorTest, TaskWhoseDestructorPostsDoesNotDeadlock)
{
    struct Poster : CUnknownTask2 {
        Poster(CReactor* r, std::atomic<bool>* flag) : r_(r), flag_(flag) {}
        ~Poster() override { r_->SetTimer(MakeTask([f = flag_] { *f = true; }), 0, true); }
        CReactor* r_;
        std::atomic<bool>* flag_;
    };
    std::atomic<bool> posted_ran{false};
    reactor.SetTimer(new Poster(&reactor, &posted_ran), 0, true);
    EXPECT_TRUE(WaitFor([&] { return posted_ran.load(); }));
}

TEST_F(ReactorTest, PostsFromManyThreadsAllRunOnTheWorker)
{
    constexpr int kThreads = 8, kEach = 500;
    std::atomic<int> runs{0}, off_worker{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                reactor.SetTimer(MakeTask([&] {
                                     if (!reactor.IsInWorkerThread()) off_worker.fetch_add(1);
                                     runs.fetch_add(1);
                                 }),
                                 0, true);
        });
    for (auto& p : producers) p.join();
    ASSERT_TRUE(WaitFor([&] { return runs.load() == kThreads * kEach; }, 10000)) << runs.load();
    EXPECT_EQ(off_worker.load(), 0);
}

TEST_F(ReactorTest, TimersSetAndKilledFromOtherThreadsWhileSocketsAreWatched)
{
    SocketPair sp;
    CRefObj<RecordingTcpTask> reader(new RecordingTcpTask(ITCPTask::type_read, sp.fd[0], SelectOp_Read));
    CTCPTask e(reader.get());
    ASSERT_TRUE(reactor.AddTask(e));
    std::atomic<int> runs{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                CRefObj<ITask> k(MakeTask([&] { runs.fetch_add(1); }));
                reactor.SetTimer(k, 1000, true);
                reactor.KillTimer(k);
                reactor.SetTimer(MakeTask([&] { runs.fetch_add(1); }), 0, true);
            }
        });
    for (auto& t : ts) t.join();
    ASSERT_TRUE(WaitFor([&] { return runs.load() == 800; }, 10000));
    EXPECT_EQ(reader->done_count.load(), 0);
    ASSERT_EQ(::write(sp.fd[1], "x", 1), 1);
    EXPECT_TRUE(WaitFor([&] { return reader->done_count.load() == 1; }));
    EXPECT_EQ(reader->completed_op.load(), SelectOp_Read);
}

TEST_F(ReactorTest, AddTaskAfterStopFailsAndRunAgainStartsClean)
{
    SocketPair sp;
    std::atomic<int> late{0};
    reactor.SetTimer(MakeTask([&] { late.fetch_add(1); }), 200, true);
    CRefObj<RecordingTcpTask> reader(new RecordingTcpTask(ITCPTask::type_read, sp.fd[0], SelectOp_Read));
    CTCPTask e(reader.get());
    ASSERT_TRUE(reactor.AddTask(e));
    ASSERT_TRUE(Drain());
    ASSERT_TRUE(reactor.Stop());
    EXPECT_FALSE(reactor.IsRunning());
    CTCPTask again(reader.get());
    EXPECT_FALSE(reactor.AddTask(again));
    EXPECT_EQ(reader->RefCount(), 3);  // the test's own three: the queues let go of it

    ASSERT_TRUE(reactor.Run(1));
    EXPECT_EQ(reactor.TimerCount(), 0u);
    EXPECT_EQ(reactor.PendingCount(), 0u);
    EXPECT_TRUE(Drain());
    ASSERT_EQ(::write(sp.fd[1], "x", 1), 1);
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(late.load(), 0);
    EXPECT_EQ(reader->done_count.load(), 0);
}

// Stop wakes a polling worker with a control word that a worker busy in a task
// never reads; a later Run with sockets to watch must not take that stale word
// for a stop of its own (it used to end the new worker and wedge the reactor).
TEST_F(ReactorTest, StopAndRunManyTimesEveryRunServesTasks)
{
    SocketPair sp;
    CRefObj<RecordingTcpTask> reader(new RecordingTcpTask(ITCPTask::type_read, sp.fd[0], SelectOp_Read));
    for (int round = 0; round < 10; ++round) {
        CTCPTask e(reader.get());
        ASSERT_TRUE(reactor.AddTask(e));
        ASSERT_TRUE(Drain());
        std::atomic<bool> inside{false};
        reactor.SetTimer(MakeTask([&] {
                             inside = true;
                             std::this_thread::sleep_for(20ms);
                         }),
                         0, true);
        ASSERT_TRUE(WaitFor([&] { return inside.load(); }));
        ASSERT_TRUE(reactor.Stop());
        ASSERT_TRUE(reactor.Run(1)) << "round " << round;
        CTCPTask again(reader.get());
        ASSERT_TRUE(reactor.AddTask(again));
        ASSERT_TRUE(Drain()) << "round " << round;
        std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(Drain()) << "round " << round;
    }
}

TEST_F(ReactorTest, ReadableAndWritableSocketsComplete)
{
    SocketPair sp;
    CRefObj<RecordingTcpTask> writer(new RecordingTcpTask(ITCPTask::type_write, sp.fd[1], SelectOp_Write));
    CRefObj<RecordingTcpTask> reader(new RecordingTcpTask(ITCPTask::type_read, sp.fd[0], SelectOp_Read));
    std::atomic<bool> on_worker{false};
    reader->on_done = [&](int) { on_worker = reactor.IsInWorkerThread(); };
    CTCPTask w(writer.get()), r(reader.get());
    ASSERT_TRUE(reactor.AddTask(r));
    ASSERT_TRUE(reactor.AddTask(w));
    ASSERT_TRUE(WaitFor([&] { return writer->done_count.load() == 1; }));
    EXPECT_EQ(writer->completed_op.load(), SelectOp_Write);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(reader->done_count.load(), 0);
    ASSERT_EQ(::write(sp.fd[1], "x", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return reader->done_count.load() == 1; }));
    EXPECT_EQ(reader->completed_op.load(), SelectOp_Read);
    EXPECT_TRUE(on_worker.load());
}

TEST_F(ReactorTest, ConnectRefusedByThePeerCompletesAsError)
{
    // A bound socket that never listens refuses connections on loopback.
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len), 0);

    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int rc = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS || errno == ECONNREFUSED);
    CRefObj<RecordingTcpTask> t(new RecordingTcpTask(ITCPTask::type_write, s, SelectOp_Connect));
    CTCPTask e(t.get());
    ASSERT_TRUE(reactor.AddTask(e));
    EXPECT_TRUE(WaitFor([&] { return t->done_count.load() == 1; }));
    EXPECT_EQ(t->completed_op.load(), SelectOp_Error);
    ::close(s);
    ::close(holder);
}

TEST_F(ReactorTest, ConnectAcceptedCompletesAsConnect)
{
    int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(l, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    CRefObj<RecordingTcpTask> t(new RecordingTcpTask(ITCPTask::type_write, s, SelectOp_Connect));
    CTCPTask e(t.get());
    ASSERT_TRUE(reactor.AddTask(e));
    EXPECT_TRUE(WaitFor([&] { return t->done_count.load() == 1; }));
    EXPECT_EQ(t->completed_op.load(), SelectOp_Connect);
    ::close(s);
    ::close(l);
}

TEST_F(ReactorTest, IntervalZeroRepeatingTimerDoesNotStarveASocket)
{
    // Shared with the task: a run under way when KillTimer returns may still count.
    auto counter = std::make_shared<std::atomic<int>>(0);
    std::atomic<int>& spins = *counter;
    CRefObj<ITask> spinner(MakeTask([counter] { counter->fetch_add(1); }));
    ASSERT_TRUE(reactor.SetTimer(spinner, 0, false));
    SocketPair sp;
    ASSERT_EQ(::write(sp.fd[1], "x", 1), 1);
    CRefObj<RecordingTcpTask> reader(new RecordingTcpTask(ITCPTask::type_read, sp.fd[0], SelectOp_Read));
    CTCPTask e(reader.get());
    ASSERT_TRUE(reactor.AddTask(e));
    // A starved socket would never complete; 10 s leaves room for a loaded machine.
    EXPECT_TRUE(WaitFor([&] { return reader->done_count.load() == 1; }, 10000));
    // Other posts are served too.
    EXPECT_TRUE(Drain());
    uint64_t t0 = gettickcount();
    int s0 = spins.load();
    std::this_thread::sleep_for(100ms);
    int per_ms = (spins.load() - s0) / static_cast<int>(gettickcount() - t0 + 1);
    EXPECT_LE(per_ms, 2);  // about once a millisecond, not a spin
    EXPECT_GT(spins.load(), 10);
    reactor.KillTimer(spinner);
}

TEST_F(ReactorTest, SocketWithDescriptorAbove1024Completes)
{
    rlimit rl{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_cur < 1601) {
        rlimit raised = rl;
        raised.rlim_cur = std::min<rlim_t>(rl.rlim_max, 1601);
        if (raised.rlim_cur < 1601 || ::setrlimit(RLIMIT_NOFILE, &raised) != 0)
            GTEST_SKIP() << "the descriptor limit cannot be raised above 1600";
    }
    SocketPair sp;
    int high = ::fcntl(sp.fd[0], F_DUPFD_CLOEXEC, 1500);
    ASSERT_GE(high, 1500);
    CRefObj<RecordingTcpTask> reader(new RecordingTcpTask(ITCPTask::type_read, high, SelectOp_Read));
    CTCPTask e(reader.get());
    ASSERT_TRUE(reactor.AddTask(e));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(reader->done_count.load(), 0);
    ASSERT_EQ(::write(sp.fd[1], "x", 1), 1);
    EXPECT_TRUE(WaitFor([&] { return reader->done_count.load() == 1; }));
    EXPECT_EQ(reader->completed_op.load(), SelectOp_Read);
    ::close(high);
}

TEST_F(ReactorTest, EntryWithInvalidSocketCompletesAsError)
{
    // A number far above anything open, so nothing reuses it meanwhile.
    int closed = 19990;
    ASSERT_EQ(::fcntl(closed, F_GETFD), -1);
    struct Case {
        int fd;
        int32_t type;
    } cases[] = {{-1, ITCPTask::type_read}, {-1, ITCPTask::type_write}, {closed, ITCPTask::type_read},
                 {closed, ITCPTask::type_write}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fd);
        CRefObj<RecordingTcpTask> t(new RecordingTcpTask(c.type, c.fd, c.type == 0 ? SelectOp_Read : SelectOp_Write));
        CTCPTask e(t.get());
        ASSERT_TRUE(reactor.AddTask(e));
        EXPECT_TRUE(WaitFor([&] { return t->done_count.load() == 1; }));
        EXPECT_EQ(t->completed_op.load(), SelectOp_Error);
    }
}

TEST_F(ReactorTest, PendingDeadlinePassingCompletesWithoutOtherActivity)
{
    SocketPair sp;
    uint64_t t0 = gettickcount();
    CRefObj<RecordingTcpTask> reader(new RecordingTcpTask(ITCPTask::type_read, sp.fd[0], SelectOp_Read, 60));
    CTCPTask e(reader.get());
    ASSERT_TRUE(reactor.AddTask(e));
    ASSERT_TRUE(WaitFor([&] { return reader->done_count.load() == 1; }, 2000));
    uint64_t took = gettickcount() - t0;
    EXPECT_TRUE(reader->timed_out_at_done.load());
    EXPECT_GE(took, 59u);
    EXPECT_LE(took, 400u);
}

TEST_F(ReactorTest, LostWakeupSocketIsRecreatedAndWorkGoesOn)
{
    SocketPair sp;
    CRefObj<RecordingTcpTask> reader(new RecordingTcpTask(ITCPTask::type_read, sp.fd[0], SelectOp_Read));
    CTCPTask e(reader.get());
    ASSERT_TRUE(reactor.AddTask(e));
    ASSERT_TRUE(WaitFor([&] { return reactor.WakeupSocket() >= 0; }));
    int old = reactor.WakeupSocket();
    // Something else in the process closes the descriptor under the worker.
    ::close(old);
    ASSERT_EQ(::write(sp.fd[1], "x", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return reader->done_count.load() == 1; }));
    // Keep a socket watched so the worker polls with its (new) wake-up socket.
    SocketPair idle;
    CRefObj<RecordingTcpTask> waiter(new RecordingTcpTask(ITCPTask::type_read, idle.fd[0], SelectOp_Read));
    CTCPTask w(waiter.get());
    ASSERT_TRUE(reactor.AddTask(w));
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(Drain());
    EXPECT_FALSE(reactor.IsWakeupLost());
}

// An idle worker keeps its wake-up descriptor: one it gave back would have
// to be made again when a socket is next watched, and a process out of
// descriptors by then has none to give.
TEST_F(ReactorTest, IdleWorkerKeepsItsWakeupDescriptor)
{
    const int first = reactor.WakeupSocket();
    ASSERT_GE(first, 0) << "made at the start";
    SocketPair sp;
    CRefObj<RecordingTcpTask> reader(new RecordingTcpTask(ITCPTask::type_read, sp.fd[0], SelectOp_Read));
    CTCPTask e(reader.get());
    ASSERT_TRUE(reactor.AddTask(e));
    ASSERT_EQ(::write(sp.fd[1], "x", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return reader->done_count.load() == 1; }));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Drain());
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(reactor.WakeupSocket(), first);
    }
    // A stop and a new run keep it too.
    reactor.Stop();
    ASSERT_TRUE(reactor.Run(1));
    EXPECT_EQ(reactor.WakeupSocket(), first);
}

// A wake-up descriptor that cannot be made (the process out of descriptors)
// never stops the worker: posts, timers and sockets are served meanwhile,
// and the descriptor is made again once that works.
TEST(ReactorWakeup, WorkGoesOnWithoutAWakeupDescriptorUntilOneCanBeMade)
{
    enum class Lost { at_start, closed_under_the_worker };
    for (Lost how : {Lost::at_start, Lost::closed_under_the_worker}) {
        SCOPED_TRACE(how == Lost::at_start ? "at start" : "closed under the worker");
        struct Allow {
            ~Allow() { CWakeupFd::FailCreationsForTest(false); }
        } allow;
        CReactor reactor;
        SocketPair watched;
        CRefObj<RecordingTcpTask> reader(new RecordingTcpTask(ITCPTask::type_read, watched.fd[0], SelectOp_Read));
        CTCPTask e(reader.get());
        if (how == Lost::at_start) {
            CWakeupFd::FailCreationsForTest(true);
            ASSERT_TRUE(reactor.Run(1));
            ASSERT_TRUE(reactor.AddTask(e));
        } else {
            ASSERT_TRUE(reactor.Run(1));
            ASSERT_TRUE(reactor.AddTask(e));
            SocketPair kick;
            CRefObj<RecordingTcpTask> kicked(new RecordingTcpTask(ITCPTask::type_read, kick.fd[0], SelectOp_Read));
            CTCPTask k(kicked.get());
            ASSERT_TRUE(reactor.AddTask(k));
            CWakeupFd::FailCreationsForTest(true);
            // Something else in the process closes it under the worker's poll,
            // which a closed descriptor does not end: a socket's readiness
            // does, and the next pass finds the descriptor gone.
            ASSERT_EQ(::close(reactor.WakeupSocket()), 0);
            ASSERT_EQ(::write(kick.fd[1], "x", 1), 1);
            ASSERT_TRUE(WaitFor([&] { return kicked->done_count.load() == 1; }, 2000));
        }
        ASSERT_TRUE(WaitFor([&] { return reactor.IsWakeupLost(); }, 2000));
        EXPECT_LT(reactor.WakeupSocket(), 0);

        // While the worker polls a watched socket with nothing to end its poll.
        std::atomic<int> posted{0}, inline_posted{0}, timed{0};
        for (int i = 0; i < 3; ++i) {
            const uint64_t t0 = gettickcount();
            ASSERT_TRUE(reactor.SetTimer(MakeTask([&] { posted.fetch_add(1); }), 0, true));
            ASSERT_TRUE(reactor.Post([p = &inline_posted] { p->fetch_add(1); }));
            ASSERT_TRUE(reactor.SetTimer(MakeTask([&] { timed.fetch_add(1); }), 30, true));
            ASSERT_TRUE(WaitFor([&] { return posted.load() == i + 1 && inline_posted.load() == i + 1; }, 2000));
            ASSERT_TRUE(WaitFor([&] { return timed.load() == i + 1; }, 2000));
            EXPECT_LE(gettickcount() - t0, 1000u);
        }
        EXPECT_EQ(reader->done_count.load(), 0);
        ASSERT_EQ(::write(watched.fd[1], "x", 1), 1);
        ASSERT_TRUE(WaitFor([&] { return reader->done_count.load() == 1; }, 2000));
        EXPECT_EQ(reader->completed_op.load(), SelectOp_Read);
        EXPECT_TRUE(reactor.IsWakeupLost()) << "every creation still fails";

        CWakeupFd::FailCreationsForTest(false);
        ASSERT_TRUE(WaitFor([&] { return !reactor.IsWakeupLost(); }, 2000));
        EXPECT_GE(reactor.WakeupSocket(), 0);
        // And it wakes a polling worker again: a socket watched, a post runs.
        SocketPair idle;
        CRefObj<RecordingTcpTask> waiter(new RecordingTcpTask(ITCPTask::type_read, idle.fd[0], SelectOp_Read));
        CTCPTask w(waiter.get());
        ASSERT_TRUE(reactor.AddTask(w));
        std::atomic<bool> ran{false};
        ASSERT_TRUE(reactor.SetTimer(MakeTask([&] { ran = true; }), 0, true));
        EXPECT_TRUE(WaitFor([&] { return ran.load(); }, 2000));
        reactor.Stop();
    }
}

}  // namespace
