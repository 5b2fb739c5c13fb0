/*
 * Runs the VPN connection for the app through one process-wide manager, which drives an RPC
 * manager and is called back by it through the ruzRpc_ methods. A connect passes the barriers,
 * refreshes tokens or account info, checks that VPN is available and logs in by token. The request
 * then stays open until the service reports status 0 or 2, a step refuses it, a disconnect comes
 * or a deadline ends it. Observers learn of changes through post, on a later turn of the main
 * queue. Status 0 also empties the member data and releases an account switch that waits for the
 * teardown.
 */
#include "app/service/vpn/ruz_vpn_manager.h"

#include <utility>

#include "app/api/ruz_acc_mgr.h"
#include "app/api/vpn_member_source.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/service/seams/ruz_devop_channel_api.h"
#include "app/service/watch/ruz_mac_notify_utility.h"
#include "app/service/seams/ruz_tesksafe_utility.h"
#include "app/service/seams/service_log.h"

namespace {

const std::string kManagerTag = "[RuzVpnManager]";

void ManagerLog(LogLevel level, const std::string& text) { ServiceLog(level, kManagerTag + " " + text); }
// Lines the facade writes without its tag.
void LogBare(LogLevel level, const std::string& text) { ServiceLog(level, text); }

std::shared_ptr<RuzVpnManager>& ManagerSingleton()
{
    // A function-local static is built on first use, and returning it by reference lets the
    // callers fill, reset or empty the one slot.
    static std::shared_ptr<RuzVpnManager> s;
    return s;
}

// The one process-wide countdown of the service's own reconnect (main thread).
int64_t g_countdown = 0;

// A reply member as a flag the way a loosely typed reply means it.
bool ManagerFlagOf(const Json::Value& v)
{
    if (v.isBool()) return v.asBool();
    if (v.isNumeric()) return v.asDouble() != 0;
    if (v.isString()) {
        const std::string s = v.asString();
        // Only the first character decides: "yes", "True" and "1" count as set, while "0", "01",
        // "-1" and an empty string do not.
        return !s.empty() && (s[0] == 'Y' || s[0] == 'y' || s[0] == 'T' || s[0] == 't' || (s[0] >= '1' && s[0] <= '9'));
    }
    return false;
}

}  // namespace

// ---- creation ----

RuzVpnManager::RuzVpnManager()
    : zerotrustQueue_("vynzerotrustOperationQueue"), memberOperationQueue_("vynvpnOperationQueue")
{
}

std::shared_ptr<RuzVpnManager> RuzVpnManager::defaultManager()
{
    std::shared_ptr<RuzVpnManager>& s = ManagerSingleton();
    if (!s) {
        s.reset(new RuzVpnManager());
        // create() runs after the shared_ptr owns the object because it calls weak_from_this(),
        // which would still be empty inside the constructor. The slot is already filled by then,
        // so a nested defaultManager() call gets this same instance.
        s->create();
    }
    return s;
}

void RuzVpnManager::resetDefaultManagerForTesting()
{
    std::shared_ptr<RuzVpnManager>& s = ManagerSingleton();
    // The internal timers stop before the manager is released. The countdown is a global, not a
    // member, so it has to be zeroed separately or it would carry over into the next instance.
    if (s && s->rpcmanager_) s->rpcmanager_->stopInternalTimers();
    s.reset();
    g_countdown = 0;
}

void RuzVpnManager::shutdown()
{
    // The slot is emptied first, while the local pointer keeps the manager alive until the RPC
    // manager has finished shutting down.
    std::shared_ptr<RuzVpnManager> s = std::move(ManagerSingleton());
    if (s && s->rpcmanager_) s->rpcmanager_->shutdown();
}

