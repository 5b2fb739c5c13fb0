// Whether the daemon is there now, as the RPC VPN manager asks it at each
// heartbeat and when the link is ready again; the two transitions it is told
// about (the process lost, the process back); and, when systemd will not
// bring the daemon back, the repair alert and the repair behind the main
// window's progress indicator (shown through ServiceUiHost).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/service/watchdog/ruz_vpn_core_monitor.h"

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
    // Health: 0 the process runs; 1 it is absent (systemd starts it again,
    // or a repair runs); 2 the unit needs repair.
    enum : int64_t { kAlive = 0, kAbsent = 1, kNeedsRepair = 2 };
    // How long a finished repair waits for the process before it leaves the
    // news to a later check, and how often it looks.
    static constexpr int64_t kRepairSettleMs = 10000;
    static constexpr int64_t kRepairPollMs = 500;

    // Null: a monitor of this machine's daemon.
    explicit RuzVpnCoreMonitorService(std::shared_ptr<RuzVpnCoreMonitor> monitor = nullptr);
    virtual ~RuzVpnCoreMonitorService() = default;

    static std::shared_ptr<RuzVpnCoreMonitorService> shared();
    static std::shared_ptr<RuzVpnCoreMonitorService> Install(std::shared_ptr<RuzVpnCoreMonitorService> service);

    // Checks now on the caller's queue (the heartbeat's) and posts the
    // transition and alert step to the main queue. Refused on the main
    // thread, which never waits for systemctl: it then answers from the last
    // check (0 or 1) and has the completion form check instead.
    int64_t checkCoreProcessNow();
    // The check on a worker queue; the transition, the alert and
    // `completion` on the main queue.
    void checkCoreProcessNow(std::function<void(int64_t health)> completion);
    bool isCoreProcessAlive() const { return lastCoreAlive_.load(); }

    void setDelegate(std::weak_ptr<RuzVpnCoreMonitorServiceDelegate> delegate);
    const std::shared_ptr<RuzVpnCoreMonitor>& monitor() const { return monitor_; }

    bool isShowingInterventionAlert() const { return isShowingInterventionAlert_.load(); }
    bool isReloadingCore() const { return isReloadingCore_.load(); }
    bool hasInitializedCoreState() const { return hasInitializedCoreState_.load(); }

    // The user's text for a repair result.
    static std::string _localizedErrorMessageForResult(const std::string& result);

    // The scan of /proc: 0 when a process of root's runs `program` (a path,
    // or a bare name matched against argv[0]'s last part), else 1.
    static int64_t ScanProc(const char* proc = "/proc", const char* program = "vynvpn-enterprise",
                            bool same_netns = false);

protected:
    // The health check itself; any thread but the main one.
    virtual int64_t performHealthCheck() { return monitor_->performHealthCheck(); }
    virtual bool monitorCoreAvailable() { return monitor_->monitorCoreAvailable(); }

private:
    void applyCheck(int64_t health);
    void _handleCoreAvailabilityTransition(bool alive);
    void _resetInterventionAlertFlagIfDismissedExternally();
    void _presentInterventionAlertIfNeeded();
    void _presentInterventionAlert();
    void _beginReloadCore();
    void pollAfterRepair(int64_t left_ms);
    std::shared_ptr<RuzVpnCoreMonitorServiceDelegate> delegate() const;

    std::shared_ptr<RuzVpnCoreMonitor> monitor_;
    // Changed on the main thread only; read from the checking queues too.
    std::atomic<bool> isShowingInterventionAlert_{false};
    std::atomic<bool> isReloadingCore_{false};
    std::atomic<bool> hasInitializedCoreState_{false};
    std::atomic<bool> lastCoreAlive_{true};
    mutable std::mutex mu_;
    std::weak_ptr<RuzVpnCoreMonitorServiceDelegate> delegate_;
};
