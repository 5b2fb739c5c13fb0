// The tracker behind every reactor: pending socket operations waiting for
// readiness (poll), a timer store, and a wake-up socket paired with an event
// so the worker is woken from any thread whether it waits in poll or idles.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/clock.h"
#include "base/event.h"
#include "base/reference.h"
#include "base/task.h"
#include "netlibs/reactor/sem_queue.h"
#include "netlibs/reactor/task_timed_queue.h"
#include "netlibs/reactor/udp_loopback.h"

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
};

template <class Entry>
class select_tracker;

// Timer deadlines are ticks of the clock the tracker binds to when it starts:
// the one given with SetClock, else the process clock (base/clock.h).
template <>
class select_tracker<CTCPTask> : public ITimer, private IClockTimers {
public:
    enum inner_event_type : uint32_t {
        inner_event_stop = 0,
        inner_event_timer_set = 1,
        inner_event_timer_killed = 2,
        inner_event_task_added = 3,
    };
    // Sockets watched by one poll call; more are served in turn over passes.
    static constexpr size_t kMaxSocketsPerPass = 1023;
    // Due timers run in one pass before sockets get their turn.
    static constexpr int kMaxTimersPerPass = 64;

    select_tracker();
    ~select_tracker() override;
    select_tracker(const select_tracker&) = delete;
    select_tracker& operator=(const select_tracker&) = delete;

    bool Start();
    bool Stop();
    bool IsStopped() const { return m_stopped.load(); }
    // True once the worker could not get a wake-up socket back; posting then
    // fails instead of queueing work that would never run.
    bool IsWakeupLost() const { return m_wakeup_lost.load(); }

    // Fails (and releases an unreferenced task) when the wake-up socket is lost.
    bool SetTimer(ITask* task, uint64_t ms, bool once) override;
    bool KillTimer(ITask* task) override;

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
    int WakeupSocket() { return m_loopback.Socket(); }
    size_t PendingCount() { return m_pending.size(); }
    size_t TimerCount() { return m_timers.size(); }

protected:
    bool AddEntry(CTCPTask& entry);

private:
    uint64_t NextDeadline() override;
    void OnClockAdvanced() override { notify(inner_event_timer_set); }
    bool PostAfterDue(ITask* task) override;
    uint64_t RunCount() override { return m_run_count.load(std::memory_order_relaxed); }
    // Milliseconds the worker may sleep in real time for `clock_ms` of its clock.
    uint64_t real_wait(uint64_t clock_ms);

    void notify(inner_event_type word);
    void finish_pass(std::vector<CTCPTask>& done, CTCPTask& out);
    bool lose_wakeup(std::vector<CTCPTask>& gathered);

    std::atomic<bool> m_stopped{true};
    sem_queue<CTCPTask> m_pending;
    sem_queue<CTCPTask> m_completed;
    task_timed_queue_wrapper m_timers;
    CUdpLoopback m_loopback;
    zovo::event_t* m_event;
    std::atomic<bool> m_wakeup_lost{false};
    std::atomic<IClock*> m_clock_choice{nullptr};
    std::atomic<IClock*> m_clock{nullptr};
    std::atomic<uint64_t> m_run_count{0};
};

class tcp_select_tracker : public select_tracker<CTCPTask>, public ITCPTaskTracker {
public:
    // Fails when the tracker is stopped or has lost its wake-up socket.
    bool AddTask(CTCPTask& entry) override { return AddEntry(entry); }
};