void RuzVpnManager::create()
{
    // The manager owns the RPC manager, so the callbacks handed to it hold only a weak pointer. A
    // strong one would form a cycle and neither object would be freed.
    std::weak_ptr<RuzVpnManager> weak = weak_from_this();
    rpcmanager_ = RuzRpcVpnManager::initWithDelegate(weak);
    // Gives the RPC manager a way to ask whether a connect is under way and to start one itself;
    // such a start goes through the same barriers and in-progress check as one from the UI.
    rpcmanager_->setVpnConnect(RuzRpcVpnManager::VpnConnect{
        [weak] {
            auto self = weak.lock();
            return self && self->vpnConnectRequestInProgress_;
        },
        [weak](bool refresh) {
            if (auto self = weak.lock()) self->_startVpnConnect(refresh);
        }});
    accountStateToken_ = NotificationCenter::Default().AddObserver(
        RuzAccMgrAccountStateDidChangeNotification, nullptr, [weak](const Notification& n) {
            if (auto self = weak.lock()) self->_onAccountStateDidChange(n);
        });
}

// ---- observers ----

void RuzVpnManager::addWeakObserver(const std::shared_ptr<RuzVpnObserverDelegate>& observer)
{
    // Observers are held weakly, so registering does not keep one alive; a null observer is
    // ignored.
    if (observer) defaultManager()->observerArray_.addWeakObject(observer);
}

void RuzVpnManager::post(std::function<void(RuzVpnObserverDelegate&)> message)
{
    // The hop first: observers alive when it runs get the message, so an
    // observer released meanwhile is skipped, and none runs inside the
    // call that caused the change.
    std::weak_ptr<RuzVpnManager> weak = weak_from_this();
    MainQueue::Async([weak, message = std::move(message)] {
        auto self = weak.lock();
        if (!self) return;
        self->observerArray_.forInWeakObjectArrayToDo(
            [message](const std::shared_ptr<RuzVpnObserverDelegate>& o) { message(*o); });
    });
}

void RuzVpnManager::setIsReconnectStatus(bool on)
{
    // Observers hear about transitions only, so repeated reports of the same state stay silent.
    if (isReconnectStatus_ == on) return;
    isReconnectStatus_ = on;
    post([on](RuzVpnObserverDelegate& o) { o.vynvpnReconnect(on); });
}

void RuzVpnManager::setCurrVpn(std::shared_ptr<const VpnMember> member)
{
    // Compares pointers, not contents: a new object with identical fields still replaces the old
    // one and notifies.
    if (currVpn_ == member) return;
    currVpn_ = std::move(member);
    // The message carries its own copy of the pointer, so observers receive the value of this
    // change even if currVpn_ moves on before the hop runs.
    auto value = currVpn_;
    post([value](RuzVpnObserverDelegate& o) { o.currVpnUpdate(value); });
}

void RuzVpnManager::setMemberSource(VpnListItems members)
{
    // Starts from a copy of the current state so that the other fields, such as sortedMembers,
    // survive a change of the source list.
    VpnMemberListState state = memberList_;
    state.memberSource = std::move(members);
    setMemberList(std::move(state));
}

void RuzVpnManager::setMemberList(VpnMemberListState state)
{
    // Only memberSource decides whether observers are told; a state that differs in sortedMembers
    // alone is stored without a message. The comparison has to come before the exchange below,
    // which moves the new state in.
    const bool changed = memberList_.memberSource != state.memberSource;
    auto old = std::make_shared<VpnMemberListState>(std::exchange(memberList_, std::move(state)));
    if (changed) {
        auto value = memberList_.memberSource;
        post([value](RuzVpnObserverDelegate& o) { o.memberArrUpdate(value); });
    }
    if (!old->memberSource && !old->sortedMembers) return;
    // The last list's objects (ten thousand members in a large network) are
    // freed on the member queue rather than in the main queue's time, unless
    // a screen still holds them, and only after the observers have the new
    // list: the two hops follow the observers' own.
    std::weak_ptr<RuzVpnManager> weak = weak_from_this();
    MainQueue::Async([weak, old] {
        MainQueue::Async([weak, old] {
            if (auto self = weak.lock()) self->memberOperationQueue_.Async([old] { (void)old; });
        });
    });
}

int64_t RuzVpnManager::reconnectCountdown() { return g_countdown; }

// Zero does not unregister the timer observer: a tick still to come sends 0, takes the count to
// -1, and a tick after that removes it.
void RuzVpnManager::stopLoading() { g_countdown = 0; }

// ---- connect ----

