// A shared_ptr that threads read and replace at the same time: a read takes
// its own reference under a lock held only for the copy. (This standard
// library's std::atomic<std::shared_ptr> does not order a read before a later
// replacement: race detectors report it, and a weakly ordered processor may
// pair the new pointer with the old count.)
#pragma once

#include <memory>
#include <mutex>
#include <utility>

template <class T>
class SharedSlot {
public:
    SharedSlot() = default;
    explicit SharedSlot(std::shared_ptr<T> value) : value_(std::move(value)) {}
    SharedSlot(const SharedSlot&) = delete;
    SharedSlot& operator=(const SharedSlot&) = delete;

    std::shared_ptr<T> load() const
    {
        std::lock_guard lock(m_);
        return value_;
    }
    // The value replaced is released after the lock is given up, so its
    // destructor may use the slot.
    void store(std::shared_ptr<T> value)
    {
        {
            std::lock_guard lock(m_);
            value_.swap(value);
        }
    }

private:
    mutable std::mutex m_;
    std::shared_ptr<T> value_;
};
