// The RPC VPN manager's events, heartbeat, traffic samples and the recovery
// after the daemon's process came back.
#include <limits>

#include "app/foundation/platform/bundle.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/service/watch/ruz_mac_notify_utility.h"
#include "app/service/seams/service_log.h"
#include "app/service/seams/service_ui_host.h"
#include "app/service/vpn/ruz_rpc_vpn_manager.h"
#include "base/json_util.h"
#include "netlibs/http_call/redact.h"

namespace {

// Turns the daemon's numbered events into changes of the member and group maps and into delegate
// calls; an event also counts as a sign of life. heartbeatCheck measures the silence since the
// last sign and restarts the link, while speedUpdateCheck fetches traffic totals that are compared
// with the sample before. When the daemon's process returns, recoveryAttempt tests the link until
// recoveryReady sends tokens and configuration and starts a connect. isRecoveringFromCoreRestart_
// covers that whole path up to the login's reply, while recoveryLoop_ covers just the attempts.
const std::string kEventsTag = "[RuzRpcVpnManager]";

void EventsLog(LogLevel level, const std::string& text) { ServiceLog(level, kEventsTag + " " + text); }

int64_t NowMs() { return Runtime::Current()->NowMs(); }

int64_t IntOf(const Json::Value& v) { return VpnIntegerOf(v); }

// Keeps the upper half of the unsigned range, which the signed path would lose; a negative number
// becomes 0.
uint64_t U64Of(const Json::Value& v)
{
    if (v.isUInt64()) return v.asUInt64();
    const int64_t i = IntOf(v);
    return i > 0 ? static_cast<uint64_t>(i) : 0;
}

// JsonCpp's operator[] with a key fails on a text, number or array, so such a value is answered
// with the shared null. The reference returned points into dict and lives no longer than it.
const Json::Value& Member(const Json::Value& dict, const char* key)
{
    return dict.isObject() ? dict[key] : Json::Value::nullSingleton();
}

// Replaces the whole value under a secret name, even an object or array, so nothing beneath it
// needs a visit. Other values are searched to any depth, array elements included.
void MaskSecrets(Json::Value& v)
{
    if (v.isObject()) {
        for (const std::string& key : v.getMemberNames()) {
            if (http::is_secret_name(key)) v[key] = "***";
            else MaskSecrets(v[key]);
        }
    } else if (v.isArray()) {
        for (Json::Value& e : v) MaskSecrets(e);
    }
}

// The text a debug line gives of a value of the wrong type.
std::string TypeName(const Json::Value& v)
{
    switch (v.type()) {
    case Json::nullValue: return "null";
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue: return "number";
    case Json::stringValue: return "text";
    case Json::booleanValue: return "boolean";
    case Json::arrayValue: return "array";
    case Json::objectValue: return "object";
    }
    return "?";
}

}  // namespace

// Works on a copy, since the handlers still need the real payload. The configuration of event 117
// is JSON inside a text, which MaskSecrets cannot look into, so it is dropped whole.
std::string RuzRpcVpnManager::RedactedPayload(int event_id, const Json::Value& payload)
{
    // The login session carries the account's tokens and machine code.
    if (event_id == 1) return "{\"login record\":\"omitted\"}";
    Json::Value copy = payload;
    if (copy.isObject()) {
        if (event_id == 117 && copy.isMember("config")) copy["config"] = "omitted";
        if (event_id == 104 && copy.isMember("session")) copy["session"] = "omitted";
    }
    MaskSecrets(copy);
    return CompactText(copy);
}

// ---- events ----

