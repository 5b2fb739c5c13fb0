/*
 * Drives the local agent over HTTP and turns its answers into VPN, alert and report actions. A
 * fetched configuration sets domain_ and the policy; the first member list after a disconnect
 * leads to _start, whose success opens the polling loop of pollState, _parseSafeInfoData and
 * _getSafeInfo. The policy answers states, later configurations and trust changes with lists of
 * effects, which apply carries out through the host. start_status_ decides whether polling goes
 * on, and _stop raises poll_generation_ so that late answers are dropped. Callbacks that touch the
 * client hold weak references.
 */
#include "app/security/tesksafe/ruz_tesksafe_agent_client.h"

#include "app/api/api_text.h"
#include "app/api/models/ruz_acc_logon_model.h"
#include "app/api/models/ruz_acc_token_model.h"
#include "app/api/ruz_acc_mgr.h"
#include "app/api/ruz_api_mgr.h"
#include "app/api/ruz_api_ops.h"
#include "app/api/vpn_member.h"
#include "app/api/vpn_member_source.h"
#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/timer.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/foundation/settings/ruz_configuration_model.h"
#include "app/foundation/storage/gs_keychain.h"
#include "app/shell/ruz_new_scence_manager.h"
#include "platform/process/process_system.h"

namespace {

constexpr const char* kConfigPath = "/v1/terminal-security/client-risk-member-trust";
constexpr const char* kReportPath = "/v1/terminal-security/report-process-event";

void SafeLog(const std::string& line)
{
    if (auto l = Logger::logger()) l->logDebug(line);
}

// A failure may arrive without an error value; the log then shows "(null)".
std::string ErrorDescription(const OptionalHttpError& e) { return e ? e->localizedDescription : std::string("(null)"); }

// The path with the private domain in front when the settings ask for one.
std::string WithPrivateDomain(const std::string& path)
{
    // The settings are read on each call, so a changed private domain applies from the next
    // request. Domain and path are joined as they are, the path bringing the slash. A setting
    // switched on with an empty domain falls back to the bare path.
    auto m = RuzConfigurationManager::defaultManager()->model();
    if (m && m->usePrivateDomain() && !m->privateDomain().empty()) return m->privateDomain() + path;
    return path;
}

}  // namespace

std::string TesksafeUidOfToken(const std::string& accessToken)
{
    // A temporary token model is filled just to reuse its payload decoding.
    RuzAccTokenModel t;
    t.access_token = accessToken;
    const Json::Value payload = t.p_decodeJWTPayload();
    if (!payload.isObject()) return "";
    const Json::Value& uid = payload["uid"];
    if (uid.isString()) return uid.asString();
    // JsonCpp's asString also turns numbers into text, so a claim of 42 and one of "42" both give
    // "42". A missing claim reads as null and ends in "".
    if (uid.isIntegral() || uid.isDouble()) return uid.asString();
    return "";
}

// --- the program's host ---------------------------------------------------

TesksafeHost::StartFacts ProgramTesksafeHost::startFacts()
{
    // Facts that cannot be had stay empty: without a login user_id is blank, without a current
    // member so are member and public_ip.
    StartFacts f;
    f.client_id = deviceUuid();
    auto logon = RuzAccMgr::shared()->logonModel();
    if (logon && logon->token) f.user_id = TesksafeUidOfToken(logon->token->access_token);
    auto vpn = RuzVpnManager::defaultManager();
    if (vpn->netGroupModel()) f.network_id = vpn->netGroupModel()->_id;
    if (auto m = vpn->currVpn()) {
        f.member = m->sn;
        f.public_ip = m->ip();
    }
    f.memo = memo();
    f.machine_name = hostName();
    f.machine_os = ruz_api_ops::OsText();
    return f;
}

