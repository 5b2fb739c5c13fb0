// A blocking FIFO that can be opened and closed: the reactor's pending and
// completed socket operations, and frame queues elsewhere. Elements removed
// by close are released after the lock is given up, so their destructors may
// use the queue's owner. A queue opened with a limit refuses elements beyond
// it (the newest are the ones turned away). The elements sit in a ring that
// grows by doubling and keeps its room: a queue in steady use allocates
// nothing, where a node per element would be allocated on the thread that
// pushes and freed on the one that pops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace sem_queue_detail {

// A FIFO in a ring of 2^n slots (T default-constructible and movable).
template <class T>
class ring {
public:
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    void push_back(T item)
    {
        if (size_ == slots_.size()) grow();
        slots_[(head_ + size_) & (slots_.size() - 1)] = std::move(item);
        ++size_;
    }
    void push_front(T item)
    {
        if (size_ == slots_.size()) grow();
        head_ = (head_ + slots_.size() - 1) & (slots_.size() - 1);
        slots_[head_] = std::move(item);
        ++size_;
    }
    T take_front()
    {
        T item = std::move(slots_[head_]);
        slots_[head_] = T();
        head_ = (head_ + 1) & (slots_.size() - 1);
        --size_;
        return item;
    }
    // Moves every element `pred` holds for to the end of `out`, in order;
    // the rest keep theirs.
    template <class Pred>
    size_t take_if(Pred& pred, std::vector<T>& out)
    {
        size_t kept = 0;
        const size_t mask = slots_.size() - 1;
        for (size_t i = 0; i < size_; ++i) {
            T& item = slots_[(head_ + i) & mask];
            if (pred(item)) {
                out.push_back(std::move(item));
                item = T();
            } else if (kept != i) {
                slots_[(head_ + kept) & mask] = std::move(item);
                item = T();
                ++kept;
            } else {
                ++kept;
            }
        }
        const size_t taken = size_ - kept;
        size_ = kept;
        return taken;
    }
    void swap(ring& other) noexcept
    {
        slots_.swap(other.slots_);
        std::swap(head_, other.head_);
        std::swap(size_, other.size_);
    }

private:
    void grow()
    {
        std::vector<T> bigger(slots_.empty() ? 16 : slots_.size() * 2);
        for (size_t i = 0; i < size_; ++i) bigger[i] = std::move(slots_[(head_ + i) & (slots_.size() - 1)]);
        slots_.swap(bigger);
        head_ = 0;
    }

    std::vector<T> slots_;
    size_t head_ = 0;
    size_t size_ = 0;
};

}  // namespace sem_queue_detail

template <class T>
class sem_queue {
public:
    static constexpr unsigned kInfinite = 0xFFFFFFFFu;

    static constexpr size_t kUnlimited = ~size_t{0};

    bool open(size_t limit = kUnlimited)
    {
        sem_queue_detail::ring<T> old;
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
        sem_queue_detail::ring<T> old;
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
        std::vector<T> gone;  // declared before the lock: destroyed after it is given up
        std::lock_guard<std::mutex> lock(m_);
        const size_t taken = items_.take_if(pred, gone);
        count_ -= taken;
        return taken;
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
        --count_;
        return items_.take_front();
    }

    std::mutex m_;
    std::condition_variable cv_;
    size_t count_ = 0;
    size_t limit_ = kUnlimited;
    sem_queue_detail::ring<T> items_;
    bool open_ = false;
};
