/*
 * Keeps a locked count of unfinished work and a list of tasks to queue once it reaches zero.
 * Copies of a handle share one State, and the jobs that Async queues hold a copy too, so the State
 * outlives the caller's own handle. The Leave that brings the count to zero takes the whole list,
 * wakes the waiters and queues the tasks after unlocking.
 */
#include "app/foundation/runtime/dispatch_group.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "app/foundation/runtime/runtime.h"

struct DispatchGroup::State {
    std::mutex mu;
    std::condition_variable empty;
    int64_t count = 0;
    std::vector<std::pair<DispatchQueue, DispatchTask>> waiting;
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::Enter() const
{
    std::lock_guard lock(state_->mu);
    ++state_->count;
}

void DispatchGroup::Leave() const
{
    std::vector<std::pair<DispatchQueue, DispatchTask>> due;
    {
        std::lock_guard lock(state_->mu);
        if (state_->count == 0) {
            fprintf(stderr, "[DispatchGroup] leave without a matching enter, ignored\n");
            return;
        }
        if (--state_->count > 0)
            return;
        // After two enters the first Leave stops at 1 and the second gets here. The swap empties
        // the list, so a later round cannot queue these tasks again.
        due.swap(state_->waiting);
    }
    state_->empty.notify_all();
    // Queued outside the lock: a queue's Async may run the task at once on a
    // pool thread, and that task may use this group again.
    for (auto& [queue, task] : due)
        queue.Async(std::move(task));
}

void DispatchGroup::Notify(const DispatchQueue& queue, DispatchTask task) const
{
    if (!task)
        return;
    {
        // The count check and the append share one lock; otherwise the last Leave could slip in
        // between them and strand the task.
        std::lock_guard lock(state_->mu);
        if (state_->count > 0) {
            state_->waiting.emplace_back(queue, std::move(task));
            return;
        }
    }
    queue.Async(std::move(task));
}

void DispatchGroup::Async(const DispatchQueue& queue, DispatchTask task) const
{
    if (!task || !queue)
        return;
    // Entered before the task is queued, so a Wait or Notify right after this call already counts
    // it.
    Enter();
    queue.Async([group = *this, t = std::move(task)] {
        // Leaves even when the task throws: the queue reports the exception.
        struct LeaveOnExit {
            const DispatchGroup& g;
            ~LeaveOnExit() { g.Leave(); }
        } leave{group};
        t();
    });
}

bool DispatchGroup::Wait(int64_t timeout_ms) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(timeout_ms, 0));
    auto runtime = Runtime::Current();
    for (;;) {
        {
            std::lock_guard lock(state_->mu);
            if (state_->count == 0)
                return true;
        }
        if (runtime->PumpOne())
            continue;
        std::unique_lock lock(state_->mu);
        // Sleeps at most 5 ms at a time, because a job that becomes ready for PumpOne does not
        // signal this condition variable.
        auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
        state_->empty.wait_until(lock, slice, [&] { return state_->count == 0; });
        if (state_->count == 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

int64_t DispatchGroup::Pending() const
{
    std::lock_guard lock(state_->mu);
    return state_->count;
}
