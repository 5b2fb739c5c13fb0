// The reactor's timer store: a heap of timer items ordered by due tick and
// then by arming order, with an index from task to its items for cancelling.
// Task references leave the store outside its lock, so a task's destructor
// may use the reactor.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/task.h"
#include "base/tickcount.h"

class task_timed_queue {
public:
    // What NextPopTime reports when no timer is queued.
    static constexpr uint64_t kNone = 0xFFFFFFFFu;

    struct timer_item {
        uint64_t seq;
        uint64_t interval;
        uint64_t due;
        bool once;
        bool cancelled;
        CRefObj<ITask> task;
    };
    using item_ptr = std::shared_ptr<timer_item>;

    task_timed_queue() = default;
    task_timed_queue(const task_timed_queue&) = delete;
    task_timed_queue& operator=(const task_timed_queue&) = delete;

    // A repeating interval below 1 ms is taken as 1 ms: an interval of 0
    // would be due again at every pop and hold the worker for ever.
    bool Push(ITask* task, uint64_t ms, bool once, uint64_t now = gettickcount());
    // Takes one task that is due at `now`; a repeating one is re-armed at
    // `now` + its interval.
    bool Pop(CRefObj<ITask>& out, uint64_t now = gettickcount());
    // kNone when empty, 0 when the first item is due, else ms until it is.
    uint64_t NextPopTime(uint64_t now = gettickcount());
    void Erase(ITask* task);
    void Clean();
    size_t size();
    // A slot that Pop sets to the task it hands out, under the store's lock,
    // so that an Erase that follows a Pop sees the run it let through.
    void SetRunningSlot(std::atomic<ITask*>* slot) { running_ = slot; }

private:
    struct timer_item_less {
        // std heap functions keep the greatest on top: "greater" = later.
        bool operator()(const item_ptr& a, const item_ptr& b) const
        {
            if (a->due != b->due) return a->due > b->due;
            return a->seq > b->seq;
        }
    };
    void heap_push(item_ptr p);
    item_ptr heap_pop();

    std::mutex lock_;
    std::vector<item_ptr> heap_;
    // Posts (one-shot, 0 ms) in arming order. Their (due, seq) only grow, so
    // taking the smaller of this front and the heap top keeps the one order.
    std::deque<timer_item> now_;
    std::multimap<ITask*, item_ptr> index_;
    uint64_t seq_ = 0;
    std::atomic<ITask*>* running_ = nullptr;
};

// Push and Erase taking the task by counted reference.
class task_timed_queue_wrapper : public task_timed_queue {
public:
    bool Push(CRefObj<ITask> task, uint64_t ms, bool once, uint64_t now = gettickcount())
    {
        return task_timed_queue::Push(task.get(), ms, once, now);
    }
    void Erase(CRefObj<ITask> task) { task_timed_queue::Erase(task.get()); }
    using task_timed_queue::Pop;
};
