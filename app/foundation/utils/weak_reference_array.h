// A list of observers held weakly: an observer that goes away leaves the list
// by itself. Visits run on the main queue, one task per member, each task
// holding its member until it has run, so an observer may update its views.
//
// One mutex guards the list instead of a queue of its own: changes are made
// before the call returns, so `count` right after `addWeakObject` counts the
// new member and a visit's snapshot follows every change made before it, and
// visits never run under the lock, so a visit may change the list.
#pragma once

#include <cxxabi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/foundation/runtime/dispatch.h"

// The unqualified class name of a polymorphic object ("RuzMainWindow" for
// an `app::RuzMainWindow`), as log lines name observers.
template <class T>
std::string UnqualifiedClassName(const T& object)
{
    const char* mangled = typeid(object).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : mangled;
    std::free(demangled);
    size_t cut = name.find('<');
    std::string head = cut == std::string::npos ? name : name.substr(0, cut);
    size_t colon = head.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

template <class T>
class WeakReferenceArray {
public:
    using Block = std::function<void(const std::shared_ptr<T>&)>;

    WeakReferenceArray() = default;
    WeakReferenceArray(const WeakReferenceArray&) = delete;
    WeakReferenceArray& operator=(const WeakReferenceArray&) = delete;

    // Live members.
    int64_t count() const
    {
        std::lock_guard lock(mutex_);
        int64_t live = 0;
        for (const auto& member : members_) live += member.expired() ? 0 : 1;
        return live;
    }

    // Adds `object` unless it is held already; nullptr is ignored.
    void addWeakObject(const std::shared_ptr<T>& object)
    {
        if (!object) return;
        std::lock_guard lock(mutex_);
        purgeLocked();
        if (indexLocked(object) < 0) members_.push_back(object);
    }

    void removeWeakObject(const std::shared_ptr<T>& object)
    {
        if (!object) return;
        std::lock_guard lock(mutex_);
        purgeLocked();
        int64_t at = indexLocked(object);
        if (at >= 0) members_.erase(members_.begin() + at);
    }

    void removeAllObjects()
    {
        std::lock_guard lock(mutex_);
        members_.clear();
    }

    // Calls `block` once for every member alive now, each call a later task
    // on the main queue (in the order the members were added); an empty list
    // queues nothing. Returns at once.
    void forInWeakObjectArrayToDo(Block block)
    {
        if (!block) return;
        std::vector<std::shared_ptr<T>> snapshot = snapshotMembers();
        if (snapshot.empty()) return;
        auto shared = std::make_shared<Block>(std::move(block));
        for (auto& member : snapshot) MainQueue::Async([shared, member] { (*shared)(member); });
    }

    // The members alive now, in the order they were added: for a caller
    // that tells them at once, on its own thread.
    std::vector<std::shared_ptr<T>> allObjects() const { return snapshotMembers(); }

    // "WeakReferenceArray(count: N, objects: [<Class: 0x…>, …])".
    std::string description() const
    {
        std::vector<std::shared_ptr<T>> snapshot = snapshotMembers();
        std::string list = "[";
        for (size_t i = 0; i < snapshot.size(); ++i) {
            char address[32];
            std::snprintf(address, sizeof address, "%p", static_cast<const void*>(snapshot[i].get()));
            if (i) list += ", ";
            list += "<" + UnqualifiedClassName(*snapshot[i]) + ": " + address + ">";
        }
        list += "]";
        return "WeakReferenceArray(count: " + std::to_string(snapshot.size()) + ", objects: " + list + ")";
    }

private:
    std::vector<std::shared_ptr<T>> snapshotMembers() const
    {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<T>> live;
        for (const auto& member : members_)
            if (auto strong = member.lock()) live.push_back(std::move(strong));
        return live;
    }

    void purgeLocked()
    {
        std::erase_if(members_, [](const std::weak_ptr<T>& member) { return member.expired(); });
    }

    // Members are the same object when they share the owner, the identity a
    // weak reference keeps (an address could be reused by a later object).
    int64_t indexLocked(const std::shared_ptr<T>& object) const
    {
        for (size_t i = 0; i < members_.size(); ++i)
            if (!members_[i].owner_before(object) && !object.owner_before(members_[i]))
                return static_cast<int64_t>(i);
        return -1;
    }

    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<T>> members_;
};
