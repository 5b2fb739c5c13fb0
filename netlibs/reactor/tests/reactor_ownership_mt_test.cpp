// Who a reactor's work belongs to: a watch belongs to the socket it was armed
// for, not to the descriptor number, and a timer's run belongs to its owner,
// who must not be freed while that run goes on.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "base/task.h"
#include "netlibs/reactor/reactor.h"
#include "netlibs/reactor/socket_generation.h"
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

class ReactorOwnershipTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reactor.SetName("ownership");
        ASSERT_TRUE(reactor.Run(1));
    }
    void TearDown() override { reactor.Stop(); }
    bool Drain()
    {
        auto ran = std::make_shared<std::atomic<bool>>(false);
        if (!reactor.SetTimer(MakeTask([ran] { *ran = true; }), 0, true)) return false;
        return WaitFor([&] { return ran->load(); });
    }
    CReactor reactor;
};

// How the old socket goes: through the stream stack's close (its queued
// watches removed first), or by the number's generation alone, the path a
// watch that is inside a poll at that moment takes.
struct CloseCase {
    const char* name;
    bool remove_queued;
};

class ReusedDescriptorTest : public ReactorOwnershipTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(ReusedDescriptorTest, WatchOnAClosedSocketNeverFiresForTheNewcomerWithItsNumber)
{
    int a[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, a), 0);
    const int number = a[0];
    CRefObj<RecordingTcpTask> old(new RecordingTcpTask(ITCPTask::type_read, number, SelectOp_Read));
    CTCPTask entry(old.get());
    ASSERT_TRUE(reactor.AddTask(entry));
    entry.reset();
    ASSERT_TRUE(Drain());  // the watch is in the worker's poll or queued for the next

    if (GetParam().remove_queued) {
        RetireSocketGeneration(number);
        reactor.RemoveTasks(number);
        ::close(number);
    } else {
        CloseWatchedSocket(number);
    }
    int b[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, b), 0);
    if (b[0] != number) {
        // Another thread took the number meanwhile: put the newcomer on it.
        ASSERT_EQ(::dup2(b[0], number), number) << "number " << number << " is not free";
        ::close(b[0]);
        b[0] = number;
    }
    CRefObj<RecordingTcpTask> fresh(new RecordingTcpTask(ITCPTask::type_read, number, SelectOp_Read));
    CTCPTask fresh_entry(fresh.get());
    ASSERT_TRUE(reactor.AddTask(fresh_entry));
    ASSERT_EQ(::write(b[1], "x", 1), 1);

    ASSERT_TRUE(WaitFor([&] { return fresh->done_count.load() == 1; })) << "the newcomer's own watch must fire";
    EXPECT_EQ(fresh->completed_op.load(), SelectOp_Read);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(old->done_count.load(), 0) << "the old watch ran for the newcomer's socket";
    // And the reactor no longer holds the old task.
    ASSERT_TRUE(WaitFor([&] { return old->RefCount() == 1; }));
    EXPECT_EQ(reactor.PendingCount(), 0u);
    ::close(a[1]);
    ::close(b[0]);
    ::close(b[1]);
}