void RuzVpnManager::startVpnConnect(bool refresh) { defaultManager()->_startVpnConnect(refresh); }

bool RuzVpnManager::isVpnConnectRequestInProgress() { return defaultManager()->vpnConnectRequestInProgress_; }

bool RuzVpnManager::tryAutoConnectAfterAccountRefresh()
{
    auto settings = RuzConfigurationManager::defaultManager()->model();
    const bool available = RuzAccMgr::shared()->isVpnAvailable();
    const bool setting = settings && settings->autoConnectAfterLogon();
    const bool inFlight = isVpnConnectRequestInProgress();
    // This is the UI scale: 1 is connecting and 2 is connected, and both rule out an automatic
    // connect.
    const int32_t status = getVpnConnectStatus();
    if (!available || !setting || inFlight || status == 1 || status == 2) {
        ManagerLog(LogLevel::Info, std::string("自动连接跳过：isVpnAvailable=") + (available ? "YES" : "NO") +
                                 " autoConnectAfterLogon=" + (setting ? "YES" : "NO") +
                                 " inProgress=" + (inFlight ? "YES" : "NO") + " status=" + std::to_string(status));
        return false;
    }
    startVpnConnect(false);
    // True means that a start was asked for, not that a connection exists; the barriers in
    // _startVpnConnect can still stop it.
    return true;
}

bool RuzVpnManager::_canStartVpnConnectWithBarriers()
{
    if (RuzMacNotifyUtility::share()->barrierVpn_dns()) {
        ManagerLog(LogLevel::Info, "vpn connect barrir dns");
        return false;
    }
    if (!RuzTesksafeUtility::defaultManager()->checkSafeStatus()) {
        ManagerLog(LogLevel::Info, "vpn connect barrir safe");
        return false;
    }
    return true;
}

void RuzVpnManager::_startVpnConnect(bool refresh)
{
    ManagerLog(LogLevel::Info, std::string("startVpnConnect refreshAccountInfo=") + (refresh ? "YES" : "NO"));
    // Both early returns come before any state changes or message, so a blocked or duplicate start
    // leaves a running request and the observers untouched.
    if (!_canStartVpnConnectWithBarriers()) return;
    if (vpnConnectRequestInProgress_) {
        ManagerLog(LogLevel::Info, "startVpnConnect 跳过：已有连接请求进行中");
        return;
    }
    vpnConnectRequestInProgress_ = true;
    // Each request gets its own number, which the asynchronous steps carry along. The number
    // rejects replies meant for a replaced request, and the in-progress flag rejects replies to
    // one that has already ended; both checks are needed.
    const uint64_t request = ++connectRequest_;
    // Cleared so that a report from before this request cannot extend its first deadline.
    serviceReported_ = false;
    post([](RuzVpnObserverDelegate& o) { o.vynvpnStatusModify(1, 0); });
    stopLoading();
    // Armed before any network step, so the deadline also covers a token refresh or account query
    // that never answers.
    _armConnectDeadline(request);

    std::weak_ptr<RuzVpnManager> weak = weak_from_this();
    const auto acc = RuzAccMgr::shared();
    if (refresh) {
        // With refresh, the post-logon info is queried again and the token check below is skipped;
        // availability is then judged on the new info.
        acc->queryPostLogonInfo(
            [weak, request] {
                if (auto self = weak.lock()) self->_connectIfVpnAvailable(request);
            },
            [weak, request](int64_t code, const std::string& message, const Json::Value&) {
                ManagerLog(LogLevel::Warning, "queryPostLogonInfo 失败，跳过连接，code=" + std::to_string(code) +
                                           " msg=" + message);
                if (auto self = weak.lock()) self->_refuse(request);
            });
        return;
    }
    // Without refresh, the logon tokens are renewed first and the resulting model is checked
    // before login.
    acc->refreshLogonTokens(
        [weak, request](RuzAccLogonModelPtr model) {
            RuzAccMgr::shared()->checkAfterTokenWithLogonModel(
                model,
                [weak, request, model](int64_t result, const Json::Value&) {
                    auto self = weak.lock();
                    if (!self) return;
                    // These three results end the request. Of the rest, 3 and 5 to 8 need a second
                    // factor, while 0, 1, 2, 4 and any other value go on to the availability
                    // check.
                    if (result == 9 || result == 10 || result == 11) {
                        ManagerLog(LogLevel::Warning, "token 校验未通过，跳过连接，result=" + std::to_string(result));
                        self->_refuse(request);
                        return;
                    }
                    // A second factor is due: the account manager's
                    // verification flow takes over; no login without it.
                    if (result >= 3 && result <= 8 && result != 4) {
                        ManagerLog(LogLevel::Warning, "token 校验需要二次验证，跳过连接，result=" + std::to_string(result));
                        self->_refuse(request);
                        return;
                    }
                    // Only 0 and 2 record the model as checked, and this happens before the login
                    // below. Results 1 and 4, for example, go on without recording it.
                    if (result == 0 || result == 2) self->rpcmanager_->noteLogonCheckPassed(model);
                    self->_connectIfVpnAvailable(request);
                },
                nullptr);
        },
        [weak, request](int64_t code, const std::string& message, const Json::Value&) {
            ManagerLog(LogLevel::Warning, "token 刷新失败，跳过连接，code=" + std::to_string(code) + " msg=" + message);
            if (auto self = weak.lock()) self->_refuse(request);
        });
}

