// Whether the machine can reach the internet at all: a default route on an
// interface that is up (rtnetlink). The web-API client asks before every
// request; the system-state watcher also hears of changes: a started notifier
// posts kReachabilityChangedNotification (the monitor as sender) on the
// application's notification centre each time the answer changes. Tests
// install a FakeReachability.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

inline constexpr const char* kReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

class Reachability {
public:
    // The status the watcher logs: 0 not reachable, else reachable.
    enum : int64_t { kNotReachable = 0, kReachable = 1 };

    virtual ~Reachability() = default;
    static std::shared_ptr<Reachability> Current();
    static std::shared_ptr<Reachability> Install(std::shared_ptr<Reachability> r);

    virtual bool IsReachable() = 0;
    int64_t currentReachabilityStatus() { return IsReachable() ? kReachable : kNotReachable; }
    // Starts the change notifications; false when they cannot be had.
    virtual bool startNotifier() { return false; }
    virtual void stopNotifier() {}
};

// Reads the routing tables afresh on every call (IPv4 and IPv6). Its notifier
// is a thread on a route socket joined to the link and route groups; each
// batch of messages re-reads the tables.
class NetlinkReachability final : public Reachability {
public:
    NetlinkReachability() = default;
    ~NetlinkReachability() override;
    bool IsReachable() override;
    bool startNotifier() override;
    void stopNotifier() override;

private:
    void Watch(int sock, int stop);

    std::mutex mu_;
    std::thread thread_;
    int stop_fd_ = -1;
};

class FakeReachability final : public Reachability {
public:
    explicit FakeReachability(bool reachable = true) : reachable_(reachable) {}
    bool IsReachable() override
    {
        ++calls_;
        return reachable_.load();
    }
    // A change posts the notification once the notifier is started.
    void Set(bool reachable);
    int Calls() const { return calls_.load(); }
    bool startNotifier() override
    {
        notifying_.store(true);
        return true;
    }
    void stopNotifier() override { notifying_.store(false); }

private:
    std::atomic<bool> reachable_;
    std::atomic<bool> notifying_{false};
    std::atomic<int> calls_{0};
};
