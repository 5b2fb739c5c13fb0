// The reactor: a tracker of pending socket operations and timers run by one
// named worker thread. Every component is handed one and posts its work to it
// with SetTimer(task, 0, true) or AddTask; tasks run only on the worker.
#pragma once

#include <unistd.h>

#include <atomic>
#include <list>
#include <string>

#include "base/lock.h"
#include "netlibs/reactor/basethread.h"
#include "netlibs/reactor/select_tracker.h"

template <class Tracker>
class CReactor_T : public Tracker {
public:
    class CWorkThread : public CBaseThread {
    public:
        explicit CWorkThread(CReactor_T* reactor) : reactor_(reactor) {}
        bool ThreadLoop() override
        {
            if (IsStopRequested()) return false;
            reactor_->DoWork();
            return false;
        }

    private:
        CReactor_T* reactor_;
    };

    CReactor_T() = default;
    ~CReactor_T() override { Stop(); }

    void SetName(const std::string& name) { name_ = name; }
    const std::string& GetName() const { return name_; }

    bool Run(unsigned long n = 1)
    {
        if (running_.load()) return true;
        stopping_ = false;
        if (!Tracker::Start()) return false;
        for (unsigned long i = 0; i < n; ++i) {
            auto* w = new CWorkThread(this);
            w->SetThreadName(name_.c_str());
            if (!w->Run()) {
                delete w;
                break;
            }
            CAutoLock lock(lock_);
            workers_.push_back(w);
            ++worker_count_;
        }
        bool any;
        {
            CAutoLock lock(lock_);
            any = !workers_.empty();
        }
        running_ = any;
        if (!any) Tracker::Stop();
        return any;
    }

    // Not from one of the reactor's own workers: it joins them.
    bool Stop()
    {
        if (!running_.load()) return true;
        stopping_ = true;
        Tracker::Stop();
        std::list<CWorkThread*> workers;
        {
            CAutoLock lock(lock_);
            workers.swap(workers_);
            worker_count_ = 0;
        }
        for (CWorkThread* w : workers) {
            w->Stop();
            delete w;
        }
        running_ = false;
        return true;
    }

    bool IsRunning() const { return running_.load(); }

    // Whether the calling thread is one of this reactor's workers.
    bool IsInWorkerThread()
    {
        pid_t me = static_cast<pid_t>(::gettid());
        CAutoLock lock(lock_);
        for (CWorkThread* w : workers_)
            if (w->ThreadTid() == me) return true;
        return false;
    }

    void DoWork()
    {
        while (!stopping_.load()) {
            CTCPTask entry;
            if (!Tracker::GetComeleted(entry)) break;
            if (entry) entry->Done();
        }
    }

private:
    unsigned long worker_count_ = 0;
    std::list<CWorkThread*> workers_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> running_{false};
    CMutexLock lock_{"reactor workers"};
    std::string name_;
};

using CReactor = CReactor_T<tcp_select_tracker>;
