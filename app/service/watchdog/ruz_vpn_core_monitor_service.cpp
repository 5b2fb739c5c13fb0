/*
 * Turns health numbers into notices of change for the delegate, a repair alert and a reload that
 * is watched until the process appears. Checks run off the main thread and post their result to
 * the main queue, where applyCheck tidies the alert flag, reports a transition and offers the
 * repair. Confirming the alert leads through _beginReloadCore to the monitor and, on success, to
 * pollAfterRepair. While isReloadingCore_ is set, new checks answer kAbsent without looking and
 * results already under way are dropped. The callbacks use weak_from_this, so the service must be
 * owned by a shared_ptr.
 */
#include "app/service/watchdog/ruz_vpn_core_monitor_service.h"

#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/seam.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/service/seams/service_log.h"
#include "app/service/seams/service_ui_host.h"
#include "platform/process/linux_process_system.h"

namespace {

const std::string kMonitorServiceTag = "[RuzVpnCoreMonitorService]";

void MonitorServiceInfo(const std::string& text) { ServiceLog(LogLevel::Info, kMonitorServiceTag + " " + text); }
void MonitorServiceWarn(const std::string& text) { ServiceLog(LogLevel::Warning, kMonitorServiceTag + " " + text); }

SeamSlot<RuzVpnCoreMonitorService>& MonitorServiceSlot()
{
    static SeamSlot<RuzVpnCoreMonitorService> slot([] { return std::make_shared<RuzVpnCoreMonitorService>(); });
    return slot;
}

DispatchQueue CheckQueue() { return GlobalQueue(QualityOfService::kUserInitiated); }

}  // namespace

RuzVpnCoreMonitorService::RuzVpnCoreMonitorService(std::shared_ptr<RuzVpnCoreMonitor> monitor)
    : monitor_(monitor ? std::move(monitor) : std::make_shared<RuzVpnCoreMonitor>())
{
}

std::shared_ptr<RuzVpnCoreMonitorService> RuzVpnCoreMonitorService::shared() { return MonitorServiceSlot().Get(); }

std::shared_ptr<RuzVpnCoreMonitorService> RuzVpnCoreMonitorService::Install(
    std::shared_ptr<RuzVpnCoreMonitorService> service)
{
    return MonitorServiceSlot().Install(std::move(service));
}

int64_t RuzVpnCoreMonitorService::ScanProc(const char* proc, const char* program, bool same_netns)
{
    return zv::platform::RootProcessRunsProgram(proc, program, same_netns) ? kAlive : kAbsent;
}

void RuzVpnCoreMonitorService::setDelegate(std::weak_ptr<RuzVpnCoreMonitorServiceDelegate> delegate)
{
    std::lock_guard<std::mutex> l(mu_);
    delegate_ = std::move(delegate);
}

// Hands out a strong pointer, so the delegate cannot vanish during a notice. The mutex is released
// before the caller uses it, so a delegate may call setDelegate from inside a notice.
std::shared_ptr<RuzVpnCoreMonitorServiceDelegate> RuzVpnCoreMonitorService::delegate() const
{
    std::lock_guard<std::mutex> l(mu_);
    return delegate_.lock();
}

int64_t RuzVpnCoreMonitorService::checkCoreProcessNow()
{
    if (isReloadingCore_.load()) return kAbsent;
    if (MainQueue::IsCurrent()) {
        MonitorServiceWarn("主线程不做阻塞检查，改为后台检查");
        checkCoreProcessNow(nullptr);
        // lastCoreAlive_ starts as true, so before the first finished check this answers kAlive.
        return lastCoreAlive_.load() ? kAlive : kAbsent;
    }
    const int64_t health = performHealthCheck();
    std::weak_ptr<RuzVpnCoreMonitorService> weak = weak_from_this();
    // The caller gets the fresh value at once, while isCoreProcessAlive follows only after the
    // main queue has run applyCheck.
    MainQueue::Async([weak, health] {
        if (auto self = weak.lock()) self->applyCheck(health);
    });
    return health;
}

void RuzVpnCoreMonitorService::checkCoreProcessNow(std::function<void(int64_t)> completion)
{
    std::weak_ptr<RuzVpnCoreMonitorService> weak = weak_from_this();
    CheckQueue().Async([weak, completion = std::move(completion)] {
        auto self = weak.lock();
        // When the service is gone, completion is not called.
        if (!self) return;
        // Read once, so that the reported health and the decision to apply it rest on the same
        // state. During a repair the completion still gets kAbsent.
        const bool reloading = self->isReloadingCore_.load();
        const int64_t health = reloading ? kAbsent : self->performHealthCheck();
        MainQueue::Async([self, health, reloading, completion] {
            if (!reloading) self->applyCheck(health);
            if (completion) completion(health);
        });
    });
}

void RuzVpnCoreMonitorService::applyCheck(int64_t health)
{
    // A repair began since this check was made: its own end decides.
    if (isReloadingCore_.load()) return;
    // Comes first so that an alert closed from outside can be offered again in this same pass.
    _resetInterventionAlertFlagIfDismissedExternally();
    _handleCoreAvailabilityTransition(health == kAlive);
    if (health == kNeedsRepair) _presentInterventionAlertIfNeeded();
}