void RuzVpnManager::_connectIfVpnAvailable(uint64_t request)
{
    // The refresh may finish after a disconnect or after a newer connect has begun; such a late
    // reply must not log in.
    if (request != connectRequest_ || !vpnConnectRequestInProgress_) return;
    if (RuzAccMgr::shared()->isVpnAvailable()) {
        // The in-progress flag stays set here, since the login is merely under way; a status
        // report, a disconnect or the deadline clears it.
        rpcmanager_->rpcvpnEvent_LoginByToken();
        return;
    }
    ManagerLog(LogLevel::Warning, "跳过连接：isVpnAvailable=NO");
    _refuse(request);
}

void RuzVpnManager::_refuse(uint64_t request)
{
    if (request != connectRequest_ || !vpnConnectRequestInProgress_) return;
    vpnConnectRequestInProgress_ = false;
    // Takes back the connecting state that was posted when the request began. A stale request
    // returns above, so it cannot reset the display of a newer one.
    post([](RuzVpnObserverDelegate& o) { o.vynvpnStatusModify(0, 0); });
}

// A request whose login the service never answers would keep every later
// connect out; after the deadline the service's own state decides.
void RuzVpnManager::_armConnectDeadline(uint64_t request)
{
    std::weak_ptr<RuzVpnManager> weak = weak_from_this();
    MainQueue::After(kConnectDeadlineMs, [weak, request] {
        auto self = weak.lock();
        if (!self || request != self->connectRequest_ || !self->vpnConnectRequestInProgress_) return;
        // Any report during the window shows that the service is alive, so the flag is consumed
        // and one more full window is granted. Silence in that next window leads to the status
        // query below.
        if (std::exchange(self->serviceReported_, false)) {
            self->_armConnectDeadline(request);
            return;
        }
        self->rpcmanager_->rpcvpnEvent_GetRunningStatus([weak, request](uint64_t status) {
            auto me = weak.lock();
            // The answer arrives later, so the request is checked again: the user may have
            // disconnected or started over in the meantime.
            if (!me || request != me->connectRequest_ || !me->vpnConnectRequestInProgress_) return;
            if (UiStatusOf(status) == 0) {
                ManagerLog(LogLevel::Warning, "连接请求超时(90s)未收到服务状态，结束请求");
                me->vpnConnectRequestInProgress_ = false;
                me->post([](RuzVpnObserverDelegate& o) { o.vynvpnStatusModify(0, 0); });
                return;
            }
            // The service still counts as connecting or connected, for example raw status 5, which
            // maps to 1, so the request is kept and watched for another window.
            me->_armConnectDeadline(request);
        });
    });
}

// ---- disconnect ----