std::string ProgramTesksafeHost::deviceUuid() { return GSKeyChainDataManager::readUUID(); }
std::string ProgramTesksafeHost::hostName() { return VYNIPSegmentConfig::hostName(); }
std::string ProgramTesksafeHost::memo()
{
    auto logon = RuzAccMgr::shared()->logonModel();
    return logon ? logon->memo : std::string();
}
std::string ProgramTesksafeHost::currentMemberSn()
{
    // Empty when no member is current, which _reportThreat takes as the cue to use the last known
    // one.
    auto m = RuzVpnManager::defaultManager()->currVpn();
    return m ? m->sn : std::string();
}
bool ProgramTesksafeHost::isLogon() { return RuzAccMgr::shared()->isLogon(); }
bool ProgramTesksafeHost::autoConnectAfterLogon()
{
    auto m = RuzConfigurationManager::defaultManager()->model();
    return m && m->autoConnectAfterLogon();
}
void ProgramTesksafeHost::disconnectVpnWithUser() { RuzVpnManager::disconnectVpnWithUser(); }
void ProgramTesksafeHost::startVpnConnect() { RuzVpnManager::startVpnConnect(false); }
void ProgramTesksafeHost::openSaveAlert(const std::string& type, const std::string& path)
{
    RuzNewScenceManager::openSaveAlertType(type, path);
}
void ProgramTesksafeHost::closeSaveAlert() { RuzNewScenceManager::closeSaveAlert(); }
void ProgramTesksafeHost::requestConfig(const std::string& uuid, ConfigDone done)
{
    Json::Value p;
    p["device_token"] = uuid;
    // A failed request ends here without calling done, so the client keeps its present domain and
    // policy until something asks again.
    RuzApiMgr::requestWithUrl(
        WithPrivateDomain(kConfigPath), 0, RuzApiMgr::headerWithType(0), p, false,
        [done](int64_t, const Json::Value& reply) {
            if (done) done(reply);
        },
        [](int64_t, const std::string&, const Json::Value&) {});
}
void ProgramTesksafeHost::postReport(const Json::Value& body, ReportDone done)
{
    // Both outcomes reach done. On failure the status argument carries the request's error code,
    // so the caller must look at ok first.
    RuzApiMgr::requestWithUrl(
        WithPrivateDomain(kReportPath), 1, RuzApiMgr::headerWithType(0), body, false,
        [done](int64_t status, const Json::Value&) {
            if (done) done(true, status, "");
        },
        [done](int64_t code, const std::string& message, const Json::Value&) {
            if (done) done(false, code, message);
        });
}
int64_t ProgramTesksafeHost::peerUidOfConnection(int socket)
{
    return zv::platform::ProcessSystem().PeerUidOfConnection(socket);
}

// --- the client -----------------------------------------------------------

RuzTesksafeAgentClient::RuzTesksafeAgentClient(std::string agentUrl, int64_t expectedUid,
                                               std::shared_ptr<TesksafeHost> host)
    : agent_url_(std::move(agentUrl)), expected_uid_(expectedUid), host_(std::move(host))
{
}

RuzTesksafeAgentClient::~RuzTesksafeAgentClient()
{
    // Slots that were never used are null. Requests other than the poll may still finish; their
    // weak references then find no client.
    for (auto* t : {&start_timer_, &set_timer_, &poll_timer_, &defer_timer_})
        if (*t) (*t)->Invalidate();
    if (task_get_safe_info_ && task_get_safe_info_->cancel) task_get_safe_info_->cancel();
}

std::shared_ptr<RuzTesksafeAgentClient> RuzTesksafeAgentClient::Make(std::string agentUrl, int64_t expectedUid,
                                                                     std::shared_ptr<TesksafeHost> host,
                                                                     std::shared_ptr<RuzMqttUtility> mqtt)
{
    // Registration comes after construction because the observers are handed the shared pointer,
    // which does not exist inside the constructor.
    auto c = MakeDetached(std::move(agentUrl), expectedUid, std::move(host));
    RuzVpnManager::addWeakObserver(c);
    if (mqtt) mqtt->addWeakObserver(c);
    return c;
}

std::shared_ptr<RuzTesksafeAgentClient> RuzTesksafeAgentClient::MakeDetached(std::string agentUrl,
                                                                             int64_t expectedUid,
                                                                             std::shared_ptr<TesksafeHost> host)
{
    auto c = std::make_shared<RuzTesksafeAgentClient>(std::move(agentUrl), expectedUid, std::move(host));
    std::weak_ptr<RuzTesksafeAgentClient> w = c;
    // The handler holds a weak reference, so the notification centre does not keep the client
    // alive.
    c->account_token_ = NotificationCenter::Default().AddObserver(
        RuzAccMgrAccountStateDidChangeNotification, nullptr, [w](const Notification& n) {
            if (auto s = w.lock()) s->_onAccountStateDidChange(n.userInfo);
        });
    return c;
}

