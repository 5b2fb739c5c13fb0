// The tracker behind every reactor: pending socket operations waiting for
// readiness (poll), a timer store, a queue of posted tasks, and a wake-up
// descriptor made at the start and kept. The worker is woken from any
// thread, once per sleep, whether it waits in poll or idles.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <utility>

#include "base/clock.h"
#include "base/reference.h"
#include "base/task.h"
#include "netlibs/reactor/sem_queue.h"
#include "netlibs/reactor/socket_generation.h"
#include "netlibs/reactor/task_post_queue.h"
#include "netlibs/reactor/task_timed_queue.h"
#include "netlibs/reactor/wakeup_fd.h"

enum SelectOp : int32_t {
    SelectOp_Read = 0,
    SelectOp_Write = 1,
    // Set by the tracker: an error was reported on the socket, a connect
    // failed, or the socket is no longer valid.
    SelectOp_Error = 2,
    SelectOp_Accept = 3,
    SelectOp_Connect = 4,
};

// A socket operation waiting for readiness; Done runs on the worker thread.
class ITCPTask : public virtual IReference, public CReference {
public:
    enum : int32_t { type_read = 0, type_write = 1 };
    static constexpr uint64_t kNoTimeLeft = ~uint64_t{0};

    ITCPTask(int32_t type, int32_t socket, int32_t selectop) : m_type(type), m_socket(socket), m_selectop(selectop) {}
    ZV_IMPLEMENT_REFERENCE

    virtual bool Done() = 0;
    // Whether the operation's deadline has passed.
    virtual bool timeout() { return false; }
    // Milliseconds until the deadline; kNoTimeLeft without one.
    virtual uint64_t timeleft() { return kNoTimeLeft; }

    int32_t m_type;
    int32_t m_socket;
    int32_t m_selectop;
    // The socket's generation when the task was added (socket_generation.h);
    // a task whose socket has moved on since is dropped, never run. Atomic: a
    // task may be added again while the worker still holds its earlier entry.
    std::atomic<uint32_t> m_generation{0};
};

// The entry of the tracker's queues: one counted reference to a task.
class CTCPTask {
public:
    CTCPTask() = default;
    CTCPTask(ITCPTask* t) : task_(t) {}
    CTCPTask(CRefObj<ITCPTask> t) : task_(std::move(t)) {}

    int32_t type() const { return task_ ? task_->m_type : -1; }
    int32_t socket() const { return task_ ? task_->m_socket : -1; }
    int32_t selectop() const { return task_ ? task_->m_selectop : -1; }
    void set_selectop(int32_t op)
    {
        if (task_) task_->m_selectop = op;
    }
    ITCPTask* get() const { return task_.get(); }
    ITCPTask* operator->() const { return task_.get(); }
    explicit operator bool() const { return static_cast<bool>(task_); }
    void reset() { task_.reset(); }

private:
    CRefObj<ITCPTask> task_;
};

class ITimer {
public:
    virtual ~ITimer() = default;
    virtual bool SetTimer(ITask* task, uint64_t ms, bool once) = 0;
    virtual bool KillTimer(ITask* task) = 0;
};

class ITCPTaskTracker {
public:
    virtual ~ITCPTaskTracker() = default;
    virtual bool AddTask(CTCPTask& entry) = 0;
    // Drops the queued tasks of `socket` without running them: its owner is
    // about to close it. Tasks under way are left to the generation check.
    virtual void RemoveTasks(int socket) { (void)socket; }
};

template <class Entry>
class select_tracker;

// Timer deadlines are ticks of the clock the tracker binds to when it starts:
// the one given with SetClock, else the process clock (base/clock.h).
template <>
class select_tracker<CTCPTask> : public ITimer, private IClockTimers {
public:
    // Sockets watched by one poll call; more are served in turn over passes.
    static constexpr size_t kMaxSocketsPerPass = 1023;
    // Due timers run in one pass before sockets get their turn.
    static constexpr int kMaxTimersPerPass = 64;
    // Posts run in one pass before sockets get their turn.
    static constexpr int kMaxPostsPerPass = 1024;
    // The longest sleep while the worker has no wake-up descriptor: nothing
    // can end its poll early then, so it looks for posts and timers this
    // often and tries to make the descriptor again.
    static constexpr int kPollWithoutWakeupMs = 10;

    select_tracker();
    ~select_tracker() override;
    select_tracker(const select_tracker&) = delete;
    select_tracker& operator=(const select_tracker&) = delete;

