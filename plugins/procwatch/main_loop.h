// A small event loop run on a thread the host lends: named events signalled
// from any thread, a periodic timeout and a queue of notification texts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace procwatch {

template <class T>
class EventQueue {
public:
    void push(const T& v)
    {
        std::lock_guard<std::mutex> l(lock_);
        items_.push_back(v);
    }
    T front() const
    {
        std::lock_guard<std::mutex> l(lock_);
        return items_.front();
    }
    void pop()
    {
        std::lock_guard<std::mutex> l(lock_);
        items_.pop_front();
    }
    // Takes the head out in one step; false when empty.
    bool take(T& out)
    {
        std::lock_guard<std::mutex> l(lock_);
        if (items_.empty()) return false;
        out = std::move(items_.front());
        items_.pop_front();
        return true;
    }
    size_t size() const
    {
        std::lock_guard<std::mutex> l(lock_);
        return items_.size();
    }
    void clear()
    {
        std::lock_guard<std::mutex> l(lock_);
        items_.clear();
    }

private:
    mutable std::mutex lock_;
    std::deque<T> items_;
};

class MainLoop {
public:
    explicit MainLoop(int timeoutSeconds);
    virtual ~MainLoop() = default;
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    virtual void onTimeout() {}
    virtual void notifyCallback(const std::string& text) = 0;

    void init();
    void registerEvent(const std::string& name, std::function<void()> callback);
    void sendEventSignal(const std::string& name);
    // A copy of a non-null text goes to notifyCallback on the loop's thread;
    // the loop is signalled in every case.
    int notify(const char* text);
    void onNotification();
    // Runs until stopRequested: returns within a wake-up of a stop.
    void run();
    // Asks run() to end; any thread.
    void requestStop();

    // How often the loop ran its timeout and its notification handler.
    int timeoutRuns() const { return timeoutRuns_.load(); }
    int notificationRuns() const { return notificationRuns_.load(); }

protected:
    std::map<std::string, std::function<void()>> handlers;
    std::condition_variable wakeup;
    // Held by the loop while handlers run.
    std::mutex waitLock;
    std::atomic<bool> stopRequested{false};
    std::deque<std::string> signals;
    // Guards `signals` and `handlers`; the loop waits under it, and every
    // signal and stop is given under it, so none falls between a check and a wait.
    std::mutex signalLock;
    std::chrono::steady_clock::time_point lastTimeout;
    int timeoutSeconds;
    EventQueue<std::string> notifications;

private:
    std::atomic<int> timeoutRuns_{0};
    std::atomic<int> notificationRuns_{0};
};

}  // namespace procwatch