void RuzRpcVpnManager::eventNotify(int event_id, const Json::Value& result)
{
    if (event_id != 406) {
        EventsLog(LogLevel::Info, "收到事件 event_id=" + std::to_string(event_id));
        // Asked first because masking copies the whole payload, a cost worth paying just when the
        // line will be written.
        if (ServiceLogWants(LogLevel::Debug))
            EventsLog(LogLevel::Debug, "L310 event_id=" + std::to_string(event_id) + " response:" +
                                     RedactedPayload(event_id, result));
    }
    if (!result.isObject()) {
        EventsLog(LogLevel::Debug, "L312 event_id=" + std::to_string(event_id) + " 参数不是字典(" + TypeName(result) +
                                 ")，跳过");
        // A payload of the wrong type is not handled, but it still shows that the daemon is
        // talking.
        _notify_keeplive();
        return;
    }
    switch (event_id) {
    case 1: report([](RuzRpcDelegate& d) { d.ruzRpc_logonsuccess(); }); break;
    case 5: handleLoginError(result); break;
    case 101: break;
    case 102:
        // The map is refilled before the upload, which sends whatever members_ holds at that
        // moment. For event 104 the same order means that the upload carries an empty list.
        handleAllMembers(result);
        _notify_devopsUpload(event_id, result);
        break;
    case 104:
        handleDisconnect(result);
        _notify_devopsUpload(event_id, result);
        break;
    case 106: {
        const Json::Value& routes = result["bypass_routes"];
        const Json::Value list = routes.isArray() ? routes : Json::Value(Json::arrayValue);
        report([&list](RuzRpcDelegate& d) { d.ruzRpc_vpnBypassSourceUpdate(list); });
        break;
    }
    case 109:
        handleConnectType(result);
        _notify_devopsUpload(event_id, result);
        break;
    case 117: {
        const Json::Value& c = result["config"];
        Json::Value dict;
        // The configuration is a JSON text inside the event. Unless it parses to an object, the
        // delegate hears nothing.
        if (c.isString() && !c.asString().empty() && ZvParseJson(c.asString(), dict) && dict.isObject())
            report([&dict](RuzRpcDelegate& d) { d.ruzRpc_vpnModifyTokenData(dict); });
        break;
    }
    case 118: handleAllGroups(result); break;
    case 119:
    case 120:
    case 121: handleGroupItem(event_id, result); break;
    case 122:
    case 123:
    case 124:
        handleMember(event_id, result);
        if (event_id == 124) _notify_devopsUpload(event_id, result);
        break;
    case 129: {
        const Json::Value& s = result["strategy"];
        if (s.isString()) {
            const std::string data = s.asString();
            report([&data](RuzRpcDelegate& d) { d.ruzRpc_vpnZerotrustStategyUpdate(data); });
        }
        break;
    }
    case 134: report([&result](RuzRpcDelegate& d) { d.ruzRpc_vpnTwinPlateLogin(result); }); break;
    case 139: {
        // A value that is no text becomes nullopt, while an empty text is passed on as an empty
        // text.
        const Json::Value& r = result["resouce"];
        const std::optional<std::string> data = r.isString() ? std::optional<std::string>(r.asString()) : std::nullopt;
        report([&data](RuzRpcDelegate& d) { d.ruzRpc_vpnNetSourceUpdate(data); });
        break;
    }
    case 148: {
        const bool installed = IntOf(result["code"]) != 0;
        report([installed](RuzRpcDelegate& d) { d.ruzRpc_updragePackageSuccess(installed); });
        break;
    }
    case 151: MainQueue::Async([] { ServiceUiHost::shared()->openAuthServer(); }); break;
    case 405: handlePrompt(result); break;
    case 406: {
        std::weak_ptr<RuzRpcVpnManager> weak = weak_from_this();
        // This fetch also keeps serverStatus_ current between events, and speedUpdateCheck samples
        // traffic just while that value is 6.
        rpcvpnEvent_GetRunningStatus([weak](uint64_t) {
            if (auto self = weak.lock())
                EventsLog(LogLevel::Debug, "L330 心跳 running status=" + std::to_string(self->serverStatus()));
        });
        break;
    }
    default: break;
    }
    // Unknown events arrive here too, so they also put off a link restart.
    _notify_keeplive();
}

// Clears the restart count together with the stamp, so the six restarts that lead to restartClient
// must follow each other with no sign of life between them.
void RuzRpcVpnManager::_notify_keeplive()
{
    keepliveDate_.store(NowMs());
    reconnectCount_.store(0);
}