// Runs fn once after ms on the main queue. A second call with the same slot replaces the pending
// run: two failed starts within 30 s lead to one retry, timed from the later failure.
void RuzTesksafeAgentClient::later(std::unique_ptr<Timer>& slot, void (RuzTesksafeAgentClient::*fn)(), int64_t ms)
{
    // A one-shot timer is spent once it fired: each pause gets its own.
    if (slot) slot->Invalidate();
    slot = std::make_unique<Timer>(MainQueue::Get(), ms, false, [w = weak(), fn] {
        if (auto s = w.lock()) ((*s).*fn)();
    });
    slot->FireAfter(ms);
}

HttpTaskPtr RuzTesksafeAgentClient::agentGet(const std::string& path, const Json::Value& params, HttpDataSuccess ok,
                                             HttpFailure failed)
{
    HttpRequestOptions o;
    // The host outlives every request (the check runs on the engine's thread).
    std::shared_ptr<TesksafeHost> host = host_;
    // Copied out so that the check does not read the client object from the engine's thread.
    const int64_t expected = expected_uid_;
    o.peerCheck = [host, expected](int socket) -> std::string {
        const int64_t uid = host->peerUidOfConnection(socket);
        // An empty string accepts the connection, text refuses it with that reason. With 0
        // expected, an owner of 501 gives "the listening end belongs to uid 501"; an unknown
        // owner, -1, does not match either.
        return uid == expected ? std::string() : "the listening end belongs to uid " + std::to_string(uid);
    };
    return BaseHttpRequestMgr::GETRequestWithUrlStr(agent_url_ + path, params, {}, o, std::move(ok),
                                                    std::move(failed));
}

bool RuzTesksafeAgentClient::checkSafeStatus()
{
    TesksafeEffects e;
    if (policy_.checkSafeStatus(e)) return true;
    // The caller gets its answer before the VPN or the alert is touched. The effects gathered in e
    // are dropped; the queued block asks the policy again, applies the fresh list, and does
    // nothing if the check now passes.
    MainQueue::Async([w = weak()] {
        auto s = w.lock();
        if (!s) return;
        // The threats may have changed since the barrier answered.
        TesksafeEffects again;
        if (!s->policy_.checkSafeStatus(again)) s->apply(again);
    });
    return false;
}

void RuzTesksafeAgentClient::stopWithApplicationWillTerminate()
{
    // At termination the main queue may not turn again: on it, the stop goes now.
    if (MainQueue::IsCurrent()) {
        _stop();
        return;
    }
    // From another thread the stop is queued, because the timers, the policy and start_status_
    // belong to the main queue.
    MainQueue::Async([w = weak()] {
        if (auto s = w.lock()) s->_stop();
    });
}

void RuzTesksafeAgentClient::_onAccountStateDidChange(const Json::Value& userInfo)
{
    const Json::Value& st = userInfo[RuzAccMgrAccountStateUserInfoKey];
    // A missing or non-integer state becomes -1, which matches neither branch and is ignored.
    const int64_t state = st.isIntegral() ? st.asInt64() : -1;
    if (state == 2) {
        MainQueue::Async([w = weak()] {
            if (auto s = w.lock()) s->_getConfig();
        });
    } else if (state == 0) {
        MainQueue::Async([w = weak()] {
            if (auto s = w.lock()) {
                s->_unsetApi();
                // The next account's configuration gives the agent its server again.
                s->domain_.clear();
                s->_stop();
            }
        });
    }
}

