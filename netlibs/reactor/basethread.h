// A thread with a begin step, a loop step and an exit step; the reactor's
// worker is one. Stopping asks the loop to end and joins the thread.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <string>

#include "base/object_monitor.h"

class CBaseThread {
public:
    CBaseThread() = default;
    virtual ~CBaseThread();
    CBaseThread(const CBaseThread&) = delete;
    CBaseThread& operator=(const CBaseThread&) = delete;

    virtual bool Run() { return Run_(false); }
    virtual bool Stop() { return Stop(~0ul); }
    // The join has no limit; the time-out is accepted for callers that pass one.
    virtual bool Stop(unsigned long timeout);
    virtual bool Run_(bool detached);
    // One step of the loop; returning false ends the thread.
    virtual bool ThreadLoop() = 0;
    virtual bool WaitForStop(unsigned long timeout);
    virtual void OnExit() {}
    virtual void OnBegin() {}

    // Also the system's name of the thread (its first 15 bytes), as top and
    // perf show it: from its start when set before Run, at once when the
    // thread sets its own.
    void SetThreadName(const char* name);
    const std::string& GetThreadName() const { return name_; }
    bool IsRunning() const { return started_.load() && !exited_.load(); }
    bool IsStopRequested() const { return stop_requested_.load(std::memory_order_acquire); }
    pid_t CallerTid() const { return caller_tid_.load(); }
    pid_t ThreadTid() const { return thread_tid_.load(); }

private:
    static void* ThreadMain(void* self);

    OBJECT_MONITOR<CBaseThread> monitor_;
    pthread_t handle_{};
    std::atomic<bool> started_{false};
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> exited_{false};
    std::atomic<bool> detached_{false};
    std::atomic<pid_t> caller_tid_{0};
    std::atomic<pid_t> thread_tid_{0};
    std::string name_;
};