// The delay matters just for the listed errors. Error 5 with a delay of 30 reports a reconnect
// limit of 30; error 5 with no delay, or error 109 with a delay of 30, reports the error number
// instead.
void RuzRpcVpnManager::handleLoginError(const Json::Value& payload)
{
    const int64_t err = IntOf(payload["err_no"]);
    const int64_t delay = IntOf(payload["reconnect_delay"]);
    const bool delayed = err == 5 || (err >= 101 && err <= 108) || err == 203;
    if (delayed && delay != 0) report([delay](RuzRpcDelegate& d) { d.ruzRpc_vpnReconnectLimit(delay); });
    else report([err](RuzRpcDelegate& d) { d.ruzRpc_vpnLogoutErrorWithType(err); });
}

// Reports nothing while either map is empty. Members (102) and groups (118) come in separate
// events, so whichever arrives second completes the first report. The vectors follow the order of
// the ids; the members in them are shared objects, the groups are copies.
void RuzRpcVpnManager::_notify_uploadMember()
{
    if (members_.empty() || groups_.empty()) return;
    std::vector<VpnMemberRef> mbrs;
    std::vector<Vgroup> grps;
    mbrs.reserve(members_.size());
    grps.reserve(groups_.size());
    for (const auto& [id, m] : members_) mbrs.push_back(m);
    for (const auto& [id, g] : groups_) grps.push_back(g);
    report([&](RuzRpcDelegate& d) { d.ruzRpc_vpnMembersModify(mbrs, grps); });
}

// Unlike _notify_uploadMember, this sends the member list even when it is empty, and does not look
// at the groups.
void RuzRpcVpnManager::_notify_devopsUpload(int event_id, const Json::Value& payload)
{
    std::vector<VpnMemberRef> mbrs;
    mbrs.reserve(members_.size());
    for (const auto& [id, m] : members_) mbrs.push_back(m);
    report([&](RuzRpcDelegate& d) { d.ruzRpc_devopMemberUpload(mbrs); });
    if (ServiceLogWants(LogLevel::Debug))
        EventsLog(LogLevel::Debug, "L340 运维通道 event_id=" + std::to_string(event_id) + " response:" +
                                 RedactedPayload(event_id, payload));
}

// Two scales are in play: the delegate is told status 2, while serverStatus_ takes 6, the value
// speedUpdateCheck waits for before it samples traffic.
void RuzRpcVpnManager::_notifyEvent_connectSuccess()
{
    rpc_vpnswitch_.store(false);
    connectedReported_.store(true);
    report([](RuzRpcDelegate& d) { d.ruzRpc_vpnStatusModify(2, 0); });
    serverStatus_.store(6);
}

// The full member list is also the sign that the VPN is connected, so status 2 goes out even for
// an empty or missing list, and before the members do. Entries that are no objects are skipped; of
// two entries with one id the later stays.
void RuzRpcVpnManager::handleAllMembers(const Json::Value& payload)
{
    members_.clear();
    const Json::Value& list = payload["mbrs"];
    if (list.isArray()) {
        for (const Json::Value& e : list) {
            if (!e.isObject()) continue;
            auto m = std::make_shared<const VpnMember>(VpnMember::fromDictionary(e));
            // std::move is just a cast here, so m->_id can still be read for the key; the pointer
            // is taken over by the assignment afterwards.
            members_[m->_id] = std::move(m);
        }
    } else if (!list.isNull()) {
        EventsLog(LogLevel::Debug, "L350 mbrs 不是数组(" + TypeName(list) + ")");
    }
    _notifyEvent_connectSuccess();
    _notify_uploadMember();
}

// Replaces the whole set: groups missing from the new list are gone, and of two entries with one
// id the later stays.
void RuzRpcVpnManager::handleAllGroups(const Json::Value& payload)
{
    groups_.clear();
    const Json::Value& list = payload["net_group_list"];
    if (list.isArray()) {
        for (const Json::Value& e : list) {
            if (!e.isObject()) continue;
            Vgroup g = Vgroup::fromDictionary(e);
            groups_[g._id] = std::move(g);
        }
    }
    // A list that is none empties the groups, and the facade hears of it.
    _notify_uploadMember();
}