void RuzVpnManager::_disconnect(bool byUser)
{
    // Clearing the flag makes late replies of the current request drop out, and lets a new connect
    // start without waiting for the service to confirm the logout.
    vpnConnectRequestInProgress_ = false;
    // Tells the RPC manager whether the user asked for this, before the logout is sent.
    rpcmanager_->setRpc_vpnswitch(byUser);
    rpcmanager_->rpcvpnEvent_Logout(false);
}

void RuzVpnManager::disconnectVpnWithUser() { defaultManager()->_disconnect(true); }
void RuzVpnManager::disconnectVpnWithReasons() { defaultManager()->_disconnect(false); }
void RuzVpnManager::reconnectVpncore() { defaultManager()->rpcmanager_->rpcvpnEvent_Relogin(); }
void RuzVpnManager::quitApp() { defaultManager()->rpcmanager_->quit(); }

// ---- service reports ----

void RuzVpnManager::ruzRpc_vpnStatusModify(int32_t s, int32_t e)
{
    LogBare(LogLevel::Debug, "vpn status -- " + std::to_string(s) + " errType -- " + std::to_string(e));
    // Keeps the connect deadline from ending a request the service is still working on.
    serviceReported_ = true;
    disconnectErr = e;
    // Status 0 and 2 are final and end the request; any other value, such as 1, is only passed on
    // to the observers.
    if (s == 0) {
        LogBare(LogLevel::Info, "vpn inactive");
        setIsReconnectStatus(false);
        vpnConnectRequestInProgress_ = false;
        // Runs before the status is posted, so the messages about the emptied list and current
        // member are queued ahead of the status itself.
        _cleanVpnMemberList();
        // Comes after the cleanup, so a waiting account switch continues with the old account's
        // member data already gone.
        _ruz_completeAccountSwitchVpnTeardownIfNeeded();
    } else if (s == 2) {
        LogBare(LogLevel::Info, "vpn connected");
        setIsReconnectStatus(false);
        vpnConnectRequestInProgress_ = false;
        _uploadNetGroupInfo();
    }
    post([s, e](RuzVpnObserverDelegate& o) { o.vynvpnStatusModify(s, e); });
}

void RuzVpnManager::_cleanVpnMemberList()
{
    {
        // A rebuild still running sees the new generation and publishes nothing.
        std::lock_guard<std::mutex> l(snapshotMu_);
        // The generation rises under the same lock that resets the snapshot, so no rebuild can
        // slip an old result in between the two.
        ++memberGeneration_;
        snapshot_ = MemberSnapshot{};
    }
    {
        // Each lock is released before the next is taken, and the setters that notify run outside
        // them, so no lock order arises here.
        std::lock_guard<std::mutex> l(pendingMu_);
        pending_.reset();
    }
    setMemberList({});
    setCurrVpn(nullptr);
    _cancelZerotrustTimer();
    resource_original_.reset();
    {
        // resource_ and memberSource_sn_ are reset together under netMu_, so a reader holding that
        // lock never sees one cleared and the other still set.
        std::lock_guard<std::mutex> l(netMu_);
        resource_.reset();
        memberSource_sn_.reset();
    }
    bypass_routes_.reset();
    netGroupModel_.reset();
    setConflictMembers({});
}

void RuzVpnManager::_uploadNetGroupInfo()
{
    std::weak_ptr<RuzVpnManager> weak = weak_from_this();
    RuzRpcVpnManager::rpcvpnEvent_sync_GetGrps([weak](const Json::Value& reply) {
        auto self = weak.lock();
        if (!self) return;
        VpnNetGroupModel model;
        // The object check matters because indexing a JSON array or scalar by key is an error in
        // JsonCpp; a null value stands in and fails the array test below.
        const Json::Value& info = reply.isObject() ? reply["info"] : Json::Value::nullSingleton();
        if (info.isArray() && !info.empty() && info[0].isObject()) {
            // Only the first group is kept, even when the reply lists several.
            const Json::Value& first = info[0];
            model._id = VpnTextOf(first["id"]);
            model._type = VpnIntegerOf(first["type"]);
            model.name = VpnTextOf(first["name"]);
        }
        // Stored even when the reply held no usable group, so a default model means that an answer
        // came, while the reset in the cleanup means that there is none.
        self->netGroupModel_ = model;
    });
}