// Reports changes, not states: checks of 0, 1, 2, 0 give nothing, unavailable, nothing, available,
// since 1 and 2 both count as not alive.
void RuzVpnCoreMonitorService::_handleCoreAvailabilityTransition(bool alive)
{
    auto d = delegate();
    // The first check has no earlier state to compare with, so it reports a missing process but
    // stays silent about a running one.
    if (!hasInitializedCoreState_.exchange(true)) {
        lastCoreAlive_.store(alive);
        if (!alive) {
            MonitorServiceWarn("检测到核心进程不在，通知 RPC 管理类");
            if (d) d->coreMonitorServiceCoreProcessDidBecomeUnavailable(*this);
        }
        return;
    }
    const bool was = lastCoreAlive_.exchange(alive);
    if (alive && !was) {
        MonitorServiceInfo("核心进程已恢复存活，通知 RPC 管理类");
        if (d) d->coreMonitorServiceCoreProcessDidBecomeAvailable(*this);
    } else if (!alive && was) {
        MonitorServiceWarn("核心进程不在，通知 RPC 管理类");
        if (d) d->coreMonitorServiceCoreProcessDidBecomeUnavailable(*this);
    }
}

void RuzVpnCoreMonitorService::_resetInterventionAlertFlagIfDismissedExternally()
{
    // During a reload the progress indicator stands where the alert was, and the flag stays set
    // until the reload ends.
    if (!isShowingInterventionAlert_.load() || isReloadingCore_.load()) return;
    if (ServiceUiHost::shared()->isPresentingAlert()) return;
    MonitorServiceInfo("进程修复弹窗已被外部关闭");
    isShowingInterventionAlert_.store(false);
}

void RuzVpnCoreMonitorService::_presentInterventionAlertIfNeeded()
{
    if (isShowingInterventionAlert_.load()) return;
    // Nothing is recorded when the alert cannot be shown, so the next check that finds
    // kNeedsRepair tries again.
    if (!ServiceUiHost::shared()->canPresentAlert()) return;
    _presentInterventionAlert();
}

void RuzVpnCoreMonitorService::_presentInterventionAlert()
{
    // Set before presenting, so a further check cannot stack a second alert. Cancelling clears it;
    // confirming leaves it to the end of the reload.
    isShowingInterventionAlert_.store(true);
    std::weak_ptr<RuzVpnCoreMonitorService> weak = weak_from_this();
    ServiceUiHost::shared()->presentAlertWithCancel(
        LocalizedString("WARM_PROMPT"), LocalizedString("VPN_PROCESS_UERROR"), LocalizedString("ALERT_CANCEL"),
        LocalizedString("ALERT_SURE"),
        [weak] {
            if (auto self = weak.lock()) self->_beginReloadCore();
        },
        [weak] {
            if (auto self = weak.lock()) self->isShowingInterventionAlert_.store(false);
        });
}

void RuzVpnCoreMonitorService::_beginReloadCore()
{
    // Set before the reload starts, so that a check finishing meanwhile cannot report a transition
    // or raise the alert.
    isReloadingCore_.store(true);
    ServiceUiHost::shared()->showProgressWithMessage(LocalizedString("VPN_CORE_SERVICE_RESTARTING"));
    std::weak_ptr<RuzVpnCoreMonitorService> weak = weak_from_this();
    monitor_->reloadCore([weak](const std::string& result) {
        auto self = weak.lock();
        if (!self) return;
        ServiceUiHost::shared()->hideProgress();
        self->isShowingInterventionAlert_.store(false);
        // Both flags are cleared before the result is examined. After a failure the next check may
        // offer the repair again, and after success pollAfterRepair needs this one down to report
        // the process.
        self->isReloadingCore_.store(false);
        if (!result.empty()) {
            MonitorServiceWarn("守护重载失败: " + result);
            ServiceUiHost::shared()->presentMessage(LocalizedString("WARM_PROMPT"),
                                                    _localizedErrorMessageForResult(result),
                                                    LocalizedString("ALERT_SURE"));
            return;
        }
        MonitorServiceInfo("守护重载成功，通知 RPC 管理类");
        // Told "available" only once the process runs; a later check tells
        // it when it takes longer.
        self->pollAfterRepair(kRepairSettleMs);
    });
}

// Looks, then waits kRepairPollMs and looks again with that much less time left. From 10000 in
// steps of 500 that makes 21 looks at most, the last with 0 left; then it ends silently.
void RuzVpnCoreMonitorService::pollAfterRepair(int64_t left_ms)
{
    std::weak_ptr<RuzVpnCoreMonitorService> weak = weak_from_this();
    CheckQueue().Async([weak, left_ms] {
        auto self = weak.lock();
        if (!self) return;
        if (self->monitorCoreAvailable()) {
            MainQueue::Async([self] {
                // Another repair may have begun since the scan. If a regular check noticed the
                // process first, the transition step finds no change and stays silent.
                if (!self->isReloadingCore_.load()) self->_handleCoreAvailabilityTransition(true);
            });
        } else if (left_ms > 0) {
            CheckQueue().After(kRepairPollMs, [weak, left_ms] {
                if (auto s = weak.lock()) s->pollAfterRepair(left_ms - kRepairPollMs);
            });
        }
    });
}

std::string RuzVpnCoreMonitorService::_localizedErrorMessageForResult(const std::string& result)
{
    if (result == "reloading_in_progress") return LocalizedString("VPN_CORE_RELOAD_IN_PROGRESS");
    // Matched as fragments, because the monitor sends a whole sentence when authorisation fails.
    if (result.find("administrator password") != std::string::npos || result.find("User canceled") != std::string::npos ||
        result.find("-128") != std::string::npos)
        return LocalizedString("VPN_CORE_RELOAD_AUTH_CANCELED");
    if (result == "launchdaemon_reload_verify_failed") return LocalizedString("VPN_CORE_RELOAD_VERIFY_FAILED");
    // Results without a text of their own, such as command_timeout or the repair program's output,
    // reach the user unchanged.
    return result;
}