// Event 120 removes the group, while 119 and 121 insert or replace it. An item without an id
// changes nothing, though the current lists are still sent on.
void RuzRpcVpnManager::handleGroupItem(int event_id, const Json::Value& payload)
{
    const Vgroup g = Vgroup::fromDictionary(payload["net_group"]);
    if (!g._id.empty()) {
        if (event_id == 120) groups_.erase(g._id);
        else groups_[g._id] = g;
    }
    _notify_uploadMember();
}

// Event 123 removes the member, while 122 and 124 put a new object in its place. Lists handed out
// earlier keep the old object, since they share ownership of it.
void RuzRpcVpnManager::handleMember(int event_id, const Json::Value& payload)
{
    auto m = std::make_shared<const VpnMember>(VpnMember::fromDictionary(payload));
    if (event_id == 123) members_.erase(m->_id);
    else members_[m->_id] = std::move(m);
    _notify_uploadMember();
}

// Changes just a member that is already known; an event for another id is dropped. The link types
// are compared as numbers and force_forward as text, and when neither differs nothing is reported,
// so repeated events cause no redraw.
void RuzRpcVpnManager::handleConnectType(const Json::Value& payload)
{
    const std::string id = VpnTextOf(payload["mbr_id"]);
    const std::string type = VpnTextOf(payload["connect_type"]);
    const std::string forward = VpnTextOf(payload["force_forward"]);
    if (id.empty() || type.empty()) return;
    auto it = members_.find(id);
    if (it == members_.end() || !it->second) return;
    const VpnMember& now = *it->second;
    if (VpnIntegerOfText(now.connect_type) == VpnIntegerOfText(type) && now.force_forward == forward) return;
    // The change is made on a copy and the pointer swapped last, because other holders may be
    // reading the old object. The reference now must not be used after the swap, which can free
    // what it points to.
    auto changed = std::make_shared<VpnMember>(now);
    changed->connect_type = type;
    changed->force_forward = forward;
    it->second = std::move(changed);
    _notify_uploadMember();
}

// Clears status and maps before the report, so a delegate that reads the manager during the call
// finds it disconnected.
void RuzRpcVpnManager::handleDisconnect(const Json::Value& payload)
{
    EventsLog(LogLevel::Info, "收到组断开事件(104) response:" + RedactedPayload(104, payload));
    serverStatus_.store(0);
    connectedReported_.store(false);
    members_.clear();
    groups_.clear();
    // Bit 0x400 is removed before the reason is matched: 1027 is 0x403 and becomes 3, which gives
    // type 35, and 2024 becomes 1000, which gives type 3.
    const int64_t reason = IntOf(payload["reson"]) & ~int64_t(0x400);
    int32_t type = 0;
    bool typed = true;
    if (reason >= 0 && reason <= 6) type = static_cast<int32_t>(32 + reason);
    else if (reason >= 1000 && reason <= 1002) type = 3;
    else if (reason == 1003) type = 1;
    else if (reason == 1005) type = 8;
    else typed = false;
    // For a reason outside the table, such as 7, a set rpc_vpnswitch_ wins and gives -2. Otherwise
    // a nonzero delay is reported as a reconnect limit, with no status call at all; with no delay
    // the status goes out with type 0.
    if (!typed) {
        const int64_t delay = IntOf(payload["reconnect_delay"]);
        if (rpc_vpnswitch_.load()) {
            type = -2;
        } else if (delay != 0) {
            report([delay](RuzRpcDelegate& d) { d.ruzRpc_vpnReconnectLimit(delay); });
            return;
        }
    }
    report([type](RuzRpcDelegate& d) { d.ruzRpc_vpnStatusModify(0, type); });
}

