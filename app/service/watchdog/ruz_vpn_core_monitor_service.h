// Whether the daemon's process runs, as the RPC VPN manager asks it at each
// heartbeat and when the link is ready again, and the two transitions it is
// told about: the process lost and the process back. Until the watchdog
// lands its repair, the check is a scan of /proc for a process of root's
// whose program is "vynvpn-enterprise".
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class RuzVpnCoreMonitorService;

class RuzVpnCoreMonitorServiceDelegate {
public:
    virtual ~RuzVpnCoreMonitorServiceDelegate() = default;
    // On the main queue.
    virtual void coreMonitorServiceCoreProcessDidBecomeUnavailable(RuzVpnCoreMonitorService& service)
    {
        (void)service;
    }
    virtual void coreMonitorServiceCoreProcessDidBecomeAvailable(RuzVpnCoreMonitorService& service) { (void)service; }
};

class RuzVpnCoreMonitorService : public std::enable_shared_from_this<RuzVpnCoreMonitorService> {
public:
    // Health: 0 the process runs; 1 it is absent (its service job will start
    // it again); 2 the job needs repair.
    enum : int64_t { kAlive = 0, kAbsent = 1, kNeedsRepair = 2 };

    virtual ~RuzVpnCoreMonitorService() = default;

    static std::shared_ptr<RuzVpnCoreMonitorService> shared();
    static std::shared_ptr<RuzVpnCoreMonitorService> Install(std::shared_ptr<RuzVpnCoreMonitorService> service);

    // Checks now and applies the transition on the main thread (directly on
    // it, else waiting for the main queue); never from the main queue's own
    // tasks when another queue is waiting on it.
    int64_t checkCoreProcessNow();
    // The same without blocking: the check on a global queue, the transition
    // and `completion` on the main queue.
    void checkCoreProcessNow(std::function<void(int64_t health)> completion);
    bool isCoreProcessAlive() const { return last_alive_.load(); }

    void setDelegate(std::weak_ptr<RuzVpnCoreMonitorServiceDelegate> delegate);

    // The scan of /proc (the program's default): 0 when a process of root's
    // runs the program `name`, else 1. `proc` is the folder to scan; with
    // `same_netns`, only processes in the caller's network namespace count
    // (needs the right to read their namespace links).
    static int64_t ScanProc(const char* proc = "/proc", const char* name = "vynvpn-enterprise",
                            bool same_netns = false);

protected:
    // The health check itself; any thread.
    virtual int64_t performHealthCheck() { return ScanProc(); }

private:
    void handleCoreAvailabilityTransition(bool alive);

    std::atomic<bool> last_alive_{true};
    bool has_initialized_ = false;  // main thread only
    mutable std::mutex mu_;
    std::weak_ptr<RuzVpnCoreMonitorServiceDelegate> delegate_;
};
