/*
 * Keeps weak references to observers and hands each notification to those whose name and sender
 * match. Post delivers at once on the main queue and otherwise queues the delivery there. Deliver
 * copies the matches under the lock and calls them without it, so a handler may add or remove
 * observers or post again.
 */
#include "app/foundation/runtime/notification_center.h"

#include <algorithm>

#include "app/foundation/runtime/dispatch.h"

NotificationCenter& NotificationCenter::Default()
{
    static NotificationCenter* center = new NotificationCenter();  // lives for the process
    return *center;
}

NotificationToken NotificationCenter::AddObserver(std::string name, const void* sender, Handler handler)
{
    auto observer = std::make_shared<NotificationObserver>(std::move(name), sender, std::move(handler));
    std::lock_guard lock(mu_);
    // Dropped tokens leave expired entries behind; they are swept out here and in RemoveObserver.
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(), [](auto& w) { return w.expired(); }),
                     observers_.end());
    observers_.push_back(observer);
    return observer;
}

void NotificationCenter::RemoveObserver(const NotificationToken& token)
{
    if (!token)
        return;
    // Set before the list changes, so a Deliver that has already copied its targets still skips
    // this observer.
    token->removed_ = true;
    std::lock_guard lock(mu_);
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                    [&](auto& w) { return w.expired() || w.lock() == token; }),
                     observers_.end());
}

void NotificationCenter::Post(const std::string& name, const void* sender, const Json::Value& userInfo)
{
    Post(Notification{name, sender, userInfo});
}

void NotificationCenter::Post(const Notification& notification)
{
    if (MainQueue::IsCurrent()) {
        Deliver(notification);
        return;
    }
    // The notification is copied because the caller's may be gone when the job runs. The centre is
    // captured as a plain pointer and must outlive the job.
    MainQueue::Async([this, notification] { Deliver(notification); });
}

void NotificationCenter::Deliver(const Notification& notification)
{
    // Weak until each call: a handler may drop other observers' tokens (or
    // remove them), and those are not called any more.
    std::vector<std::weak_ptr<NotificationObserver>> targets;
    {
        std::lock_guard lock(mu_);
        for (auto& w : observers_)
            if (auto o = w.lock(); o && o->Matches(notification))
                targets.push_back(o);
    }
    for (auto& w : targets) {
        // The strong reference keeps the handler alive through its call, even if the handler drops
        // its own token.
        auto o = w.lock();
        if (!o || o->removed_)
            continue;
        o->handler_(notification);
    }
}

size_t NotificationCenter::ObserverCount()
{
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (auto& w : observers_)
        if (!w.expired())
            ++n;
    return n;
}