// Shows the alert just when title and message are both non-empty texts. They are copied because
// the queued block runs after this call has returned, when the payload may be gone.
void RuzRpcVpnManager::handlePrompt(const Json::Value& payload)
{
    const Json::Value& title = payload["title"];
    const Json::Value& msg = payload["msg"];
    if (!title.isString() || !msg.isString() || title.asString().empty() || msg.asString().empty()) return;
    const std::string t = title.asString(), m = msg.asString();
    MainQueue::Async([t, m] {
        ServiceUiHost::shared()->presentAlert(t, m, LocalizedString("ALERT_CANCEL"), LocalizedString("ALERT_SURE"),
                                              [] {});
    });
}

// ---- timers ----

void RuzRpcVpnManager::receiveWakeNote()
{
    // Without a new stamp, time from before the wake could count as silence and the next check
    // could restart a working link.
    EventsLog(LogLevel::Info, "系统唤醒，重置心跳");
    _notify_keeplive();
}

// The manager owns the timers, so their blocks hold it weakly; a strong pointer would form a cycle
// and the destructor would not run. A shared_ptr must already own the manager when this is called.
void RuzRpcVpnManager::startInternalTimers()
{
    std::weak_ptr<RuzRpcVpnManager> weak = weak_from_this();
    heartbeatTimer_ = std::make_unique<Timer>(rpcvpn_queue_, kHeartbeatIntervalMs, true, [weak] {
        if (auto self = weak.lock()) self->heartbeatCheck();
    });
    speedUpdateTimer_ = std::make_unique<Timer>(rpcvpn_queue_, kSpeedIntervalMs, true, [weak] {
        if (auto self = weak.lock()) self->speedUpdateCheck();
    });
    heartbeatTimer_->Start();
    speedUpdateTimer_->Start();
}

// May run more than once, as after quit() and then in the destructor: the pointers are null after
// the first call, and null is tested for.
void RuzRpcVpnManager::stopInternalTimers()
{
    if (heartbeatTimer_) heartbeatTimer_->Invalidate();
    if (speedUpdateTimer_) speedUpdateTimer_->Invalidate();
    heartbeatTimer_.reset();
    speedUpdateTimer_.reset();
}

// Works through its conditions in order: recovery under way, is_alive(), the daemon's process, too
// many restarts, too long a silence. Link restarts are held back while the process is not healthy,
// since there is nothing to connect to; its return is handled by the recovery.
void RuzRpcVpnManager::heartbeatCheck()
{
    // Checks that fall due while the recovery tries the link wait for its end.
    if (recoveryLoop_) {
        heartbeatDeferred_ = true;
        return;
    }
    if (!RuzMacNotifyUtility::share()->is_alive()) return;
    const int64_t health = RuzVpnCoreMonitorService::shared()->checkCoreProcessNow();
    if (health != 0) {
        EventsLog(LogLevel::Info, "心跳跳过：核心进程未就绪 result=" + std::to_string(health));
        return;
    }
    // With checks every 10 seconds and a limit of 15, silence from second 0 restarts the link at
    // 20, 40 and so on to 120, and the check at 130 finds the count at 6. The stamp below resets
    // the count, so the request is not repeated at the next check.
    if (reconnectCount_.load() >= kRestartClientAfter) {
        EventsLog(LogLevel::Info, "心跳超限(>5次)，尝试重启客户端");
        restartClient();
        _notify_keeplive();
        return;
    }
    if (NowMs() - keepliveDate_.load() > kHeartbeatTimeoutS * 1000) {
        EventsLog(LogLevel::Info, "心跳超时 " + std::to_string(kHeartbeatTimeoutS) + "s，第 " +
                                std::to_string(reconnectCount_.load()) + " 次重连");
        const uint64_t previous = serverStatus_.exchange(0);
        const bool told_connected = connectedReported_.exchange(false);
        // Renews the stamp alone. _notify_keeplive would also clear the count, and the limit of
        // six would not be reached.
        keepliveDate_.store(NowMs());
        acceptor_->restartLink();
        reconnectCount_.fetch_add(1);
        // The screens learn of the silent daemon now: no event will tell them.
        // The daemon's heartbeat event asks for its status, and a daemon
        // lost before it answered leaves 0 stored (no answer to read) that
        // the screens never heard of: what they were told counts too.
        if (previous != 0 || told_connected) {
            std::weak_ptr<RuzRpcVpnManager> weak = weak_from_this();
            MainQueue::Async([weak] {
                if (auto self = weak.lock()) self->report([](RuzRpcDelegate& d) { d.ruzRpc_vpnStatusModify(0, -3); });
            });
        }
    }
}

