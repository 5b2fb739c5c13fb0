/*
 * Turns sleep, wake, reachability and timer events into status calls to the VPN service, calls on
 * registered observers, and local notifications. A watcher is made by create, whose start step
 * registers the handlers; the platform layers it reads may each be absent. Wake and reachability
 * events lead into the account check, which picks a token, asks for the account state and reports
 * a restored network to the service only once that check passes. The timer path compares the proxy
 * and DNS state with the last one stored and acts on changes. isSleep_ and netChecking_ link the
 * paths: the first stops checks during sleep, the second keeps a second check from starting while
 * one runs or waits for its retry.
 */
#include "app/service/watch/ruz_mac_notify_utility.h"

#include <cctype>

#include "app/api/ruz_acc_mgr.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/seam.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/service/rpc/ruz_oc_rpc_acceptor.h"
#include "app/service/seams/ruz_tesksafe_utility.h"
#include "app/service/seams/service_log.h"
#include "app/service/seams/service_ui_host.h"
#include "app/service/vpn/ruz_rpc_vpn_manager.h"
#include "app/service/vpn/ruz_vpn_manager.h"

namespace {

SeamSlot<RuzMacNotifyUtility>& Slot()
{
    static SeamSlot<RuzMacNotifyUtility> slot(
        [] { return RuzMacNotifyUtility::create(RuzMacNotifyPlatform::Desktop()); });
    return slot;
}

std::string Flag(bool b) { return b ? "1" : "0"; }

// A number with no fraction is written as an integer, so a port stored as 8080.0 still gives
// "8080". Null, arrays and objects give "".
std::string Text(const Json::Value& v)
{
    if (v.isString()) return v.asString();
    if (v.isIntegral()) return std::to_string(v.asLargestInt());
    if (v.isNumeric()) return std::to_string(v.asDouble());
    return "";
}

// A lone string counts as a list of one. An element that is no text or number keeps its place as
// "", which writeDns relies on when it looks at the first server.
std::vector<std::string> Texts(const Json::Value& list)
{
    std::vector<std::string> out;
    if (list.isArray())
        for (const auto& v : list) out.push_back(Text(v));
    else if (list.isString())
        out.push_back(list.asString());
    return out;
}

}  // namespace

RuzMacNotifyPlatform RuzMacNotifyPlatform::Desktop()
{
    RuzMacNotifyPlatform p;
    p.reachability = std::make_shared<NetlinkReachability>();
    p.freshReachability = [] { return std::make_shared<NetlinkReachability>(); };
    p.sleep = SleepMonitor::Current();
    p.proxy = SystemProxy::Current();
    p.dns = std::make_shared<ResolvedDnsSettingsManager>([] { return RuzAccMgr::shared()->localIp(); });
    p.notifications = UserNotificationCenter::currentNotificationCenter();
    return p;
}

std::shared_ptr<RuzMacNotifyUtility> RuzMacNotifyUtility::share() { return Slot().Get(); }
std::shared_ptr<RuzMacNotifyUtility> RuzMacNotifyUtility::Install(std::shared_ptr<RuzMacNotifyUtility> u)
{
    return Slot().Install(std::move(u));
}

// The start step is separate from the constructor because it calls shared_from_this, which works
// only once a shared_ptr owns the object.
std::shared_ptr<RuzMacNotifyUtility> RuzMacNotifyUtility::create(RuzMacNotifyPlatform platform)
{
    auto u = std::make_shared<RuzMacNotifyUtility>();
    u->platform_ = std::move(platform);
    u->start();
    return u;
}

RuzMacNotifyUtility::~RuzMacNotifyUtility()
{
    // A watcher built by the plain constructor never started the notifier, so it has none to stop.
    if (started_ && platform_.reachability) platform_.reachability->stopNotifier();
}

void RuzMacNotifyUtility::log(const std::string& text) const { ServiceLog(LogLevel::Info, std::string(kTag) + " " + text); }

