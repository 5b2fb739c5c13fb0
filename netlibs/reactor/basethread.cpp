/*
 * Runs a pthread through OnBegin, repeated ThreadLoop steps and OnExit, with atomic flags shared
 * between the thread and its owner. Stop raises the stop flag, joins, and clears started_ so that
 * Run can start a new thread.
 */
#include "netlibs/reactor/basethread.h"

#include <unistd.h>

#include "base/thread_name.h"

static ADD_TO_MONITORING_LIST<CBaseThread> s_monitor_basethread("CBaseThread");

CBaseThread::~CBaseThread()
{
    // A joinable thread must not outlive the object it runs on.
    if (started_.load() && !detached_.load()) WaitForStop(~0ul);
}

void CBaseThread::SetThreadName(const char* name)
{
    if (!name) return;
    name_ = name;
    // Only the thread itself renames at once; a name set earlier is applied by ThreadMain.
    if (IsRunning() && thread_tid_.load() == static_cast<pid_t>(::gettid())) zv::NameThisThread(name_);
}

bool CBaseThread::Run_(bool detached)
{
    if (started_.load()) return true;
    started_ = true;
    stop_requested_ = false;
    exited_ = false;
    detached_ = detached;
    caller_tid_ = static_cast<pid_t>(::gettid());
    if (pthread_create(&handle_, nullptr, &CBaseThread::ThreadMain, this) != 0) {
        started_ = false;
        handle_ = pthread_t{};
        return false;
    }
    return true;
}

void* CBaseThread::ThreadMain(void* self)
{
    auto* t = static_cast<CBaseThread*>(self);
    t->thread_tid_ = static_cast<pid_t>(::gettid());
    if (!t->name_.empty()) zv::NameThisThread(t->name_);
    bool detached = t->detached_.load();
    if (detached) pthread_detach(pthread_self());
    t->OnBegin();
    // A stop requested before the first step skips ThreadLoop, but OnBegin and OnExit still run.
    while (!t->IsStopRequested() && t->ThreadLoop()) {
        // A detached thread gets a single step.
        if (detached) break;
    }
    t->exited_ = true;
    t->OnExit();
    return nullptr;
}

bool CBaseThread::WaitForStop(unsigned long)
{
    if (!started_.load()) return true;
    stop_requested_.store(true, std::memory_order_release);
    // ThreadLoop must return for this join to end; the flag does not interrupt it.
    if (!detached_.load()) pthread_join(handle_, nullptr);
    return true;
}

bool CBaseThread::Stop(unsigned long timeout)
{
    if (!started_.load()) return true;
    WaitForStop(timeout);
    handle_ = pthread_t{};
    started_ = false;
    return true;
}
