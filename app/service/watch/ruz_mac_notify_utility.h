// The system-state watcher: sleep and wake, network reachability, the system
// proxy and whether the system applies the DNS settings the network
// prescribes. It tells the VPN service when the machine sleeps and when the
// network is lost or back, checks the account again when the network
// returns, holds VPN connects back while prescribed DNS is off, warns the
// user with local notifications, and runs the application's last steps.
// Every handler runs on the main thread; the flags have no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/api/models/network_models.h"
#include "app/foundation/platform/dns_settings_manager.h"
#include "app/foundation/platform/reachability.h"
#include "app/foundation/platform/sleep_monitor.h"
#include "app/foundation/platform/system_proxy.h"
#include "app/foundation/platform/user_notification_center.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/timer/global_timer.h"
#include "app/foundation/utils/weak_reference_array.h"

// Posted by the program when it is about to end.
inline constexpr const char* NSApplicationWillTerminateNotification = "NSApplicationWillTerminateNotification";

class RuzMacNotifyUtilityDelegate {
public:
    virtual ~RuzMacNotifyUtilityDelegate() = default;
    // The network was found unreachable while an account is logged in.
    virtual void receivedNetworkNotReachable() {}
    // `dns_enable` changed to `enable`.
    virtual void receivedSystemDnsEnable(bool enable) { (void)enable; }
    // The machine is awake with the network reachable again (after a wake,
    // or the network's return while an account is logged in).
    virtual void receivedSystemAlive() {}
};

// The desktop facilities the watcher reads.
struct RuzMacNotifyPlatform {
    std::shared_ptr<Reachability> reachability;
    // The wake's own monitor, read once (not the stored one).
    std::function<std::shared_ptr<Reachability>()> freshReachability;
    std::shared_ptr<SleepMonitor> sleep;
    std::shared_ptr<SystemProxy> proxy;
    std::shared_ptr<DnsSettingsManager> dns;
    std::shared_ptr<UserNotificationCenter> notifications;

    // The program's: the desktop layers in the platform slots.
    static RuzMacNotifyPlatform Desktop();
};

class RuzMacNotifyUtility : public GlobalTimerDelegate, public std::enable_shared_from_this<RuzMacNotifyUtility> {
public:
    static constexpr const char* kTag = "[RuzMacNotifyUtility]";
    static constexpr int64_t kWakeCheckDelayMs = 2000;
    static constexpr int64_t kCheckRetryDelayMs = 5000;
    // How long a sleep waits at most for the service's answer to "SetSleepStatus".
    static constexpr int64_t kSleepDelayLimitMs = 2000;
    static constexpr int64_t kRefreshRefusedCode = 600002;

    // The singleton: made with the desktop layers on the first call (main
    // thread), unless one was installed.
    static std::shared_ptr<RuzMacNotifyUtility> share();
    static std::shared_ptr<RuzMacNotifyUtility> Install(std::shared_ptr<RuzMacNotifyUtility> utility);
    // A watcher on `platform` after the creation steps; main thread.
    static std::shared_ptr<RuzMacNotifyUtility> create(RuzMacNotifyPlatform platform);

    // Watches nothing: awake, online, no barrier (the stand-in of tests).
    RuzMacNotifyUtility() = default;
    ~RuzMacNotifyUtility() override;
    RuzMacNotifyUtility(const RuzMacNotifyUtility&) = delete;
    RuzMacNotifyUtility& operator=(const RuzMacNotifyUtility&) = delete;

    static void addWeakObserver(const std::shared_ptr<RuzMacNotifyUtilityDelegate>& observer);
    static bool checkNetWorkReachable();
    static void finishTaskBeforeApplicationTerminate();
    static void configDns(const std::optional<RuzDnsModel>& model);

    // Awake and the network reachable.
    virtual bool is_alive();
    bool isSettingProxy() const { return settingProxyLog_.has_value() && !settingProxyLog_->empty(); }
    // The network prescribes DNS settings, may not ignore them, and the
    // system's DNS entry is off; then the DNS guide opens too.
    virtual bool barrierVpn_dns();

    void receiveSleepNote();
    void receiveWakeNote();
    void reachabilityChanged();
    void applicationWillTerminate();
    void globalTimerPassed() override;

    bool isSleep() const { return isSleep_; }
    bool netChecking() const { return netChecking_; }
    bool dns_enable() const { return dns_enable_; }
    void setDns_enable(bool enable);
    // Unset until the first proxy check.
    const std::optional<std::string>& settingProxyLog() const { return settingProxyLog_; }
    void setSettingProxyLog(const std::string& summary);
    WeakReferenceArray<RuzMacNotifyUtilityDelegate>& observerArray() { return observers_; }
    // A provider's slot that the watcher itself never reads or sets.
    std::shared_ptr<void> macProvider;

    // The proxy summary of a system proxy dictionary (three lines, or "" when
    // no kind is enabled).
    static std::string ProxySummary(const Json::Value& settings);
    // `user_id` reads as true: a numeric id other than zero, or Y/y/T/t first.
    static bool PrescribesDns(const std::optional<RuzDnsModel>& model);

private:
    void start();
    void _checkNetwork();
    void _startCheck();
    void _checkoutSettingDns();
    void _checkoutSettingProxy();
    void writeDns(const std::optional<RuzDnsModel>& model);
    void notify(const std::function<void(RuzMacNotifyUtilityDelegate&)>& message);
    void postLocalNotification(const std::string& identifier, const std::string& bodyKey);
    void sendStatus(const std::string& action, bool status, std::function<void()> answered = nullptr);
    void log(const std::string& text) const;
    bool dnsSystemEnabled();

    RuzMacNotifyPlatform platform_;
    bool started_ = false;
    bool isSleep_ = false;
    bool netChecking_ = false;
    bool dns_enable_ = true;
    std::optional<std::string> settingProxyLog_;
    WeakReferenceArray<RuzMacNotifyUtilityDelegate> observers_;
    std::vector<NotificationToken> tokens_;
    // Counts the sleeps, so the limit of an earlier one never ends a later one's delay.
    uint64_t sleep_generation_ = 0;
};