void RuzRpcVpnManager::speedUpdateCheck()
{
    if (RuzAccMgr::shared()->isLogon() && serverStatus_.load() == 6) _notify_seppdInfo();
}

void RuzRpcVpnManager::_notify_seppdInfo()
{
    std::weak_ptr<RuzRpcVpnManager> weak = weak_from_this();
    rpcvpnEvent_sync_GetTraffics([weak](const Json::Value& reply) {
        if (auto self = weak.lock()) self->takeSpeedSample(reply);
    });
}

// Keeps the last two samples and reports the growth between them for each id. A reply without
// usable entries returns early and leaves both samples as they are, so the next good one is
// compared with the last good one.
void RuzRpcVpnManager::takeSpeedSample(const Json::Value& reply)
{
    const Json::Value& info = Member(reply, "info");
    if (!(info.isArray() || info.isObject()) || info.empty()) return;
    std::map<std::string, Json::Value> sample;
    for (const Json::Value& entry : info) {
        if (!entry.isObject()) continue;
        sample[VpnTextOf(entry["id"])] = entry;
    }
    lSpeed_ = std::move(cSpeed_);
    cSpeed_ = std::move(sample);
    // The first sample has nothing to be compared with, so it is stored and not reported.
    if (!lSpeed_) return;
    std::map<std::string, Rpc_speed> speeds;
    for (const auto& [id, entry] : *cSpeed_) {
        Rpc_speed s;
        s.sendSum = U64Of(entry["send"]);
        s.receiveSum = U64Of(entry["recv"]);
        auto prev = lSpeed_->find(id);
        // A member new to this sample has no interval to measure over: its
        // speed is 0, not its whole total.
        if (prev != lSpeed_->end()) {
            const uint64_t ps = U64Of(prev->second["send"]), pr = U64Of(prev->second["recv"]);
            // The growth is not divided by time, as a sample is due every 1000 ms: 5000 and then
            // 7500 gives 2500. A total that went down, say from 7500 to 100, gives 0; the unsigned
            // subtraction would otherwise wrap to a huge number.
            s.sendSpeed = s.sendSum > ps ? static_cast<double>(s.sendSum - ps) : 0;
            s.receiveSpeed = s.receiveSum > pr ? static_cast<double>(s.receiveSum - pr) : 0;
        }
        speeds[id] = s;
    }
    const int64_t recv = IntOf(reply["recv"]), send = IntOf(reply["send"]);
    report([&](RuzRpcDelegate& d) { d.ruzRpc_vpnSpeedModify(speeds, recv, send); });
}

// ---- the link ready again, the daemon lost and back ----

void RuzRpcVpnManager::rpcReconnectSuccess()
{
    // During a recovery the link also becomes ready, but recoveryReady sends the tokens and starts
    // the connect itself; going on here would do both twice.
    if (isRecoveringFromCoreRestart_.load()) {
        EventsLog(LogLevel::Info, "rpcReconnectSuccess 跳过：核心重启恢复流程进行中");
        return;
    }
    std::weak_ptr<RuzRpcVpnManager> weak = weak_from_this();
    // The completion form: the main queue never waits for the process scan.
    RuzVpnCoreMonitorService::shared()->checkCoreProcessNow([weak](int64_t health) {
        auto self = weak.lock();
        if (!self) return;
        if (health != 0) {
            EventsLog(LogLevel::Info, "rpcReconnectSuccess 跳过：核心进程未就绪");
            return;
        }
        if (!RuzAccMgr::shared()->isLogon()) return;
        // The daemon at the other end may be a new process (restarted
        // between two checks of the monitor): it gets the session's tokens
        // again, or its login would find none.
        auto logon = RuzAccMgr::shared()->logonModel();
        // Tokens and configuration go out before the connect request below. They are sent even if
        // a connect is already in progress, which stops just the second connect.
        if (logon && logon->token) rpcvpnEvent_ChangeTokenInfo(logon->token, logon->zovo_token);
        rpcvpnEvent_ConfigSetConfig();
        if (self->connect_.inProgress && self->connect_.inProgress()) {
            EventsLog(LogLevel::Info, "rpcReconnectSuccess 跳过：VPN 连接请求进行中");
            return;
        }
        if (RuzConfigurationManager::defaultManager()->model()->autoConnectAfterLogon()) {
            if (self->connect_.start) self->connect_.start(false);
        } else {
            // Automatic connect is off: the re-logon renews the session and
            // re-logs a connected VPN, but leaves an inactive one alone.
            RuzAccMgr::shared()->reLogon(nullptr, nullptr, false);
        }
    });
}