void RuzMacNotifyUtility::start()
{
    started_ = true;
    // Its setter runs, with no observer to tell yet.
    dns_enable_ = false;
    setDns_enable(true);
    std::weak_ptr<RuzMacNotifyUtility> weak = weak_from_this();
    // Wraps a member handler so that the registration holds only a weak reference: the watcher's
    // lifetime does not depend on the notification center, and a note that arrives after its end
    // is dropped.
    auto on = [weak](void (RuzMacNotifyUtility::*handler)()) {
        return [weak, handler](const Notification&) {
            if (auto self = weak.lock()) ((*self).*handler)();
        };
    };
    NotificationCenter& center = NotificationCenter::Default();
    if (platform_.reachability) {
        platform_.reachability->startNotifier();
        tokens_.push_back(center.AddObserver(kReachabilityChangedNotification, platform_.reachability.get(),
                                             on(&RuzMacNotifyUtility::reachabilityChanged)));
    }
    // Both handlers are registered before the monitor starts, so a note posted right at its start
    // already finds them.
    if (platform_.sleep) {
        const void* sender = platform_.sleep.get();
        tokens_.push_back(center.AddObserver(NSWorkspaceDidWakeNotification, sender, on(&RuzMacNotifyUtility::receiveWakeNote)));
        tokens_.push_back(
            center.AddObserver(NSWorkspaceWillSleepNotification, sender, on(&RuzMacNotifyUtility::receiveSleepNote)));
        platform_.sleep->start();
    }
    tokens_.push_back(center.AddObserver(NSApplicationWillTerminateNotification, nullptr,
                                         on(&RuzMacNotifyUtility::applicationWillTerminate)));
    GlobalTimer::addObserver(shared_from_this());
    if (platform_.dns) platform_.dns->loadFromPreferences(nullptr);
}

void RuzMacNotifyUtility::addWeakObserver(const std::shared_ptr<RuzMacNotifyUtilityDelegate>& observer)
{
    // Observers go to the shared watcher, which this call creates if there is none yet; a null
    // observer is ignored.
    if (observer) share()->observers_.addWeakObject(observer);
}

void RuzMacNotifyUtility::notify(const std::function<void(RuzMacNotifyUtilityDelegate&)>& message)
{
    // At once, on the thread that saw the change.
    for (const auto& o : observers_.allObjects()) message(*o);
}

bool RuzMacNotifyUtility::checkNetWorkReachable()
{
    auto u = share();
    // With no reachability layer the network counts as reachable, as it does in is_alive.
    return !u->platform_.reachability || u->platform_.reachability->IsReachable();
}

bool RuzMacNotifyUtility::is_alive()
{
    return !isSleep_ && (!platform_.reachability || platform_.reachability->IsReachable());
}

void RuzMacNotifyUtility::sendStatus(const std::string& action, bool status, std::function<void()> answered)
{
    // The content of the answer is not looked at; its arrival alone runs the callback, if one was
    // given.
    RuzRpcVpnManager::acceptor()->call(action, RpcParams().boolean("status", status),
                                       [answered](const Json::Value&) {
                                           if (answered) answered();
                                       });
}

// ---- sleep, wake and reachability ----

void RuzMacNotifyUtility::receiveSleepNote()
{
    // Set before the login test, so that a sleep while logged out also stops the reachability
    // handler and the checks.
    isSleep_ = true;
    const bool logon = RuzAccMgr::shared()->isLogon();
    log("receive sleep note islogon " + Flag(logon));
    std::shared_ptr<SleepMonitor> monitor = platform_.sleep;
    if (!monitor) return;
    if (!logon) {
        monitor->releaseSleepDelay();
        return;
    }
    // The sleep waits for the service's answer, at most the limit.
    const uint64_t generation = ++sleep_generation_;
    // Shared by the service's answer and the time limit: whichever comes first releases the delay
    // and the other finds the flag set, so one sleep releases it once.
    auto done = std::make_shared<bool>(false);
    auto release = [monitor, done] {
        if (*done) return;
        *done = true;
        monitor->releaseSleepDelay();
    };
    sendStatus("SetSleepStatus", false, release);
    std::weak_ptr<RuzMacNotifyUtility> weak = weak_from_this();
    MainQueue::After(kSleepDelayLimitMs, [weak, generation, release] {
        auto self = weak.lock();
        // The limit acts only for its own sleep. With a first sleep at 0 ms and a second at 1500
        // ms, the first timer fires at 2000 ms, sees generation 1 against 2 and leaves the second
        // delay alone. If the watcher is gone it still releases, since nothing else may be left to
        // let the machine sleep.
        if (!self || self->sleep_generation_ == generation) release();
    });
}

