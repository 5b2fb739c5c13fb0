// A blocking FIFO that can be opened and closed: the reactor's pending and
// completed socket operations, and frame queues elsewhere. Elements removed
// by close are released after the lock is given up, so their destructors may
// use the queue's owner. A queue opened with a limit refuses elements beyond
// it (the newest are the ones turned away).
#pragma once

#include <chrono>
#include <condition_variable>
#include <iterator>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

template <class T>
class sem_queue {
public:
    static constexpr unsigned kInfinite = 0xFFFFFFFFu;

    static constexpr size_t kUnlimited = ~size_t{0};

    bool open(size_t limit = kUnlimited)
    {
        std::list<T> old;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (open_) return false;
            old.swap(items_);
            count_ = 0;
            limit_ = limit;
            open_ = true;
        }
        return true;
    }

    bool close()
    {
        std::list<T> old;
        bool was;
        {
            std::lock_guard<std::mutex> lock(m_);
            was = open_;
            if (!open_) return false;
            old.swap(items_);
            count_ = 0;
            open_ = false;
        }
        cv_.notify_all();
        return was;
    }

    bool push(T item, bool at_back = true)
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (!open_ || count_ >= limit_) return false;
            if (at_back)
                items_.push_back(std::move(item));
            else
                items_.push_front(std::move(item));
            ++count_;
        }
        cv_.notify_one();
        return true;
    }

    // Appends items in order until the limit, waking one waiter once. Returns
    // how many were taken (moved from `items`); `*closed` tells a closed queue
    // from a full one.
    size_t push_batch(std::vector<T>& items, bool* closed = nullptr)
    {
        size_t taken = 0;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (closed) *closed = !open_;
            if (!open_) return 0;
            for (T& item : items) {
                if (count_ >= limit_) break;
                items_.push_back(std::move(item));
                ++count_;
                ++taken;
            }
        }
        if (taken) cv_.notify_one();
        return taken;
    }

    // Waits as pop_timedwait does, then moves up to `max` elements to the end
    // of `out`. 0 with at least one element, 1 when the time ran out, -1 when closed.
    int pop_batch(std::vector<T>& out, size_t max, unsigned ms)
    {
        std::unique_lock<std::mutex> lock(m_);
        if (const int r = wait_locked(lock, ms)) return r;
        for (size_t i = 0; i < max && !items_.empty(); ++i) out.push_back(take_front_locked());
        return 0;
    }

    // Non-blocking take of the first element.
    bool peek(T& out)
    {
        std::lock_guard<std::mutex> lock(m_);
        if (!open_ || items_.empty()) return false;
        out = take_front_locked();
        return true;
    }

    // 0 with the first element, 1 when the time ran out, -1 when closed.
    int pop_timedwait(T& out, unsigned ms)
    {
        std::unique_lock<std::mutex> lock(m_);
        if (const int r = wait_locked(lock, ms)) return r;
        out = take_front_locked();
        return 0;
    }

    // Takes out every element `pred` holds for; they are destroyed after the lock is given up.
    template <class Pred>
    size_t remove_if(Pred pred)
    {
        std::list<T> gone;  // declared before the lock: destroyed after it is given up
        std::lock_guard<std::mutex> lock(m_);
        for (auto it = items_.begin(); it != items_.end();) {
            auto next = std::next(it);
            if (pred(*it)) gone.splice(gone.end(), items_, it);
            it = next;
        }
        count_ -= gone.size();
        return gone.size();
    }

    size_t size()
    {
        std::lock_guard<std::mutex> lock(m_);
        return count_;
    }
    bool is_open()
    {
        std::lock_guard<std::mutex> lock(m_);
        return open_;
    }

private:
    // Waits for an element or the close: 0 with an element, 1 when the time
    // ran out, -1 when closed.
    int wait_locked(std::unique_lock<std::mutex>& lock, unsigned ms)
    {
        auto ready = [this] { return !open_ || !items_.empty(); };
        if (ms == kInfinite)
            cv_.wait(lock, ready);
        else if (!cv_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), ready))
            return 1;
        return open_ ? 0 : -1;
    }
    T take_front_locked()
    {
        T item = std::move(items_.front());
        items_.pop_front();
        --count_;
        return item;
    }

    std::mutex m_;
    std::condition_variable cv_;
    size_t count_ = 0;
    size_t limit_ = kUnlimited;
    std::list<T> items_;
    bool open_ = false;
};