// The atomics are cleared at once on the calling thread, and just the delegate call is moved to
// the main queue. A reader in between therefore already finds status 0.
void RuzRpcVpnManager::coreMonitorServiceCoreProcessDidBecomeUnavailable(RuzVpnCoreMonitorService&)
{
    EventsLog(LogLevel::Warning, "收到核心进程不可用通知");
    // Nothing the lost daemon reported holds any more: whoever reads the
    // state after this (the tray redrawing its menu at the next post-logon
    // data, the console) reads it not connected, as the screens are told.
    serverStatus_.store(0);
    connectedReported_.store(false);
    std::weak_ptr<RuzRpcVpnManager> weak = weak_from_this();
    MainQueue::Async([weak] {
        if (auto self = weak.lock()) self->report([](RuzRpcDelegate& d) { d.ruzRpc_vpnStatusModify(0, -3); });
    });
}

// Without a logon there is no session to restore. The work moves to the RPC VPN queue because the
// loop flag, the deferred check and the probe number are plain members used there.
void RuzRpcVpnManager::coreMonitorServiceCoreProcessDidBecomeAvailable(RuzVpnCoreMonitorService&)
{
    if (!RuzAccMgr::shared()->isLogon()) return;
    EventsLog(LogLevel::Info, "收到核心进程恢复通知，开始 RPC/VPN 恢复");
    std::weak_ptr<RuzRpcVpnManager> weak = weak_from_this();
    rpcvpn_queue_.Async([weak] {
        if (auto self = weak.lock()) self->_recoverAfterCoreProcessBecameAvailable();
    });
}

// The exchange tests and sets the flag in one step, so a second notice during a recovery is
// dropped. The flag outlives the attempts: it is cleared by finishLogin, by the guard timer or
// when the last attempt fails.
void RuzRpcVpnManager::_recoverAfterCoreProcessBecameAvailable()
{
    if (isRecoveringFromCoreRestart_.exchange(true)) {
        EventsLog(LogLevel::Info, "核心恢复已在进行中，跳过");
        return;
    }
    EventsLog(LogLevel::Info, "重启 RPC 客户端");
    // The restart counts as a stamp, as the heartbeat's own restart does.
    keepliveDate_.store(NowMs());
    acceptor_->restartLink();
    recoveryLoop_ = true;
    recoveryAttempt(1);
}

