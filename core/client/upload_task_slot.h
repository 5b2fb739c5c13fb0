// The timed work of the uploaders: a slot holding the one pending task of a
// kind on a reactor, replaced or cancelled from any thread, and tasks that
// reach their uploader only while it lives.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "base/reference.h"
#include "base/task.h"
#include "netlibs/reactor/reactor.h"

class CReactorTaskSlot {
public:
    CReactorTaskSlot() = default;
    CReactorTaskSlot(const CReactorTaskSlot&) = delete;
    CReactorTaskSlot& operator=(const CReactorTaskSlot&) = delete;

    // Cancels the pending task and puts `task` (taken over) in its place, due
    // on `reactor` in `ms`.
    void Arm(CReactor& reactor, ITask* task, uint64_t ms)
    {
        CRefObj<ITask> next(task);
        CRefObj<ITask> old;
        std::lock_guard<std::mutex> l(m_);
        if (task_) reactor.CancelTimer(task_.get());
        old = task_;
        task_ = next;
        reactor.SetTimer(next.get(), ms, true);
    }
    // Cancels and drops the pending task; from another thread than the
    // reactor's, returns once a run of it under way has ended.
    void Kill(CReactor& reactor)
    {
        CRefObj<ITask> old;
        {
            std::lock_guard<std::mutex> l(m_);
            old = std::move(task_);
        }
        // Outside the lock: the run waited for may re-arm this slot.
        if (old) reactor.KillTimer(old.get());
    }
    bool Pending()
    {
        std::lock_guard<std::mutex> l(m_);
        return static_cast<bool>(task_);
    }

private:
    std::mutex m_;
    CRefObj<ITask> task_;
};

// A task that runs f(object) while the object, held by shared pointers, lives.
template <class T, class F>
ITask* WhileAlive(std::weak_ptr<T> weak, F f)
{
    return MakeTask([weak = std::move(weak), f = std::move(f)]() mutable {
        if (std::shared_ptr<T> self = weak.lock()) f(*self);
    });
}