    bool Start();
    bool Stop();
    bool IsStopped() const { return m_stopped.load(); }
    // True while the worker has no wake-up descriptor (none could be made,
    // the process being out of descriptors, say). Work is still taken and
    // runs: the worker polls in short slices and makes the descriptor again
    // as soon as it can.
    bool IsWakeupLost() const { return m_wakeup_lost.load(); }

    // Fails (and releases an unreferenced task) only without a task.
    // A zero delay with once = true posts the task: it runs after the tasks
    // posted before it, without a timer.
    bool SetTimer(ITask* task, uint64_t ms, bool once) override;
    // Cancels the task's timers and its posts that have not started. Called
    // from another thread while the task runs, it returns only once that run
    // has ended, so an owner may kill its timer in its destructor and then be
    // freed; from the worker itself (inside that run, say) it only cancels.
    bool KillTimer(ITask* task) override;
    // Cancels like KillTimer but never waits for a run under way: for
    // replacing a task under a lock that its run may take too. An owner about
    // to be freed kills with KillTimer, outside such locks.
    bool CancelTimer(ITask* task);
    // Posts a callable to run on the worker after the tasks posted before it.
    // One that is plain data and small (a lambda holding a few pointers or
    // numbers) is kept in the queue itself; any other is wrapped in a task.
    // KillTimer cannot reach it.
    template <class F>
    bool Post(F&& f)
    {
        if constexpr (post_item::fits_inline<F>) {
            m_posts.Post(post_item::of(std::forward<F>(f)));
            return true;
        } else {
            return SetTimer(MakeTask(std::forward<F>(f)), 0, true);
        }
    }

    // Before Start: the clock of this tracker's timers (nullptr: the process
    // clock). It must outlive the tracker's running time.
    void SetClock(IClock* clock) { m_clock_choice.store(clock, std::memory_order_release); }
    // The clock the timers run on now.
    IClock& GetClock()
    {
        IClock* c = m_clock.load(std::memory_order_acquire);
        return c ? *c : GetProcessClock();
    }

    // One pass of the worker loop; false ends the worker.
    bool GetComeleted(CTCPTask& out);

    // For diagnostics and tests.
    int WakeupSocket() { return m_wakeup.Descriptor(); }
    size_t PendingCount() { return m_pending.size(); }
    // Timers and posts not yet run.
    size_t TimerCount() { return m_timers.size() + m_posts.Size(); }

protected:
    bool AddEntry(CTCPTask& entry);
    void RemoveEntries(int socket);

private:
    uint64_t NextDeadline() override;
    void OnClockAdvanced() override { m_posts.Notify(); }
    bool PostAfterDue(ITask* task) override;
    uint64_t RunCount() override { return m_run_count.load(std::memory_order_relaxed); }
    // Milliseconds the worker may sleep in real time for `clock_ms` of its clock.
    uint64_t real_wait(uint64_t clock_ms);

    void finish_pass(std::vector<CTCPTask>& done, CTCPTask& out);
    // The next completed entry whose socket is still the one it was armed for.
    bool take_completed(CTCPTask& out);
    // Worker: whether it has a wake-up descriptor, making a lost one again.
    bool renew_wakeup();
    void lose_wakeup();

    std::atomic<bool> m_stopped{true};
    sem_queue<CTCPTask> m_pending;
    sem_queue<CTCPTask> m_completed;
    task_timed_queue_wrapper m_timers;
    CWakeupFd m_wakeup;
    task_post_queue m_posts{&m_wakeup};
    std::atomic<bool> m_wakeup_lost{false};
    std::atomic<IClock*> m_clock_choice{nullptr};
    std::atomic<IClock*> m_clock{nullptr};

    // The task the worker runs now (null between tasks and for callables),
    // set by the queue that hands it out; KillTimer from another thread waits
    // while it is the task killed.
    void end_run();
    void wait_run_end(ITask* task);
    // Written by the worker at every run: on a line of their own, away from
    // the flags every producer reads at every post.
    alignas(64) std::atomic<uint64_t> m_run_count{0};
    std::atomic<ITask*> m_running{nullptr};
    std::atomic<int> m_kill_waiters{0};
    std::mutex m_run_m;
    std::condition_variable m_run_cv;
};

class tcp_select_tracker : public select_tracker<CTCPTask>, public ITCPTaskTracker {
public:
    // Fails when the tracker is stopped.
    bool AddTask(CTCPTask& entry) override { return AddEntry(entry); }
    void RemoveTasks(int socket) override { RemoveEntries(socket); }
};
