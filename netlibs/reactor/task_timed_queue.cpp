// With optimisation, g++ 12 speculatively devirtualises the release of an
// ITask held here to CUnknownTask2 and then misreads its `delete this` as
// freeing a pointer into the middle of an object.
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"

#include "netlibs/reactor/task_timed_queue.h"

#include <algorithm>

// Keeps timers in two stores under one lock: one-shot items with no delay go to the now_ deque,
// the others to a binary heap, and both draw seq from the same counter. Pop compares the two
// fronts by (due, seq) and takes the earlier. A heap item is shared with index_, so Erase can mark
// it cancelled and take its task without searching the heap; the emptied item stays queued until
// Pop meets it at the front.
void task_timed_queue::heap_push(item_ptr p)
{
    heap_.push_back(std::move(p));
    std::push_heap(heap_.begin(), heap_.end(), timer_item_less{});
}

task_timed_queue::item_ptr task_timed_queue::heap_pop()
{
    std::pop_heap(heap_.begin(), heap_.end(), timer_item_less{});
    item_ptr p = std::move(heap_.back());
    heap_.pop_back();
    return p;
}

bool task_timed_queue::Push(ITask* task, uint64_t ms, bool once, uint64_t now)
{
    if (!task) return false;
    if (once && ms == 0) {
        timer_item item{0, 0, 0, true, false, CRefObj<ITask>(task)};
        std::lock_guard<std::mutex> lock(lock_);
        item.seq = seq_++;
        // Never before an item already queued here, even if a caller passes an older `now`.
        item.due = now_.empty() || now_.back().due < now ? now : now_.back().due;
        now_.push_back(std::move(item));
        return true;
    }
    if (!once && ms < 1) ms = 1;
    auto item = std::make_shared<timer_item>();
    item->interval = ms;
    item->once = once;
    item->cancelled = false;
    item->task = task;
    std::lock_guard<std::mutex> lock(lock_);
    item->seq = seq_++;
    item->due = now + ms;
    // The index copies the pointer before the next line moves it into the heap.
    index_.emplace(task, item);
    heap_push(std::move(item));
    return true;
}

bool task_timed_queue::Pop(CRefObj<ITask>& out, uint64_t now)
{
    std::vector<item_ptr> dropped;  // released after the lock
    std::lock_guard<std::mutex> lock(lock_);
    while (!now_.empty() && now_.front().cancelled) now_.pop_front();
    while (!heap_.empty() && heap_.front()->cancelled) dropped.push_back(heap_pop());
    if (!now_.empty()) {
        const timer_item& f = now_.front();
        // With a post due at 100, a timer due at 99 goes first and one due at 101 goes after; at
        // equal ticks the lower seq, armed earlier, wins.
        bool first = heap_.empty() || f.due < heap_.front()->due ||
                     (f.due == heap_.front()->due && f.seq < heap_.front()->seq);
        if (first) {
            if (f.due > now) return false;
            out = std::move(now_.front().task);
            now_.pop_front();
            if (running_) running_->store(out.get(), std::memory_order_relaxed);
            return true;
        }
    }
    while (!heap_.empty()) {
        const item_ptr& top = heap_.front();
        if (top->cancelled) {
            dropped.push_back(heap_pop());
            continue;
        }
        if (top->due > now) return false;
        item_ptr item = heap_pop();
        if (item->once) {
            // One task may be armed several times, so only the entry for this very item goes; its
            // other timers must stay cancellable.
            auto range = index_.equal_range(item->task.get());
            for (auto it = range.first; it != range.second;) {
                if (it->second == item)
                    it = index_.erase(it);
                else
                    ++it;
            }
            out = std::move(item->task);
            dropped.push_back(std::move(item));
        } else {
            // Copied, not moved: the item keeps its reference for the next run, and its index_
            // entry still points to it.
            out = item->task;
            item->seq = seq_++;
            // Counted from now, so missed runs are not made up: a 30 ms timer due at 100 but
            // popped at 145 is next due at 175.
            item->due = now + item->interval;
            heap_push(std::move(item));
        }
        if (running_) running_->store(out.get(), std::memory_order_relaxed);
        return true;
    }
    return false;
}

uint64_t task_timed_queue::NextPopTime(uint64_t now)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (heap_.empty() && now_.empty()) return kNone;
    uint64_t due = kNone;
    if (!heap_.empty()) due = heap_.front()->due;
    if (!now_.empty() && now_.front().due < due) due = now_.front().due;
    if (due <= now) return 0;
    // The cap keeps a very distant timer from being reported as kNone, which would mean an empty
    // store.
    return std::min<uint64_t>(due - now, kNone - 1);
}

void task_timed_queue::Erase(ITask* task)
{
    // Declared outside the locked block, so the references are dropped after the lock is released.
    std::vector<CRefObj<ITask>> tasks;
    {
        std::lock_guard<std::mutex> lock(lock_);
        auto range = index_.equal_range(task);
        for (auto it = range.first; it != range.second; ++it) {
            it->second->cancelled = true;
            tasks.push_back(std::move(it->second->task));
        }
        index_.erase(range.first, range.second);
        // Posts are not in index_, so they are found by a scan.
        for (timer_item& it : now_)
            if (!it.cancelled && it.task.get() == task) {
                it.cancelled = true;
                tasks.push_back(std::move(it.task));
            }
    }
}

void task_timed_queue::Clean()
{
    // The swapped-out containers are destroyed at the end of the function, when the lock is
    // already free.
    std::vector<item_ptr> heap;
    std::multimap<ITask*, item_ptr> index;
    std::deque<timer_item> posts;
    {
        std::lock_guard<std::mutex> lock(lock_);
        heap.swap(heap_);
        index.swap(index_);
        posts.swap(now_);
    }
}

size_t task_timed_queue::size()
{
    std::lock_guard<std::mutex> lock(lock_);
    // Includes cancelled items that Pop has not discarded yet.
    return heap_.size() + now_.size();
}