// One readiness test on the RPC VPN queue: the link ready and
// CheckRpcServerInit answering true within three seconds. The queue is not
// held meanwhile; a reply after the wait is ignored.
void RuzRpcVpnManager::recoveryAttempt(int attempt)
{
    std::weak_ptr<RuzRpcVpnManager> weak = weak_from_this();
    // Each probe has its own number, because the answer and the timeout both call resolve. If the
    // timeout of probe 1 comes first, resolve raises the counter to 2 and the late answer, still
    // carrying 1, is ignored; the next attempt then runs as probe 3.
    const uint64_t probe = ++recoveryProbe_;
    auto resolve = [weak, attempt, probe](bool ready) {
        auto self = weak.lock();
        if (!self || self->recoveryProbe_ != probe) return;
        ++self->recoveryProbe_;  // later answers of this probe are ignored
        if (ready) {
            self->recoveryReady(attempt);
            return;
        }
        EventsLog(LogLevel::Info, "等待 RPC 恢复，attempt=" + std::to_string(attempt) + "/" +
                                std::to_string(kRecoveryAttempts));
        self->rpcvpn_queue_.After(kRecoverySleepMs, [weak, attempt] {
            auto me = weak.lock();
            if (!me) return;
            // Fifteen failures end the recovery. A link that is not ready costs about one second
            // per attempt, an unanswered call about four, so giving up takes roughly 15 to 60
            // seconds.
            if (attempt < kRecoveryAttempts) {
                me->recoveryAttempt(attempt + 1);
                return;
            }
            // With the flag down, a link that becomes ready later can connect through
            // rpcReconnectSuccess.
            me->isRecoveringFromCoreRestart_.store(false);
            EventsLog(LogLevel::Warning, "RPC 恢复超时，放弃自动重连 VPN");
            me->recoveryLoop_ = false;
            // However many checks fell due during the attempts, one is made up for here.
            if (std::exchange(me->heartbeatDeferred_, false)) me->heartbeatCheck();
        });
    };
    if (!acceptor_->isReady()) {
        resolve(false);
        return;
    }
    // The reply arrives on the main queue, but recoveryProbe_ belongs to this one, so the result
    // is posted back. The block holds its own copy of the queue and does not need the manager for
    // that.
    const DispatchQueue queue = rpcvpn_queue_;
    acceptor_->call("CheckRpcServerInit", RpcParams(), [queue, resolve](const Json::Value& reply) {
        const Json::Value& r = Member(reply, "return");
        // Just a true boolean counts here, whereas the login's reply also accepts a nonzero
        // integer.
        const bool ok = r.isBool() && r.asBool();
        queue.Async([resolve, ok] { resolve(ok); });
    });
    rpcvpn_queue_.After(kRecoveryWaitMs, [resolve] { resolve(false); });
}

// Hands tokens and configuration to the daemon first and lets the connect follow two seconds later
// on the main queue, where connect_ belongs. Heartbeat checks resume at once, but
// isRecoveringFromCoreRestart_ stays set so that rpcReconnectSuccess does not start a second
// connect meanwhile.
void RuzRpcVpnManager::recoveryReady(int attempt)
{
    EventsLog(LogLevel::Info, "RPC Ready 且 CheckRpcServerInit 成功，attempt=" + std::to_string(attempt));
    EventsLog(LogLevel::Info, "同步凭证到 Core 并重连 VPN");
    const RuzAccLogonModelPtr logon = RuzAccMgr::shared()->logonModel();
    if (logon && logon->token) rpcvpnEvent_ChangeTokenInfo(logon->token, logon->zovo_token);
    rpcvpnEvent_ConfigSetConfig();
    rpc_vpnswitch_.store(false);
    recoveryLoop_ = false;
    std::weak_ptr<RuzRpcVpnManager> weak = weak_from_this();
    MainQueue::Async([weak] {
        MainQueue::After(kRecoveryConnectDelayMs, [weak] {
            auto self = weak.lock();
            if (!self) return;
            EventsLog(LogLevel::Info, "凭证同步完成，开始 VPN 连接");
            if (self->connect_.start) self->connect_.start(true);
        });
        // Both delays start together, so the guard fires about 18 seconds after the connect was
        // started. If a login has finished by then, the exchange finds the flag already down and
        // nothing happens; otherwise the flag would block rpcReconnectSuccess and later
        // recoveries.
        MainQueue::After(kRecoveryGuardMs, [weak] {
            auto self = weak.lock();
            if (self && self->isRecoveringFromCoreRestart_.exchange(false))
                EventsLog(LogLevel::Warning, "核心恢复超时未发起 Relogin，清除恢复标志");
        });
    });
    if (std::exchange(heartbeatDeferred_, false)) heartbeatCheck();
}
