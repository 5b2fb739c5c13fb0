// The one service the daemon registers with its local RPC server: numbered
// actions from the desktop application dispatched through a static table to
// handlers that call the VPN client, and the client's listener callbacks
// turned into events pushed to every subscribed queue, with a heartbeat
// (event 406) every 10 seconds from the service's own reactor.
//
// Threads: actions run on the RPC server's reactor, one at a time. Events are
// fired on the thread of the callback (the client's reactors, the domain
// manager's thread, this service's reactor for the heartbeat); the service
// lock makes the walk over the subscribers exclusive with (un)subscribing.
// The client and start-up pointers are set once before the server dispatches.
//
// Rights: the actions that log in or out, change tokens, settings or the
// service, or hand out credentials are for root and the user at the console;
// anyone else is answered "permission denied". Likewise the credentials some
// events carry (tokens, codes, the VPN password) reach only the queues of
// those users; other queues get the same members as empty texts.
#pragma once

#include <json/json.h>

#include <atomic>
#include <utility>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "base/lock.h"
#include "base/logger/flogger.h"
#include "base/reference.h"
#include "base/task.h"
#include "core/client/vpn_client_listeners.h"
#include "core/network/network_listener.h"
#include "netlibs/reactor/reactor.h"
#include "simple-rpc/rpc_services.h"
#include "vpn/DomainPath/RegionDomainMgr.h"

// The message of a request refused because the address it names is not one
// the daemon may be pointed at.
inline constexpr const char* kApiAddressNotAllowed = "api address not allowed";

class VpnClientCommon;
class ServiceMainBase;
class IClock;