void RuzMacNotifyUtility::receiveWakeNote()
{
    isSleep_ = false;
    const bool logon = RuzAccMgr::shared()->isLogon();
    log("receive wake note islogon " + Flag(logon));
    if (!logon) return;
    // A new monitor is preferred to the stored one for the status after a wake; with neither, the
    // network is taken as reachable.
    std::shared_ptr<Reachability> fresh =
        platform_.freshReachability ? platform_.freshReachability() : platform_.reachability;
    const int64_t status = fresh ? fresh->currentReachabilityStatus() : Reachability::kReachable;
    log("receive wake note network status " + std::to_string(status));
    log("system setting proxy " + Flag(isSettingProxy()) + " \n " + settingProxyLog_.value_or(""));
    std::weak_ptr<RuzMacNotifyUtility> weak = weak_from_this();
    // The status is the one read at the wake and is not read again after the delay. What is tested
    // anew is isSleep_, so a machine that went back to sleep within the two seconds triggers
    // nothing.
    MainQueue::After(kWakeCheckDelayMs, [weak, status] {
        auto self = weak.lock();
        if (!self) return;
        self->log("receive wake note after 2s network status " + std::to_string(status) + ", is sleep-mode " +
                  Flag(self->isSleep_));
        if (self->isSleep_) return;
        if (status != Reachability::kNotReachable) {
            self->notify([](RuzMacNotifyUtilityDelegate& d) { d.receivedSystemAlive(); });
            self->_checkNetwork();
        } else
            self->notify([](RuzMacNotifyUtilityDelegate& d) { d.receivedNetworkNotReachable(); });
    });
}

void RuzMacNotifyUtility::reachabilityChanged()
{
    const int64_t status =
        platform_.reachability ? platform_.reachability->currentReachabilityStatus() : Reachability::kReachable;
    log("network reachabilityChanged " + std::to_string(status) + ", is sleep-mode " + Flag(isSleep_));
    // Changes during sleep are not acted on; the wake handler reads the network status itself.
    if (isSleep_) return;
    auto acc = RuzAccMgr::shared();
    const int64_t state = acc->accountState();
    // A login cut off by the network is retried here, ahead of the isLogon test below, because no
    // account is logged in yet at this point.
    if (state == RuzAccMgr::kLoggingIn && status != Reachability::kNotReachable) {
        log("network recovered during LoggingIn, retry autoLogon");
        acc->autoLogonForNetworkRecovery();
        return;
    }
    log("network status " + std::to_string(status) + " and accState " + std::to_string(state));
    if (!acc->isLogon()) return;
    if (status != Reachability::kNotReachable) {
        notify([](RuzMacNotifyUtilityDelegate& d) { d.receivedSystemAlive(); });
        _checkNetwork();
    } else {
        // A loss is reported to the service at once, whereas a return is reported by _startCheck
        // only after the account check has passed.
        sendStatus("SetNetWorkStatus", false);
        notify([](RuzMacNotifyUtilityDelegate& d) { d.receivedNetworkNotReachable(); });
    }
}

// ---- the account-state check ----

void RuzMacNotifyUtility::_checkNetwork()
{
    if (isSleep_) {
        log("network stop checking during sleeping");
        return;
    }
    // The flag is set in _startCheck and stays set through the retry delay, so events arriving in
    // that time do not start another check.
    if (netChecking_) {
        log("network is checking");
        return;
    }
    auto acc = RuzAccMgr::shared();
    log("checkNetwork islogon " + Flag(acc->isLogon()) + " accState " + std::to_string(acc->accountState()));
    if (!acc->isLogon()) return;
    std::weak_ptr<RuzMacNotifyUtility> weak = weak_from_this();
    // The stored configuration comes over the service link, whose far end
    // the acceptor checks to be root's, and only when its token is the
    // service's own API token.
    RuzRpcVpnManager::rpcvpnEvent_GetConfigWithJson([weak](const Json::Value& config) {
        auto self = weak.lock();
        if (!self) return;
        auto acc = RuzAccMgr::shared();
        if (config.isObject()) {
            // Two sources of a token: the service's stored configuration is tried first, and a
            // refresh of the login follows when the answer is no object or holds no available
            // token.
            auto token = std::make_shared<const RuzAccTokenModel>(RuzAccTokenModel::initWithDictionary(config));
            if (token->tokenAvailable()) {
                acc->adoptLogonToken(token);
                self->log("network check uses server_token");
                self->_startCheck();
                return;
            }
        }
        acc->refreshLogonTokens(
            [weak](RuzAccLogonModelPtr) {
                if (auto self = weak.lock()) {
                    self->log("network check uses user_token (refreshed)");
                    self->_startCheck();
                }
            },
            [weak](int64_t code, const std::string& message, const Json::Value&) {
                auto self = weak.lock();
                if (!self) return;
                self->log("refreshLogonTokens failure");
                // Only this code ends the login. Other refresh failures are just logged, and since
                // this path has not touched netChecking_, a later wake or network change can begin
                // a new check.
                if (code == kRefreshRefusedCode) RuzAccMgr::shared()->logoutWithCleanCache(true, message);
            });
    });
}

