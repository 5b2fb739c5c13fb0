// Named notifications between the application's components: a name, the
// sender (compared by address, never dereferenced) and user info as a JSON
// value. Observers are always called on the main queue: a post made on the
// main queue reaches them at once, before Post returns; a post from anywhere
// else reaches them later on the main queue, posts in the order made. An
// observer lives as long as the token AddObserver gave for it.
#pragma once

#include <json/json.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct Notification {
    std::string name;
    const void* sender = nullptr;
    Json::Value userInfo;
};

class NotificationObserver;
// Dropping the last copy removes the observer; no call starts after that.
using NotificationToken = std::shared_ptr<NotificationObserver>;

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The application's one centre.
    static NotificationCenter& Default();

    // Observes `name` (empty: every name) from `sender` (nullptr: anyone).
    [[nodiscard]] NotificationToken AddObserver(std::string name, const void* sender, Handler handler);
    // Ends the token's observation now, even while other copies exist.
    void RemoveObserver(const NotificationToken& token);

    void Post(const std::string& name, const void* sender = nullptr, const Json::Value& userInfo = Json::Value());
    void Post(const Notification& notification);

    size_t ObserverCount();

private:
    void Deliver(const Notification& notification);

    std::mutex mu_;
    std::vector<std::weak_ptr<NotificationObserver>> observers_;
};

class NotificationObserver {
public:
    NotificationObserver(std::string name, const void* sender, NotificationCenter::Handler handler)
        : name_(std::move(name)), sender_(sender), handler_(std::move(handler))
    {
    }
    bool Matches(const Notification& n) const
    {
        return (name_.empty() || name_ == n.name) && (!sender_ || sender_ == n.sender);
    }

private:
    friend class NotificationCenter;
    const std::string name_;
    const void* const sender_;
    const NotificationCenter::Handler handler_;
    std::atomic<bool> removed_{false};
};