void RuzTesksafeAgentClient::receiveMqttActionWithType(int64_t type, const Json::Value& response)
{
    // For these types the response is not read: they just cause the configuration to be fetched
    // again.
    if (type == 16 || type == 17 || type == 18 || type == 28) {
        MainQueue::Async([w = weak()] {
            if (auto s = w.lock()) s->_getConfig();
        });
        return;
    }
    // Type 19 carries a trust change for one md5. Without an md5 there is nothing to apply it to,
    // and the message is dropped.
    if (type != 19) return;
    const Json::Value payload = response.isObject() ? response : Json::Value();
    const std::string md5 = payload["md5"].isString() ? payload["md5"].asString() : std::string();
    if (md5.empty()) return;
    // trust may come as a boolean or an integer: true and 1 both mean trusted, while 0, a missing
    // field or the text "1" mean untrusted.
    const bool trust = payload["trust"].isBool() ? payload["trust"].asBool()
                                                 : (payload["trust"].isIntegral() && payload["trust"].asInt64() != 0);
    MainQueue::Async([w = weak(), trust, md5] {
        if (auto s = w.lock()) s->_doChangeTrust(trust, md5);
    });
}

void RuzTesksafeAgentClient::vynvpnStatusModify(int32_t status, int32_t)
{
    // Status 0 re-arms memberArrUpdate, which ignores lists while vpn_status_ is 2. The agent
    // itself is not stopped here.
    if (status != 0 || vpn_status_ == 0) return;
    vpn_status_ = 0;
}

void RuzTesksafeAgentClient::memberArrUpdate(const VpnListItems&)
{
    // Later lists of the same connection end here, so frequent member updates do not send a start
    // each time.
    if (vpn_status_ == 2) return;
    vpn_status_ = 2;
    MainQueue::Async([w = weak()] {
        auto s = w.lock();
        // Checked again when the block runs: a disconnect in between has set vpn_status_ back to
        // 0, and an agent already running needs no start.
        if (s && s->vpn_status_ == 2 && s->start_status_ != 2) s->_start();
    });
}

void RuzTesksafeAgentClient::_start()
{
    // Retries, deferrals and queued starts come through here, so a device that has become trusted
    // in the meantime ends them.
    if (policy_.isTrust()) return;
    // A start answered while start_status_ is 1 would not open polling, so it waits for the stop's
    // answer in steps of 1 s. After 30 steps, about 30 s, it is sent regardless.
    if (start_status_ == 1 && deferrals_ < kMaxDeferrals) {
        ++deferrals_;
        later(defer_timer_, &RuzTesksafeAgentClient::_start, kDeferMs);
        return;
    }
    deferrals_ = 0;
    sendStart();
}

void RuzTesksafeAgentClient::sendStart()
{
    // Gathered anew for each attempt, so a retry sends the current member and login. network_id_
    // is kept for later threat reports.
    TesksafeHost::StartFacts f = host_->startFacts();
    network_id_ = f.network_id;
    Json::Value p(Json::objectValue);
    p["action"] = "start";
    p["client_id"] = f.client_id;
    p["user_id"] = f.user_id;
    p["server"] = domain_;
    p["network_id"] = f.network_id;
    p["member"] = f.member;
    p["memo"] = f.memo;
    p["machine_name"] = f.machine_name;
    p["public_ip"] = f.public_ip;
    p["machine_os"] = f.machine_os;
    agentGet(
        "/tesksafe", p,
        [w = weak()](const std::string&, URLResponsePtr) {
            auto s = w.lock();
            if (!s) return;
            SafeLog("[main safe] tesksafe start success");
            // Polling opens just from idle. Repeating the start of a running agent leaves the
            // present loop alone, and an answer arriving during a stop does not revive it.
            if (s->start_status_ == 0) {
                s->start_status_ = 2;
                s->_startGetSafeInfo();
            }
        },
        [w = weak()](const OptionalHttpError& e) {
            auto s = w.lock();
            if (!s) return;
            SafeLog("[main safe] tesksafe start failed -- " + ErrorDescription(e) + " -- reconnect after 30s");
            // The retry goes through _start rather than sendStart, so trust and a stop in progress
            // are checked again.
            s->later(s->start_timer_, &RuzTesksafeAgentClient::_start, kStartRetryMs);
        });
}