class VPNClientRpcService : public rpc::services::iservice,
                            public rpc::connection_point<VPNClientRpcService>,
                            public IVpnLoginListener,
                            public IVpnEventListener,
                            public INetworkListener,
                            public CRegionDomainMgrListener {
public:
    using request = rpc::protocol::request;
    using response = rpc::protocol::response;
    using session_ptr = CRefObj<rpc::services::session>;

    static constexpr const char* kServiceName = "VPNClientRpcService";
    static constexpr int kHeartbeatEvent = 406;
    static constexpr uint64_t kHeartbeatMs = 10000;
    // How long the console user, once looked up, is taken as it was.
    static constexpr uint64_t kConsoleCacheMs = 1000;
    static constexpr const char* kPermissionDenied = "permission denied";
    // How long after answering a Logout with "stopapp" the daemon is told to stop.
    static constexpr uint64_t kStopAppDelayMs = 200;

    VPNClientRpcService();
    ~VPNClientRpcService() override;
    VPNClientRpcService(const VPNClientRpcService&) = delete;
    VPNClientRpcService& operator=(const VPNClientRpcService&) = delete;

    // ---- iservice ----
    unsigned addListener(rpc::idispatch* queue) override { return append(queue); }
    void removeListener(rpc::idispatch* queue, unsigned cookie) override { remove(queue, cookie); }
    void removeListeners(rpc::idispatch* queue) override { remove_all(queue); }
    const char* name() override { return kServiceName; }
    const rpc::services::method_entry* methods() override;
    bool preprocess(request& req, response& rsp, session_ptr s) override;
    void process(request& req, response& rsp, session_ptr s) override;
    void install() override;
    void uninstall() override {}
    void lock() override { m_lock.Lock(); }
    void unlock() override { m_lock.Unlock(); }

    void SetVpnClientCommon(VpnClientCommon* client) { m_pClient = client; }
    void SetServiceMain(ServiceMainBase* main) { m_pServiceMain = main; }
    VpnClientCommon* Client() const { return m_pClient; }

    // Before install: the clock of the service's reactor (tests step it).
    void SetReactorClock(IClock* clock) { m_pClock = clock; }

    // Sends one event to every subscriber, with "rpc_check" added.
    void _FireEvent(int id, const Json::Value& parameters);
    void OnTimerTaskImpl();

    // Whether the user may run the authorised-only actions: root, or the user
    // at the console.
    bool IsAuthorised(int64_t uid);
    static bool IsAuthorisedOnly(int action);

    // The handler conventions: runs `work` (which writes its keys and "return"),
    // and on an error writes "return" false and logs "[rpc] <wording> error, cause ...";
    // a login action also fires event 2 with the cause.
    template <class F>
    void Guard(const char* wording, bool login_action, response& rsp, F&& work);
    // The same with `after_log` run after the error line, before event 2.
    template <class F, class G>
    void Guard(const char* wording, bool login_action, response& rsp, F&& work, G&& after_log);

    // The same for a handler whose error line is worded otherwise: `format`
    // is the whole line, with one "%s" for the cause.
    template <class F>
    void GuardLine(const char* format, response& rsp, F&& work);

    // Builds an event's parameters with `build` (from a null value) and fires
    // it; an exception while building logs the callback's name and fires
    // nothing.
    template <class F>
    void BuildAndFire(const char* callback, int id, F&& build);

    // A row whose action is not built yet.
    void NotBuilt(request& req, response& rsp, session_ptr s);

    // ---- actions of this service ----
    void LoginByAccount(request& req, response& rsp, session_ptr s);
    void LoginByPhone(request& req, response& rsp, session_ptr s);
    void LoginByWechat(request& req, response& rsp, session_ptr s);
    void LoginByToken(request& req, response& rsp, session_ptr s);
    void LoginByCustom(request& req, response& rsp, session_ptr s);
    void LoginByExplorer(request& req, response& rsp, session_ptr s);
    void Logout(request& req, response& rsp, session_ptr s);
    void Relogin(request& req, response& rsp, session_ptr s);
    void Network(request& req, response& rsp, session_ptr s);
    void GetAPIToken(request& req, response& rsp, session_ptr s);
    void ChangeTokenInfo(request& req, response& rsp, session_ptr s);
    void ChangeZovoTokenInfo(request& req, response& rsp, session_ptr s);
    void StartWithZovoToken(request& req, response& rsp, session_ptr s);

    // Status, session, member, group and traffic queries.
    void GetRunningStatus(request& req, response& rsp, session_ptr s);
    void GetNetworkInfo(request& req, response& rsp, session_ptr s);
    void GetSession(request& req, response& rsp, session_ptr s);
    void GetBypassRoutes(request& req, response& rsp, session_ptr s);
    void SyncSessionMobile(request& req, response& rsp, session_ptr s);
    void SyncSessionWechat(request& req, response& rsp, session_ptr s);
    void GetGrps(request& req, response& rsp, session_ptr s);
    void GetGrpMbrs(request& req, response& rsp, session_ptr s);
    void GetNetGroupList(request& req, response& rsp, session_ptr s);
    void GetTraffics(request& req, response& rsp, session_ptr s);
    void GetZeroTrustStrategy(request& req, response& rsp, session_ptr s);
    void GetNetResource(request& req, response& rsp, session_ptr s);
    void GetLoginError(request& req, response& rsp, session_ptr s);
    void CheckRpcServerInit(request& req, response& rsp, session_ptr s);
    void GetServiceInitInfo(request& req, response& rsp, session_ptr s);

    // Configuration actions.
    void Placeholder(request& req, response& rsp, session_ptr s);
    void ConfigGetValue(request& req, response& rsp, session_ptr s);
    void ConfigSetValue(request& req, response& rsp, session_ptr s);
    void ConfigGetConfigWithJson(request& req, response& rsp, session_ptr s);
    void ConfigSetConfigWithJson(request& req, response& rsp, session_ptr s);
    void SetCustomConfig(request& req, response& rsp, session_ptr s);
    void SetNetWorkStatus(request& req, response& rsp, session_ptr s);
    void SetSleepStatus(request& req, response& rsp, session_ptr s);
    void SetLogInfoLevel(request& req, response& rsp, session_ptr s);
    void GetRegionDomainInfo(request& req, response& rsp, session_ptr s);
    void SetCustomAllApiAddress(request& req, response& rsp, session_ptr s);
    void SetLoginMemo(request& req, response& rsp, session_ptr s);

    // Diagnosis, log and probing actions.
    void DiagnoseSummary(request& req, response& rsp, session_ptr s);
    void Diagnose(request& req, response& rsp, session_ptr s);
    void GetMacAddress(request& req, response& rsp, session_ptr s);
    void GetLogList(request& req, response& rsp, session_ptr s);
    void GetSelectLogs(request& req, response& rsp, session_ptr s);
    void ManualProbeLine(request& req, response& rsp, session_ptr s);
    void GetMemberLinkDiagnosis(request& req, response& rsp, session_ptr s);
    void SetMemberLinkDiagnosisConfig(request& req, response& rsp, session_ptr s);
    void GetMemberLinkDiagnosisConfig(request& req, response& rsp, session_ptr s);
    void GetDebugDumpString(request& req, response& rsp, session_ptr s);

    // Push-message, push-channel, upgrade and remaining actions.
    void RefreshNotify(request& req, response& rsp, session_ptr s);
    void GetSubscribeMsg(request& req, response& rsp, session_ptr s);
    void GetPushMsgList(request& req, response& rsp, session_ptr s);
    void DoPushMsg(request& req, response& rsp, session_ptr s);
    void GetMessageCreateTime(request& req, response& rsp, session_ptr s);
    void GetSceneCreateTime(request& req, response& rsp, session_ptr s);
    void GetMqttInfo(request& req, response& rsp, session_ptr s);
    void GetAnonMqttInfo(request& req, response& rsp, session_ptr s);
    void LogoutMqtt(request& req, response& rsp, session_ptr s);
    void GetNeedAppPush(request& req, response& rsp, session_ptr s);
    void ConAndGetMqttInfo(request& req, response& rsp, session_ptr s);
    void UpgradePkg(request& req, response& rsp, session_ptr s);
    void RestartClient(request& req, response& rsp, session_ptr s);
    void GetAuthorizeCredential(request& req, response& rsp, session_ptr s);
    void ZovoDriveNotify(request& req, response& rsp, session_ptr s);
    void SetExternalTunTapFD(request& req, response& rsp, session_ptr s);
    void SetAuthLocalServerAuthConfrim(request& req, response& rsp, session_ptr s);

    // The most log-file bytes one GetSelectLogs answer carries.
    static constexpr int64_t kMaxLogPiece = 524288;
    // The most message indexes one DoPushMsg takes.
    static constexpr uint32_t kMaxPushIndexes = 1024;
    // How long a consent request announced by event 151 may be answered.
    static constexpr int64_t kConsentSeconds = 120;
    // Whether the caller of `s` is root or the console user.
    bool CallerAuthorised(const session_ptr& s);
    // Whether an INI key holds a credential (tokens and passwords of the
    // account, the login history).
    static bool IsSecretIniKey(const std::string& section, const std::string& name);

    // Whether an "api_addr" of an action may replace the web-API address: a
    // host of the region's domain list, the built-in or command-line API
    // host, or one listed in the INI setting [rpc] allowed_api_hosts
    // (comma-separated); an address with "http://" only from that list.
    bool IsAllowedApiAddress(const std::string& address);
    // Whether the logged-out flag is set (a Logout came after the last token
    // login or relogin).
    bool IsLoggedOut() const { return m_bLogout.load(); }

    // Members of event `id` that only root and the console user may read:
    // for other queues they are sent as empty texts.
    static bool HasSecrets(int id);
    static Json::Value WithoutSecrets(int id, const Json::Value& parameters);

    // ---- IVpnLoginListener ----
    void OnVPNLoginBegin() override {}
    void OnVPNLoginSuccess(const VpnClientSession& session) override;
    void OnVPNLoginError(int code, const std::string& cause, bool relogin, int delay, const std::string& account,
                         const std::string& vpnid, const std::string& login_account, const std::string& login_code,
                         const std::string& account_network, const std::string& vpnid_network) override;
    void OnVPNLoginRegisterZovoAccount(const std::string& mobile) override;

    // ---- IVpnEventListener ----
    void OnVPNBindToken(const std::string& vpnid, const std::string& token, const std::string& auth) override;
    void OnVPNVerifyToken(int type, const std::string& vpnid, const std::string& auth, const std::string& equname,
                          const std::string& mobile, const std::string& equtoken) override;
    void OnVpnCheckProduct(const std::string& vpnid) override;
    void OnVPNBypassChange(const std::vector<BYPASS_ROUTE>& routes) override;
    void OnVPNUnbindMobile() override;
    void OnVPNBindMobile(const std::string& mobile) override;
    void OnVPNMemoChanged(const std::string& memo) override;
    void OnVPNReset() override;
    void OnZovoDestoryAccount() override;
    void OnVPNPwdChanged() override;
    void OnVPNNetworkNameChanged(const std::string& name) override;
    void OnVPNLogout(bool relogin, const std::string& message) override;
    void OnVPNBindWechat(const std::string& nick) override;
    void OnVPNUnbindWechat() override;
    void OnVPNChangedNotice() override;
    void OnVPNChangedResource() override;
    void OnVPNChangedLoginDevice(const std::string& op, int device_id) override;
    void OnMemberLoginEvent(int platform, const std::string& device) override;
    void OnOptStatus(int status) override;
    void OnCustomizedQuite() override;
    void OnVPNConfigChanged(const std::string& config) override;
    void OnVPNGroupInfoUpdate(const VpnGroupItem& group) override;
    void OnVpnMqttMessage(const std::string& action, const std::string& code, const std::string& client_id,
                          const std::string& device_name) override;
    void OnVersionClosure(VersionClosureInfo& info) override;
    void OnShowPopupInfo(const VpnPopupInfo& popup) override;
    void OnDnsinfoUpdate(const std::vector<std::string>& domains, const std::vector<std::string>& servers) override;
    void OnAuthSourceResult(bool result, const std::string& error) override;
    void OnZovoSafeMessage(bool result, const std::string& threat_type, const std::string& threat_file) override;
    void OnVPNDisconnectWifi() override;
    void OnPushConMqttSucess(VpnMqttInfo& info) override;
    void OnVPNRenewWifiInfo() override;
    void OnVPNConfigUpdateHistory() override;
    void OnVPNOpsChanged(const std::string& sn, const std::string& name, bool online) override;
    void OnForceRelogin() override;
    void OnVPNRefreshZovoDirve(int status, const std::string& error) override;
    void OnUpgradeResult(int code, const std::string& message) override;

    // ---- INetworkListener (the first five send no event) ----
    void OnVpnConnectBegin() override {}
    void OnVpnConnectOk() override {}
    void OnVpnJoinGroupFail(uint32_t) override {}
    void OnVpnMemberUpdateStart() override {}
    void OnVpnMemberUpdateEnd(uint32_t) override {}
    void OnVNCLoad() override;
    void OnVNCInit(int result) override;
    void OnVpnNetworkSuccess(uint32_t ip, uint16_t port) override;
    void OnVpnNetworkPhase(ERunningPhase phase, ERunningPhaseStatus status) override;
    void OnVpnNetworkDisconnect(uint32_t reason, bool for_logout, bool reconnect, int delay,
                                uint32_t error_code) override;
    void OnVpnAllGroupUpdate(const std::vector<VpnNetGroup>& groups) override;
    void OnVpnAllMemberUpdate(const std::list<MyVPNGrpMbr>& members) override;
    void OnMemerDeleteEvent(const VPNGroupMember& m) override;
    void OnMemerInsertEvent(const VPNGroupMember& m) override;
    void OnMemerUpdateEvent(const VPNGroupMember& m, uint32_t old_vgrpid, bool moved) override;
    void OnNetGroupDeleteEvent(const VpnNetGroup& g) override;
    void OnNetGroupInsertEvent(const VpnNetGroup& g) override;
    void OnNetGroupUpdateEvent(const VpnNetGroup& g, uint32_t old_pid, bool moved) override;
    void OnVpnUdateStrategies(const std::string& text) override;
    void OnVpnNetResouceUpdate(const std::string& text) override;
    void OnVPNConnectTypeChanged(int member_id, int force_forward, EConnectType type) override;
    void OnLinkDiagnoseUpload(const Json::Value&) override {}
    void OnVpnMemberMemoChanged(const std::string&) override {}
    void OnUpdateMemberAttribute(const std::string& hex) override;
    void OnPromptMessage(uint16_t type, const std::string& title, const std::string& message, int content_type,
                         int position) override;
    void OnNotifyChangeForwardServer(uint32_t, const std::string&, uint16_t, uint16_t) override {}
    void OnNotifyChangeForwardServerEx(uint32_t, const fwd_svr_startup_base*, const fwd_svr_startup_base*,
                                       const fwd_svr_startup_base*, const fwd_svr_startup_base*) override
    {
    }
    void OnP2PModuleRunning(const std::string&, const std::string&, uint16_t, uint16_t) override {}
    void OnAuthLocalServerNeedConfirm() override;

    // ---- CRegionDomainMgrListener ----
    void OnDomainListUpdated(const std::string& info) override;

private:
    // The client, or an exception the handler conventions answer.
    VpnClientCommon& ClientOrThrow();
    // A non-empty "api_addr" replaces the web-API address when allowed;
    // otherwise "message" names the refusal and the action fails.
    void ApplyApiAddress(const std::string& address, bool info_level, response& rsp);

    CMutexLock m_lock{"rpc service"};
    VpnClientCommon* m_pClient = nullptr;
    ServiceMainBase* m_pServiceMain = nullptr;
    std::atomic<bool> m_bLogout{false};
    CReactor m_reactor;
    CRefObj<ITask> m_heartbeat;
    CMutexLock m_heartbeatLock{"rpc heartbeat"};
    IClock* m_pClock = nullptr;

    // Unix seconds of the consent request event 151 announced last; 0: none pending.
    std::atomic<int64_t> m_consentAskedAt{0};
    std::atomic<int64_t> m_consoleUid{-1};
    std::atomic<uint64_t> m_consoleAt{0};
};

template <class F>
void VPNClientRpcService::Guard(const char* wording, bool login_action, response& rsp, F&& work)
{
    Guard(wording, login_action, rsp, std::forward<F>(work), [] {});
}

template <class F, class G>
void VPNClientRpcService::Guard(const char* wording, bool login_action, response& rsp, F&& work, G&& after_log)
{
    try {
        work();
    } catch (const std::exception& e) {
        rsp["return"] = false;
        LOG_ERROR("[rpc] %s error, cause %s", wording, e.what());
        after_log();
        if (login_action) {
            Json::Value p(Json::objectValue);
            p["cause"] = e.what();
            _FireEvent(2, p);
        }
    }
}

template <class F>
void VPNClientRpcService::GuardLine(const char* format, response& rsp, F&& work)
{
    try {
        work();
    } catch (const std::exception& e) {
        rsp["return"] = false;
        LOG_ERROR(format, e.what());
    }
}

template <class F>
void VPNClientRpcService::BuildAndFire(const char* callback, int id, F&& build)
{
    Json::Value p;
    try {
        build(p);
    } catch (const std::exception& e) {
        LOG_ERROR("[rpc] %s exception error, cause %s", callback, e.what());
        return;
    }
    _FireEvent(id, p);
}