int32_t RuzVpnManager::UiStatusOf(uint64_t s)
{
    // Folds the service's raw states into the three the UI knows: 1 and 5 become 1, 6 becomes 2,
    // and the rest become 0. The scales overlap in numbers but not in meaning: raw 2 gives 0, not
    // connected.
    switch (s) {
    case 1:
    case 5: return 1;
    case 6: return 2;
    default: return 0;
    }
}

int32_t RuzVpnManager::getVpnConnectStatus()
{
    // Without a logon the answer is 0 whatever the service says. The callback form below has no
    // such check, so raw status 6 gives 2 there even while logged off.
    if (!RuzAccMgr::shared()->isLogon()) return 0;
    return UiStatusOf(defaultManager()->rpcmanager_->serverStatus());
}

void RuzVpnManager::getVpnConnectStatus(StatusBlock block)
{
    defaultManager()->rpcmanager_->rpcvpnEvent_GetRunningStatus([block](uint64_t s) {
        if (block) block(UiStatusOf(s));
    });
}

// ---- countdown ----

void RuzVpnManager::ruzRpc_vpnReconnectLimit(int64_t n)
{
    serviceReported_ = true;
    // Sent for a limit of 0 as well; such a report changes the display but starts no countdown.
    post([](RuzVpnObserverDelegate& o) { o.vynvpnStatusModify(0, -1); });
    if (n == 0) return;
    // Set before the timer is joined, because globalTimerPassed leaves the timer as soon as it
    // finds this flag off.
    setIsReconnectStatus(true);
    g_countdown = n;
    LogBare(LogLevel::Info, "reconnect vpn limit " + std::to_string(n));
    GlobalTimer::addObserver(shared_from_this());
}

void RuzVpnManager::globalTimerPassed()
{
    // A limit of 3 sends 3, 2, 1 and 0 on four ticks, leaving -1; the fifth tick sends nothing and
    // only unregisters.
    if (g_countdown < 0) {
        GlobalTimer::removeObserver(shared_from_this());
    } else {
        const int64_t left = g_countdown;
        post([left](RuzVpnObserverDelegate& o) { o.vynvpnReconnectLimit(left); });
        --g_countdown;
    }
    // A status of 0 or 2 switches reconnecting off in the middle of a countdown; the next tick
    // still sends its number and then leaves the timer.
    if (!isReconnectStatus_) GlobalTimer::removeObserver(shared_from_this());
}

// ---- pass-through ----

void RuzVpnManager::ruzRpc_logonsuccess()
{
    post([](RuzVpnObserverDelegate& o) { o.vynvpnRpcLogonSuccess(); });
}

void RuzVpnManager::ruzRpc_vpnModifyTokenData(const Json::Value& dict)
{
    LogBare(LogLevel::Info, "receive rpc vpn upload token and reftoken");
    // The dictionary is captured by value because the message runs after this call has returned,
    // when the caller's reference may be gone.
    post([dict](RuzVpnObserverDelegate& o) { o.vynvpnModifyToken(dict); });
}

void RuzVpnManager::ruzRpc_vpnLogoutErrorWithType(int64_t err)
{
    post([err](RuzVpnObserverDelegate& o) { o.vynvpnRpcErrorlogoutWithErrType(err); });
}

void RuzVpnManager::ruzRpc_vpnTwinPlateLogin(const Json::Value& dict)
{
    post([dict](RuzVpnObserverDelegate& o) { o.vynvpnTwinMbrlogin(dict); });
}

void RuzVpnManager::ruzRpc_updragePackageSuccess(bool installed)
{
    post([installed](RuzVpnObserverDelegate& o) { o.vynvpnCoreUpdrageSuccess(installed); });
}

// ---- diagnosis ----