void RuzTesksafeAgentClient::_stop()
{
    // Set before the request goes out: from here on the poll methods return at once and _start
    // defers.
    start_status_ = 1;
    // Cancelling the task would not catch an answer already delivered to the queue. A poll sent at
    // generation 3 now finds 4 and is dropped.
    ++poll_generation_;
    if (poll_timer_) poll_timer_->Invalidate();
    if (task_get_safe_info_ && task_get_safe_info_->cancel) task_get_safe_info_->cancel();
    task_get_safe_info_.reset();
    policy_.stop();
    Json::Value p(Json::objectValue);
    p["action"] = "stop";
    agentGet(
        "/tesksafe", p,
        [w = weak()](const std::string&, URLResponsePtr) {
            auto s = w.lock();
            if (!s) return;
            s->start_status_ = 0;
            SafeLog("[main safe] tesksafe stop");
        },
        [w = weak()](const OptionalHttpError& e) {
            auto s = w.lock();
            if (!s) return;
            // Stuck in "stopping" no start would ever poll again: back to idle.
            s->start_status_ = 0;
            SafeLog("[main safe] tesksafe stop failed -- " + ErrorDescription(e));
        });
}

void RuzTesksafeAgentClient::_getConfig()
{
    host_->requestConfig(host_->deviceUuid(), [w = weak()](const Json::Value& reply) {
        if (auto s = w.lock()) s->applyConfig(reply);
    });
}

void RuzTesksafeAgentClient::applyConfig(const Json::Value& reply)
{
    const std::optional<TesksafeConfig> c = ReadTesksafeConfig(reply);
    // An unreadable reply leaves domain and policy as they were.
    if (!c) return;
    const std::string previous = domain_;
    domain_ = c->server_domain;
    // An empty previous domain marks a first configuration, at launch or after the account handler
    // cleared it. Trust and policy are stored without producing effects, and the agent is given
    // its server. If this reply has no domain either, the next one counts as first again.
    if (previous.empty()) {
        policy_.setTrust(c->is_trust);
        policy_.storeFirstPolicy(*c);
        if (!domain_.empty()) _setApi();
        return;
    }
    if (c->is_trust != policy_.isTrust()) {
        if (c->is_trust) {
            // A trusted device needs no agent: the VPN may come back first.
            if (policy_.isPopup()) {
                if (host_->autoConnectAfterLogon()) host_->startVpnConnect();
                host_->closeSaveAlert();
            }
            _stop();
            policy_.setTrust(true);
        } else {
            // Trust must be off before _start runs, since that returns at once for a trusted
            // device. The queued start comes after the policy below has been applied, and needs
            // vpn_status_ to be 2 still.
            policy_.setTrust(false);
            MainQueue::Async([w = weak()] {
                auto s = w.lock();
                if (s && s->vpn_status_ == 2) s->_start();
            });
        }
    }
    // Reached whether or not trust changed; the trust flag is already up to date here.
    apply(policy_.applyLaterPolicy(*c));
}

void RuzTesksafeAgentClient::_setApi()
{
    // This also ends the 30 s retry chain once the account has logged out. Id and server are read
    // on each attempt, so a retry sends the current domain.
    if (!host_->isLogon()) {
        SafeLog("[main safe] tesksafe set failed -- account logout");
        return;
    }
    Json::Value p(Json::objectValue);
    p["id"] = host_->deviceUuid();
    p["server"] = domain_;
    agentGet(
        "/set", p, [](const std::string&, URLResponsePtr) { SafeLog("[main safe] tesksafe set success"); },
        [w = weak()](const OptionalHttpError& e) {
            auto s = w.lock();
            if (!s) return;
            SafeLog("[main safe] tesksafe set failed -- " + ErrorDescription(e) + "  -- reset after 30s");
            s->later(s->set_timer_, &RuzTesksafeAgentClient::_setApi, kSetRetryMs);
        });
}

void RuzTesksafeAgentClient::_unsetApi()
{
    // A /set without parameters takes back the server given by _setApi. It is not retried, and the
    // callbacks just log, so they need no reference to the client.
    agentGet(
        "/set", Json::Value(), [](const std::string&, URLResponsePtr) { SafeLog("[main safe] tesksafe unset success"); },
        [](const OptionalHttpError& e) {
            SafeLog("[main safe] tesksafe unset success failed -- " + ErrorDescription(e));
        });
}

void RuzTesksafeAgentClient::_startGetSafeInfo()
{
    if (start_status_ != 2) return;
    SafeLog("[main safe] tesksafe start request state");
    // The first poll asks for the present state; the following ones, from _getSafeInfo, ask for a
    // change of it.
    pollState("/tesksafe/state", Json::Value());
}

