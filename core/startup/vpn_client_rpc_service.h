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
// anyone else is answered "permission denied".
#pragma once

#include <json/json.h>

#include <atomic>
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

class VpnClientBase;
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

    void SetVpnClientCommon(VpnClientBase* client) { m_pClient = client; }
    void SetServiceMain(ServiceMainBase* main) { m_pServiceMain = main; }
    VpnClientBase* Client() const { return m_pClient; }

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

    // A row whose action is not built yet.
    void NotBuilt(request& req, response& rsp, session_ptr s);

    // ---- IVpnLoginListener (events come with the actions that need them) ----
    void OnVPNLoginBegin() override {}
    void OnVPNLoginSuccess(const VpnClientSession&) override {}
    void OnVPNLoginError(int, const std::string&, bool, int, const std::string&, const std::string&,
                         const std::string&, const std::string&, const std::string&, const std::string&) override
    {
    }
    void OnVPNLoginRegisterZovoAccount(const std::string&) override {}

    // ---- IVpnEventListener ----
    void OnVPNBindToken(const std::string&, const std::string&, const std::string&) override {}
    void OnVPNVerifyToken(int, const std::string&, const std::string&, const std::string&, const std::string&,
                          const std::string&) override
    {
    }
    void OnVpnCheckProduct(const std::string&) override {}
    void OnVPNBypassChange(const std::vector<BYPASS_ROUTE>&) override {}
    void OnVPNUnbindMobile() override {}
    void OnVPNBindMobile(const std::string&) override {}
    void OnVPNMemoChanged(const std::string&) override {}
    void OnVPNReset() override {}
    void OnZovoDestoryAccount() override {}
    void OnVPNPwdChanged() override {}
    void OnVPNNetworkNameChanged(const std::string&) override {}
    void OnVPNLogout(bool, const std::string&) override {}
    void OnVPNBindWechat(const std::string&) override {}
    void OnVPNUnbindWechat() override {}
    void OnVPNChangedNotice() override {}
    void OnVPNChangedResource() override {}
    void OnVPNChangedLoginDevice(const std::string&, int) override {}
    void OnMemberLoginEvent(int, const std::string&) override {}
    void OnOptStatus(int) override {}
    void OnCustomizedQuite() override {}
    void OnVPNConfigChanged(const std::string&) override {}
    void OnVPNGroupInfoUpdate(const VpnGroupItem&) override {}
    void OnVpnMqttMessage(const std::string&, const std::string&, const std::string&, const std::string&) override {}
    void OnVersionClosure(VersionClosureInfo&) override {}
    void OnShowPopupInfo(const VpnPopupInfo&) override {}
    void OnDnsinfoUpdate(const std::vector<std::string>&, const std::vector<std::string>&) override {}
    void OnAuthSourceResult(bool, const std::string&) override {}
    void OnZovoSafeMessage(bool, const std::string&, const std::string&) override {}
    void OnVPNDisconnectWifi() override {}
    void OnPushConMqttSucess(VpnMqttInfo&) override {}
    void OnVPNRenewWifiInfo() override {}
    void OnVPNConfigUpdateHistory() override {}
    void OnVPNOpsChanged(const std::string&, const std::string&, bool) override {}
    void OnForceRelogin() override {}
    void OnVPNRefreshZovoDirve(int, const std::string&) override {}
    void OnUpgradeResult(int, const std::string&) override {}

    // ---- INetworkListener (the first five send no event) ----
    void OnVpnConnectBegin() override {}
    void OnVpnConnectOk() override {}
    void OnVpnJoinGroupFail(uint32_t) override {}
    void OnVpnMemberUpdateStart() override {}
    void OnVpnMemberUpdateEnd(uint32_t) override {}
    void OnVNCLoad() override {}
    void OnVNCInit(int) override {}
    void OnVpnNetworkSuccess(uint32_t, uint16_t) override {}
    void OnVpnNetworkPhase(ERunningPhase, ERunningPhaseStatus) override {}
    void OnVpnNetworkDisconnect(uint32_t, bool, bool, int, uint32_t) override {}
    void OnVpnAllGroupUpdate(const std::vector<VpnNetGroup>&) override {}
    void OnVpnAllMemberUpdate(const std::list<MyVPNGrpMbr>&) override {}
    void OnMemerDeleteEvent(const VPNGroupMember&) override {}
    void OnMemerInsertEvent(const VPNGroupMember&) override {}
    void OnMemerUpdateEvent(const VPNGroupMember&, uint32_t, bool) override {}
    void OnNetGroupDeleteEvent(const VpnNetGroup&) override {}
    void OnNetGroupInsertEvent(const VpnNetGroup&) override {}
    void OnNetGroupUpdateEvent(const VpnNetGroup&, uint32_t, bool) override {}
    void OnVpnUdateStrategies(const std::string&) override {}
    void OnVpnNetResouceUpdate(const std::string&) override {}
    void OnVPNConnectTypeChanged(int, int, EConnectType) override {}
    void OnLinkDiagnoseUpload(const Json::Value&) override {}
    void OnVpnMemberMemoChanged(const std::string&) override {}
    void OnUpdateMemberAttribute(const std::string&) override {}
    void OnPromptMessage(uint16_t, const std::string&, const std::string&, int, int) override {}
    void OnNotifyChangeForwardServer(uint32_t, const std::string&, uint16_t, uint16_t) override {}
    void OnNotifyChangeForwardServerEx(uint32_t, const fwd_svr_startup_base*, const fwd_svr_startup_base*,
                                       const fwd_svr_startup_base*, const fwd_svr_startup_base*) override
    {
    }
    void OnP2PModuleRunning(const std::string&, const std::string&, uint16_t, uint16_t) override {}
    void OnAuthLocalServerNeedConfirm() override {}

    // ---- CRegionDomainMgrListener ----
    void OnDomainListUpdated(const std::string&) override {}

private:
    CMutexLock m_lock{"rpc service"};
    VpnClientBase* m_pClient = nullptr;
    ServiceMainBase* m_pServiceMain = nullptr;
    std::atomic<bool> m_bLogout{false};
    CReactor m_reactor;
    CRefObj<ITask> m_heartbeat;
    CMutexLock m_heartbeatLock{"rpc heartbeat"};
    IClock* m_pClock = nullptr;

    std::atomic<int64_t> m_consoleUid{-1};
    std::atomic<uint64_t> m_consoleAt{0};
};

template <class F>
void VPNClientRpcService::Guard(const char* wording, bool login_action, response& rsp, F&& work)
{
    try {
        work();
    } catch (const std::exception& e) {
        rsp["return"] = false;
        LOG_ERROR("[rpc] %s error, cause %s", wording, e.what());
        if (login_action) {
            Json::Value p(Json::objectValue);
            p["cause"] = e.what();
            _FireEvent(2, p);
        }
    }
}