INSTANTIATE_TEST_SUITE_P(Close, ReusedDescriptorTest,
                         ::testing::Values(CloseCase{"stream_close", true}, CloseCase{"generation_only", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SocketGeneration, ClosingMovesTheNumberOnAndOthersStay)
{
    int a[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
    uint32_t g0 = SocketGeneration(a[0]), g1 = SocketGeneration(a[1]);
    CloseWatchedSocket(a[0]);
    EXPECT_NE(SocketGeneration(a[0]), g0);
    EXPECT_EQ(SocketGeneration(a[1]), g1);
    CloseWatchedSocket(a[1]);
    CloseWatchedSocket(-1);  // nothing to close
    EXPECT_EQ(SocketGeneration(-1), 0u);
}

// An owner of the usual form: its task captures it by plain pointer, and its
// destructor kills the timer, then lets go of the task. Each run holds until
// the test releases it (5 s at most), so a kill from the test's thread finds
// the run under way however the threads are scheduled.
class TimerOwner {
public:
    TimerOwner(CReactor& r, std::atomic<bool>& started, std::atomic<bool>& release)
        : reactor_(r), started_(started), release_(release), task_(MakeTask([this] { Tick(); }))
    {
    }
    ~TimerOwner()
    {
        reactor_.KillTimer(task_.get());
        // After the kill no run of the task may still be inside this object.
        destroyed_after_run_ = !in_run_.load();
        survived.store(destroyed_after_run_);
    }
    ITask* task() { return task_.get(); }
    static inline std::atomic<bool> survived{false};

private:
    void Tick()
    {
        in_run_ = true;
        started_ = true;
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!release_.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
        ++runs_;  // touches the owner at the end of the run
        in_run_ = false;
    }
    CReactor& reactor_;
    std::atomic<bool>& started_;
    std::atomic<bool>& release_;
    CRefObj<ITask> task_;
    std::atomic<bool> in_run_{false};
    int runs_ = 0;
    bool destroyed_after_run_ = false;
};

struct ArmCase {
    const char* name;
    uint64_t ms;
    bool once;
};

class TimerInFlightTest : public ReactorOwnershipTest, public ::testing::WithParamInterface<ArmCase> {};

TEST_P(TimerInFlightTest, OwnerDestroyedWhileItsTaskRunsWaitsForTheRunToEnd)
{
    for (int round = 0; round < 3; ++round) {
        std::atomic<bool> started{false}, release{false};
        TimerOwner::survived = false;
        auto* owner = new TimerOwner(reactor, started, release);
        ASSERT_TRUE(reactor.SetTimer(owner->task(), GetParam().ms, GetParam().once));
        ASSERT_TRUE(WaitFor([&] { return started.load(); }));
        // The run ends 20 ms after t0 at the earliest, when the releaser lets it go.
        auto t0 = std::chrono::steady_clock::now();
        std::thread releaser([&] {
            std::this_thread::sleep_for(20ms);
            release = true;
        });
        delete owner;  // the run is under way: the kill waits for it
        const auto took = std::chrono::steady_clock::now() - t0;
        releaser.join();
        EXPECT_TRUE(TimerOwner::survived.load()) << "round " << round;
        EXPECT_GE(took, 15ms) << "the kill did not wait";
        // Nothing of it runs again.
        std::this_thread::sleep_for(15ms);
        ASSERT_TRUE(Drain());
    }
    EXPECT_EQ(reactor.TimerCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Arm, TimerInFlightTest,
                         ::testing::Values(ArmCase{"post", 0, true}, ArmCase{"delayed_once", 3, true},
                                           ArmCase{"repeating", 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReactorOwnershipTest, KillTimerOnTheWorkerDoesNotWaitForItself)
{
    // Inside its own run, and from another task of the same worker: neither
    // may wait, or the worker would wait for itself.
    std::atomic<int> runs{0};
    ITask* self = nullptr;
    CRefObj<ITask> task(MakeTask([&] {
        runs.fetch_add(1);
        reactor.KillTimer(self);
    }));
    self = task.get();
    ASSERT_TRUE(reactor.SetTimer(task, 1, false));
    ASSERT_TRUE(WaitFor([&] { return runs.load() >= 1; }));
    ASSERT_TRUE(Drain());
    EXPECT_EQ(runs.load(), 1);

    std::atomic<bool> other_done{false};
    CRefObj<ITask> victim(MakeTask([] {}));
    ASSERT_TRUE(reactor.SetTimer(victim, 10000, true));
    ASSERT_TRUE(reactor.SetTimer(MakeTask([&] {
                                     reactor.KillTimer(victim.get());
                                     other_done = true;
                                 }),
                                 0, true));
    ASSERT_TRUE(WaitFor([&] { return other_done.load(); }));
    EXPECT_EQ(static_cast<CUnknownTask2*>(victim.get())->RefCount(), 1);  // the store let go of it
}

TEST_F(ReactorOwnershipTest, KillsFromManyThreadsWhileTheTaskRepeatsAllReturn)
{
    std::atomic<int> runs{0};
    CRefObj<ITask> task(MakeTask([&] {
        runs.fetch_add(1);
        std::this_thread::sleep_for(200us);
    }));
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(reactor.SetTimer(task, 1, false));
        ASSERT_TRUE(reactor.SetTimer(task.get(), 0, true));
        std::thread killers[3];
        for (auto& k : killers) k = std::thread([&] { reactor.KillTimer(task.get()); });
        for (auto& k : killers) k.join();
        int after = runs.load();
        std::this_thread::sleep_for(3ms);
        EXPECT_EQ(runs.load(), after) << "a run started after every kill had returned";
    }
    ASSERT_TRUE(Drain());
    EXPECT_EQ(reactor.TimerCount(), 0u);
}

}  // namespace