void RuzVpnManager::dumpWithType(int32_t type, TextBlock succeed, TextBlock failed)
{
    RuzRpcVpnManager::rpcvpnEvent_DumpWithType(type, [succeed, failed](const Json::Value& reply) {
        if (!reply.isObject()) {
            // No value means that the reply was not an object at all; a reply that was an object
            // but reported failure passes its desc, if that is a string.
            if (failed) failed(std::nullopt);
            return;
        }
        const Json::Value& d = reply["desc"];
        const std::optional<std::string> desc = d.isString() ? std::optional<std::string>(d.asString()) : std::nullopt;
        // Both flags must be set: a reply with success but without enabled goes to the failure
        // block.
        if (ManagerFlagOf(reply["success"]) && ManagerFlagOf(reply["enabled"])) {
            if (succeed) succeed(desc);
        } else if (failed) {
            failed(desc);
        }
    });
}

// ---- maintenance channel ----

void RuzVpnManager::_devopCall(const std::string& sn, bool connect, std::function<void()> success,
                               DevopFailure failure)
{
    std::weak_ptr<RuzVpnManager> weak = weak_from_this();
    RuzApiSuccessBlock ok;
    // With no success function the block stays empty, so the channel API is handed an empty
    // callback rather than one that would call nothing.
    if (success) ok = [success](int64_t, const Json::Value&) { success(); };
    RuzDevopChannelApi::shared()->devopchannelWithSN(
        sn, connect, ok, [weak, failure](int64_t code, const std::string& message, const Json::Value& result) {
            // Observers are put back to inactive on any failure, whether opening or closing the
            // channel. The caller's failure block runs even if the manager is gone by then.
            if (auto self = weak.lock()) self->post([](RuzVpnObserverDelegate& o) { o.vynvpnStatusModify(0, 0); });
            if (failure) failure(code, message, result);
        });
}

void RuzVpnManager::devopchannelWithSN(const std::string& sn, bool connect, DevopFailure failure)
{
    auto self = defaultManager();
    if (!connect) {
        self->_devopCall(sn, false, nullptr, std::move(failure));
        return;
    }
    // Only the display changes here; the in-progress flag stays off until the delayed start, which
    // would otherwise refuse itself as a duplicate.
    self->post([](RuzVpnObserverDelegate& o) { o.vynvpnStatusModify(1, 0); });
    // The VPN starts only after the channel call has succeeded and a pause has passed, and with
    // refresh on, so that the account info is queried again before login.
    self->_devopCall(sn, true, [] { MainQueue::After(kDevopConnectDelayMs, [] { startVpnConnect(true); }); },
                     std::move(failure));
}

void RuzVpnManager::devopDisconnectComplete(std::function<void()> complete)
{
    auto self = defaultManager();
    const auto acc = RuzAccMgr::shared();
    std::string sn;
    // A channel is looked for only while the VPN is connected, and just the first connected member
    // found is closed.
    if (acc->hasDevopsMembers() && getVpnConnectStatus() == 2) {
        for (const RuzDevopsModel& m : acc->devopsMembers()) {
            if (m.isConnected()) {
                sn = m.member();
                break;
            }
        }
    }
    // With nothing to close, complete runs at once, inside this call; otherwise it waits for the
    // reply.
    if (sn.empty()) {
        if (complete) complete();
        return;
    }
    auto done = [complete] {
        if (complete) complete();
    };
    // The same step serves success and failure, so a channel that fails to close cannot hold up
    // the caller.
    self->_devopCall(sn, false, done, [done](int64_t, const std::string&, const Json::Value&) { done(); });
}

// ---- account switch ----