void RuzMacNotifyUtility::_startCheck()
{
    // Every end of the check that finds the watcher alive must clear this flag, or _checkNetwork
    // would turn away all later checks.
    netChecking_ = true;
    log("start account state network check");
    auto acc = RuzAccMgr::shared();
    std::weak_ptr<RuzMacNotifyUtility> weak = weak_from_this();
    acc->checkAccountStatusForNetworkRecovery(
        acc->logonModel(),
        [weak](bool passed) {
            auto self = weak.lock();
            if (!self) return;
            // The answer may arrive after the machine went to sleep; the service is then not told
            // that the network is back, and the next wake checks again.
            if (passed && self->isSleep_) {
                self->log("network stop checking during sleeping");
                self->netChecking_ = false;
                return;
            }
            // A check that is answered but not passed sends no status and is not retried; only the
            // failure callback below can schedule a retry.
            if (passed) self->sendStatus("SetNetWorkStatus", true);
            self->log("account state network check result " + Flag(passed));
            self->netChecking_ = false;
        },
        [weak](int64_t code, const std::string& message, const Json::Value& detail) {
            auto self = weak.lock();
            if (!self) return;
            self->log("account state network check failure message:" + message + " -- " +
                      (detail.isNull() ? std::string("(null)") : RuzRpcVpnManager::CompactText(detail)));
            if (code == 500 || RuzAccMgr::IsErrorObject(detail)) {
                // netChecking_ stays true while the five seconds run. It has to be cleared just
                // before _checkNetwork, whose guard would otherwise refuse the retry. Going
                // through _checkNetwork also means that sleep or a logout in the meantime ends the
                // retries.
                MainQueue::After(kCheckRetryDelayMs, [weak] {
                    auto self = weak.lock();
                    if (!self) return;
                    self->log("account state network check retry");
                    self->netChecking_ = false;
                    self->_checkNetwork();
                });
            } else {
                self->netChecking_ = false;
            }
        });
}

// ---- the one-second checks ----

void RuzMacNotifyUtility::globalTimerPassed()
{
    _checkoutSettingProxy();
    _checkoutSettingDns();
}

bool RuzMacNotifyUtility::PrescribesDns(const std::optional<RuzDnsModel>& model)
{
    if (!model) return false;
    // NSString boolValue: white space, a sign, zeros, then 1-9 or Y/y/T/t.
    const std::string& s = model->user_id();
    // Examples: " +007" skips the space, the sign and the zeros, stops at 7 and is true; "000"
    // runs out of characters and is false; "0x1" stops at x and is false.
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    while (i < s.size() && s[i] == '0') ++i;
    if (i >= s.size()) return false;
    const char c = s[i];
    return (c >= '1' && c <= '9') || c == 'Y' || c == 'y' || c == 'T' || c == 't';
}

// A missing DNS layer counts as not enabled.
bool RuzMacNotifyUtility::dnsSystemEnabled() { return platform_.dns && platform_.dns->isEnabled(); }

void RuzMacNotifyUtility::_checkoutSettingDns()
{
    auto acc = RuzAccMgr::shared();
    if (!acc->isLogon()) return;
    // Without a prescription the state is put back to enabled, so a later prescription that meets
    // a disabled system entry is a change again and warns the user anew. While logged out the last
    // state is kept.
    if (PrescribesDns(acc->dnsModel()))
        setDns_enable(dnsSystemEnabled());
    else
        setDns_enable(true);
}

void RuzMacNotifyUtility::setDns_enable(bool enable)
{
    // The timer calls this again and again with the same value; this test limits the warning, the
    // disconnect and the observer call to real changes.
    if (enable == dns_enable_) return;
    dns_enable_ = enable;
    if (!enable) {
        const std::optional<RuzDnsModel> model = RuzAccMgr::shared()->dnsModel();
        // ignore_dns spares the user the notification, the guide and the disconnect, but observers
        // are still told of the change below.
        if (model && !model->ignore_dns) {
            postLocalNotification("notify_dns_disable", "DNS_DISABLE_DESTR");
            ServiceUiHost::shared()->openDnsGuid();
            RuzVpnManager::disconnectVpnWithReasons();
        }
    }
    notify([enable](RuzMacNotifyUtilityDelegate& d) { d.receivedSystemDnsEnable(enable); });
}

bool RuzMacNotifyUtility::barrierVpn_dns()
{
    const std::optional<RuzDnsModel> model = RuzAccMgr::shared()->dnsModel();
    // Asks the system directly instead of using dns_enable_, which is only as fresh as the last
    // timer check.
    if (PrescribesDns(model) && !model->ignore_dns && !dnsSystemEnabled()) {
        ServiceUiHost::shared()->openDnsGuid();
        return true;
    }
    return false;
}

