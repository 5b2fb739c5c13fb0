// The frame filters of the driver, read for every frame on the sender thread
// and by every WriteFrame caller, changed rarely by the network core. Readers
// take a snapshot (a reference taken under a lock held for the copy only); a
// change publishes a new list and, on removal, waits until no thread still
// uses a list holding the removed listener, so after RemoveEventListener
// returns it is never called.
// A listener may call WriteFrame or change the list from its own callback.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/shared_slot.h"
#include "vpn/utun/vnc_interfaces.h"

class VncListenerList {
public:
    using List = std::vector<IVncEventListener*>;

    // A snapshot in use; counts as a user of its list until destroyed.
    class Use {
    public:
        explicit Use(const VncListenerList& owner) : list_(owner.list_.load())
        {
            held().push_back(list_.get());
        }
        ~Use()
        {
            auto& h = held();
            h.erase(std::find(h.begin(), h.end(), list_.get()));
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        const List& operator*() const { return *list_; }
        const List* operator->() const { return list_.get(); }

    private:
        std::shared_ptr<const List> list_;
    };

    VncListenerList() : list_(std::make_shared<const List>()) {}

    // Appends `l` unless present.
    void Add(IVncEventListener* l)
    {
        if (!l) return;
        std::lock_guard lock(change_);
        auto cur = list_.load();
        if (std::find(cur->begin(), cur->end(), l) != cur->end()) return;
        auto next = std::make_shared<List>(*cur);
        next->push_back(l);
        list_.store(std::move(next));
    }

    // Removes every occurrence of `l` and waits for the threads that may still call it.
    void Remove(IVncEventListener* l)
    {
        std::shared_ptr<const List> old;
        {
            std::lock_guard lock(change_);
            old = list_.load();
            if (std::find(old->begin(), old->end(), l) == old->end()) return;
            auto next = std::make_shared<List>(*old);
            next->erase(std::remove(next->begin(), next->end(), l), next->end());
            list_.store(std::move(next));
        }
        // Uses on this thread (a listener removing from its own callback) cannot
        // end while we wait; they see the old list to the end of that frame.
        const auto& h = held();
        const long mine = static_cast<long>(std::count(h.begin(), h.end(), old.get()));
        while (old.use_count() > 1 + mine) std::this_thread::yield();
        // The count is read relaxed above. Giving our reference back is an
        // acquire on the same count the other users released theirs through,
        // so their last calls of `l` happen before we return.
        old.reset();
    }

    bool empty() const { return list_.load()->empty(); }

private:
    static std::vector<const List*>& held()
    {
        thread_local std::vector<const List*> h;
        return h;
    }

    std::mutex change_;
    SharedSlot<const List> list_;
};