void RuzVpnManager::prepareForAccountSwitchWithComplete(std::function<void()> complete)
{
    auto self = defaultManager();
    std::function<void()> wrapper = [complete] {
        // The extra hop keeps the continuation out of the status handler or channel reply that
        // releases it.
        if (complete) MainQueue::Async(complete);
    };
    ManagerLog(LogLevel::Info, "L601 切换账号：开始断开运维通道与 VPN");
    std::weak_ptr<RuzVpnManager> weak = self;
    devopDisconnectComplete([weak, wrapper] {
        auto me = weak.lock();
        if (!me) return;
        const int32_t status = getVpnConnectStatus();
        // Anything but 0 is torn down, so a connection still being set up is ended as well.
        if (status == 0) {
            ManagerLog(LogLevel::Info, "L602 切换账号：VPN 已处于未连接");
            wrapper();
            return;
        }
        // There is one slot for a waiting continuation; a second switch goes ahead at once instead
        // of replacing the one that waits.
        if (me->accountSwitchVpnTeardownInFlight_) {
            ManagerLog(LogLevel::Warning, "L603 切换账号：已有 VPN 断开流程进行中");
            wrapper();
            return;
        }
        me->accountSwitchVpnTeardownInFlight_ = true;
        // Stored before the disconnect, so that a report of status 0 finds it however soon it
        // comes.
        me->accountSwitchVpnTeardownComplete_ = wrapper;
        ManagerLog(LogLevel::Info, "L604 切换账号：断开 VPN，当前 status=" + std::to_string(status));
        disconnectVpnWithUser();
        MainQueue::After(kAccountSwitchDeadlineMs, [weak] {
            auto s = weak.lock();
            // An empty slot means that the teardown has already been completed, and the deadline
            // does nothing.
            if (!s || !s->accountSwitchVpnTeardownComplete_) return;
            ManagerLog(LogLevel::Warning, "L605 切换账号：等待 VPN 断开超时(20s)，继续切换");
            s->_ruz_completeAccountSwitchVpnTeardownIfNeeded();
        });
    });
}

void RuzVpnManager::_ruz_completeAccountSwitchVpnTeardownIfNeeded()
{
    if (!accountSwitchVpnTeardownComplete_) return;
    // The slot and flag are cleared before the call, so the continuation runs once even though
    // both status 0 and the deadline lead here, and a new switch could begin from within it.
    std::function<void()> next = std::move(accountSwitchVpnTeardownComplete_);
    accountSwitchVpnTeardownComplete_ = nullptr;
    accountSwitchVpnTeardownInFlight_ = false;
    ManagerLog(LogLevel::Info, "L606 切换账号前 VPN 已断开，继续后续流程");
    next();
}

// ---- account state ----

void RuzVpnManager::_onAccountStateDidChange(const Notification& n)
{
    const Json::Value& v = n.userInfo.isObject() ? n.userInfo[RuzAccMgrAccountStateUserInfoKey]
                                                 : Json::Value::nullSingleton();
    // Reacts to the logged-out state alone; a missing or non-integer value is ignored, and the
    // type is tested before the conversion.
    if (!v.isIntegral() || v.asInt64() != RuzAccMgr::kLoggedOut) return;
    rpcmanager_->rpcvpnEvent_Logout(true);
    // Member data goes at once rather than when the service confirms, so nothing of the old
    // account stays on screen meanwhile. A later status 0 repeats the cleanup on empty state.
    _cleanVpnMemberList();
}

// ---- conflicts ----

std::string RuzVpnManager::generateConflictMessage()
{
    auto self = defaultManager();
    // With no recorded conflict the text is a general localized message; otherwise there is one
    // line per member.
    if (self->conflictMembers_.empty()) return LocalizedString("SEGMENT_CONFLICT_DESTRIBUTION");
    const std::string local = RuzAccMgr::shared()->localIp();
    std::string out;
    for (const VpnMemberRef& ref : self->conflictMembers_) {
        const VpnMember& m = *ref;
        std::string kind, address;
        // Members whose type is not "0" are described by their virtual IP, those of type "0" by
        // their LAN segment.
        if (m.devType != "0") {
            kind = "虚拟IP";
            address = m.ip().empty() ? "未知" : m.ip();
        } else {
            kind = m.isStatic ? "旁路网段" : "局域网网段";
            const std::optional<std::string> segment = VYNIPSegmentConfig::segmentWithIP(m.lanIp(), m.lanMask());
            // Falls back in steps: the segment worked out from IP and mask, then the bare LAN IP,
            // then the word for unknown, so the sentence is never left with a gap.
            address = segment && !segment->empty() ? *segment : !m.lanIp().empty() ? m.lanIp() : "未知";
        }
        if (!out.empty()) out += "\n";
        out += "本机 局域网IP：" + (local.empty() ? std::string("未知") : local) + " 与组网设备 " +
               (m.name.empty() ? std::string("未知设备") : m.name) + " 的" + kind + "：" + address + " 存在冲突";
    }
    return out;
}