void RuzTesksafeAgentClient::_getSafeInfo()
{
    // A timer that fires after a stop ends here, and the loop with it.
    if (start_status_ != 2) return;
    Json::Value p(Json::objectValue);
    p["timeout"] = "25";
    pollState("/tesksafe/state_change", p);
}

void RuzTesksafeAgentClient::pollState(const std::string& path, const Json::Value& params)
{
    // A stop makes the answers of earlier polls stale, even one already on its way.
    const uint64_t gen = poll_generation_;
    task_get_safe_info_ = agentGet(
        path, params,
        [w = weak(), gen](const std::string& data, URLResponsePtr r) {
            auto s = w.lock();
            if (s && gen == s->poll_generation_) s->_parseSafeInfoData(data, r);
        },
        [w = weak(), gen](const OptionalHttpError& e) {
            auto s = w.lock();
            if (!s || gen != s->poll_generation_) return;
            SafeLog("[main safe] tesksafe state_change success failed -- " + ErrorDescription(e));
            // A failed poll does not end the loop. After 5 s it goes on with state_change, even if
            // the failed request was the first /tesksafe/state.
            s->later(s->poll_timer_, &RuzTesksafeAgentClient::_getSafeInfo, kPollPauseMs);
        });
}

void RuzTesksafeAgentClient::_parseSafeInfoData(const std::string& data, const URLResponsePtr& response)
{
    // The next poll is armed before the answer is judged, so the loop goes on whatever status or
    // body came back. A missing response counts as status 0.
    later(poll_timer_, &RuzTesksafeAgentClient::_getSafeInfo, kPollPauseMs);
    apply(policy_.applyState(ReadTesksafeStateReply(response ? response->statusCode : 0, data)));
}

void RuzTesksafeAgentClient::_doChangeTrust(bool trust, const std::string& md5)
{
    apply(policy_.changeTrust(trust, md5));
}

void RuzTesksafeAgentClient::apply(const TesksafeEffects& effects)
{
    // Effects run in the order the policy listed them. Starting the VPN depends on the
    // auto-connect setting, closing it does not.
    for (const TesksafeEffect& e : effects) {
        switch (e.kind) {
        case TesksafeEffect::Kind::kCloseVpn: host_->disconnectVpnWithUser(); break;
        case TesksafeEffect::Kind::kStartVpn:
            if (host_->autoConnectAfterLogon()) host_->startVpnConnect();
            break;
        case TesksafeEffect::Kind::kOpenAlert: host_->openSaveAlert(e.threat.strThreatType, e.threat.strFilePath); break;
        case TesksafeEffect::Kind::kCloseAlert: host_->closeSaveAlert(); break;
        case TesksafeEffect::Kind::kReport: _reportThreat(e.threat); break;
        }
    }
}

void RuzTesksafeAgentClient::_reportThreat(const ThreatProcInfo& t)
{
    const std::string sn = host_->currentMemberSn();
    // A report may follow the closing of the VPN, when no member is current. The last known sn
    // then stands in: after a report with "A1", one without a member still sends "A1".
    if (!sn.empty()) member_ = sn;
    Json::Value body(Json::objectValue);
    body["network_id"] = network_id_;
    // operator[] creates the member and ev refers to it inside body, so the fields below land in
    // what is sent.
    Json::Value& ev = body["event"];
    ev["device_token"] = host_->deviceUuid();
    ev["md5"] = t.strFileMd5;
    ev["device_name"] = host_->hostName();
    ev["malware_type"] = t.strThreatType;
    // Despite its key, this is the member's sn and not the account's uid claim.
    ev["uid"] = sn.empty() ? member_ : sn;
    ev["file_path"] = t.strFilePath;
    ev["memo"] = host_->memo();
    // The callback captures nothing, so it may run after the client is gone. A failed report is
    // logged and not repeated.
    host_->postReport(body, [](bool ok, int64_t status, const std::string& message) {
        if (ok) SafeLog("[main safe] tesksafe post report threat success -- " + std::to_string(status));
        else
            SafeLog("[main safe]tesksafe post report threat failed -- " + std::to_string(status) + ", error is " +
                    message);
    });
}