std::string RuzMacNotifyUtility::ProxySummary(const Json::Value& settings)
{
    if (!settings.isObject()) return "";
    bool any = false;
    std::string lines[3];
    const char* kinds[3] = {"HTTP", "HTTPS", "SOCKS"};
    for (int i = 0; i < 3; ++i) {
        const std::string k = kinds[i];
        // Reading a missing key of a const Json::Value gives null, which counts as off here.
        const Json::Value& enable = settings[k + "Enable"];
        const bool on = enable.isNumeric() ? enable.asDouble() != 0 : enable.isBool() && enable.asBool();
        if (on) {
            any = true;
            // With only HTTP enabled, host "p" and port 8080, the lines are "HTTPEnable:1 --
            // p:8080", "HTTPSEnable:" and "SOCKSEnable:".
            lines[i] = k + "Enable:1 -- " + Text(settings[k + "Proxy"]) + ":" + Text(settings[k + "Port"]);
        } else {
            lines[i] = k + "Enable:";
        }
    }
    return any ? lines[0] + "\n" + lines[1] + "\n" + lines[2] : "";
}

void RuzMacNotifyUtility::_checkoutSettingProxy()
{
    if (!platform_.proxy) return;
    setSettingProxyLog(ProxySummary(platform_.proxy->CopySystemProxySettings()));
}

void RuzMacNotifyUtility::setSettingProxyLog(const std::string& summary)
{
    // Unset differs from "": the first check gets past this test and logs even when no proxy is
    // on. After that only a changed summary does, so an unchanged proxy is not announced every
    // second.
    if (settingProxyLog_ && *settingProxyLog_ == summary) return;
    settingProxyLog_ = summary;
    log("system setting isproxy " + Flag(!summary.empty()));
    if (summary.empty()) return;
    log("proxy: \n" + summary);
    if (RuzConfigurationManager::defaultManager()->model()->proxyDetection())
        postLocalNotification("notify_proxy", "PROXY_DETECTION_DESTR");
}

void RuzMacNotifyUtility::postLocalNotification(const std::string& identifier, const std::string& bodyKey)
{
    std::shared_ptr<UserNotificationCenter> center = platform_.notifications;
    // With notifications turned off or no center the message is dropped, not kept for later.
    if (!center || !center->notificationsEnabled()) return;
    center->addNotification(identifier, LocalizedString("WARM_PROMPT"), LocalizedString(bodyKey));
}

// ---- termination and the system DNS entry ----

void RuzMacNotifyUtility::applicationWillTerminate()
{
    RuzVpnManager::quitApp();
    // No model means no servers, so this takes the removal branch of writeDns and the prescribed
    // DNS does not outlast the application.
    writeDns(std::nullopt);
    RuzTesksafeUtility::defaultManager()->stopWithApplicationWillTerminate();
}

void RuzMacNotifyUtility::finishTaskBeforeApplicationTerminate() { share()->applicationWillTerminate(); }

void RuzMacNotifyUtility::configDns(const std::optional<RuzDnsModel>& model) { share()->writeDns(model); }

void RuzMacNotifyUtility::writeDns(const std::optional<RuzDnsModel>& model)
{
    std::shared_ptr<DnsSettingsManager> dns = platform_.dns;
    log("get dnsid " + (model ? model->dns_id() : std::string("(null)")) + " ignore " +
        Flag(model && model->ignore_dns) + " system enable " + Flag(dnsSystemEnabled()));
    if (!dns) return;
    const std::vector<std::string> servers = model ? Texts(model->dns()) : std::vector<std::string>{};
    std::weak_ptr<RuzMacNotifyUtility> weak = weak_from_this();
    // An empty first entry counts as having no servers, even if others follow it.
    if (servers.empty() || servers.front().empty()) {
        // No public resolver takes the place of the network's: the link goes
        // back to the system's own DNS. A failure is not logged.
        dns->removeFromPreferences([weak, dns](const std::string& error) {
            auto self = weak.lock();
            if (self && error.empty()) self->log("DNS reverted to the system's enable " + Flag(dns->isEnabled()));
        });
        return;
    }
    // The model is surely set here, as servers can only have been filled from it.
    dns->setDnsSettings(servers, Texts(model->domains()));
    // The callback holds the DNS manager itself, so it can still read isEnabled when the answer
    // comes, but only a weak reference to the watcher.
    dns->saveToPreferences([weak, dns](const std::string& error) {
        if (auto self = weak.lock())
            self->log("DNS saveToPreferences " + (error.empty() ? std::string("(null)") : error) + " enable " +
                      Flag(dns->isEnabled()));
    });
}
