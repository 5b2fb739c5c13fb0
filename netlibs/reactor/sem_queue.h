// A blocking FIFO that can be opened and closed: the reactor's pending and
// completed socket operations, and frame queues elsewhere. Elements removed
// by close are released after the lock is given up, so their destructors may
// use the queue's owner.
#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <utility>

template <class T>
class sem_queue {
public:
    static constexpr unsigned kInfinite = 0xFFFFFFFFu;

    bool open()
    {
        std::list<T> old;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (open_) return false;
            old.swap(items_);
            count_ = 0;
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
            if (!open_) return false;
            if (at_back)
                items_.push_back(std::move(item));
            else
                items_.push_front(std::move(item));
            ++count_;
        }
        cv_.notify_one();
        return true;
    }

    // Non-blocking take of the first element.
    bool peek(T& out)
    {
        std::lock_guard<std::mutex> lock(m_);
        if (!open_ || items_.empty()) return false;
        out = std::move(items_.front());
        items_.pop_front();
        --count_;
        return true;
    }

    // 0 with the first element, 1 when the time ran out, -1 when closed.
    int pop_timedwait(T& out, unsigned ms)
    {
        std::unique_lock<std::mutex> lock(m_);
        auto ready = [this] { return !open_ || !items_.empty(); };
        if (ms == kInfinite)
            cv_.wait(lock, ready);
        else if (!cv_.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), ready))
            return 1;
        if (!open_) return -1;
        out = std::move(items_.front());
        items_.pop_front();
        --count_;
        return 0;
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
    std::mutex m_;
    std::condition_variable cv_;
    size_t count_ = 0;
    std::list<T> items_;
    bool open_ = false;
};
