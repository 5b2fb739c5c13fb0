// The platform-neutral base of the service's one VPN client: the two reactors
// it works on ("main_reactor" for every login step and the network core,
// "upload_reactor" for the uploaders), the network core, the overlay
// launcher, the uploaders, the web-API address builder, the component
// registry and the bridge to the local authorization service.
//
// It drives one login at a time through a fixed sequence (region domains,
// components, token login, session information, network start), keeps the
// connect status, decides after every failure and every disconnect whether
// and when to log in again, and reports each step to the listeners the RPC
// service installs. The common client derives from it and supplies the login
// kinds and the token handling through the virtual hooks below; their
// defaults are what a client without them does.
//
// Threads:
// - The entry points (Login, Logout, ForceLogout, Relogin, ForceRelogin,
//   Network) may be called from any thread: each replaces its own task slot
//   under the slot mutex and arms the main reactor; the work runs there.
// - Everything else of the login runs on the main reactor, and the network
//   core calls the INetworkListener operations there. The
//   IP2PInfoUploadInterface operations may come from any thread; they only
//   queue work for the upload reactor.
// - The connect status, the user type and the manual-login flag are atomics;
//   the last error, the login-failure details and the notice list have their
//   own mutexes.
// - Listeners are installed before Run and stay for the client's life: the
//   setters refuse once the reactors run.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/state_dump.h"
#include "base/task.h"
#include "core/client/my_subscriber_listener.h"
#include "core/client/vpn_client_listeners.h"
#include "core/network/network_listener.h"
#include "core/network/vpn_network_base.h"
#include "core/services/vpn_services.h"
#include "netlibs/reactor/reactor.h"
#include "vpn/DomainPath/DomainPathMgr.h"
#include "vpn/vpn_component_mgr.h"
#include "vpn/vpn_records.h"
#include "vpn/vpn_token_manager.h"

class CHttpClientCheckExpired;
class CHttpOnlineMsg;
class link_diagnosis;

class VpnClientBase : public IVpnTokenListener,
                      public INetworkListener,
                      public IMySubscriberListener,
                      public IP2PInfoUploadInterface,
                      public IStateDump {
public:
    // Connect status (3 and 4 are not used).
    enum EStatus : int32_t {
        kStatusStopped = 0,
        kStatusLoggingIn = 1,
        kStatusLoggedIn = 2,
        kStatusStartingNetwork = 5,
        kStatusConnected = 6,
    };
    // What _CheckSessionInfo refuses a session with.
    static constexpr int kErrIdDisabled = 30;
    static constexpr int kErrServiceExpired = 22;
    static constexpr int kErrUnknownStatus = -1;
    static constexpr int kErrNotJoined = 17;
    static constexpr int kErrVpnClosed = 32;
    // Retry delays after a failure, by account type (seconds).
    static constexpr int kRetryDelayFreeSeconds = 10;
    static constexpr int kRetryDelayPaidSeconds = 5;
    // The longest time ahead for which the expiry check is armed.
    static constexpr int64_t kMaxExpiryAheadSeconds = 31535999;

    // `services` gives the neighbour services (the daemon's inert stand-ins
    // until the subsystems exist); `driver_factory` makes the network core's
    // virtual-interface driver (the platform driver when empty).
    explicit VpnClientBase(const std::string& version, const VpnServices& services = VpnServices(),
                           VpnNetworkBase::DriverFactory driver_factory = VpnNetworkBase::DriverFactory());
    ~VpnClientBase() override;
    VpnClientBase(const VpnClientBase&) = delete;
    VpnClientBase& operator=(const VpnClientBase&) = delete;

    // ---- IVpnTokenListener ----
    void OnTokenUpdate(const VpnTokenInfo& info, bool refreshed) override;
    void OnZovoTokenUpdate(const VpnTokenInfo& info, bool refreshed) override;

    // ---- life ----
    // Names and starts both reactors; true at once when they already run.
    virtual bool Run();
    // On the caller's thread: ends the session and clears the pending tasks.
    virtual void Stop(bool resetToken);
    // Stops both reactors; no task runs after it returns. Not from a reactor thread.
    virtual void Cleanup();
    virtual void SetVpnCloseLast(bool closed);

    // ---- entry points (any thread) ----
    void Login();
    // Virtual so that the RPC service's tests can record them.
    virtual void Logout(bool resetToken);
    virtual void ForceLogout(bool resetToken);
    virtual void Relogin(int seconds);
    virtual void ForceRelogin(bool manual);
    virtual void Network();
    // A non-empty host[:port] becomes the custom domain of the main web API.
    virtual void SetCustomApiAddress(const std::string& address);

    // ---- listeners: set before Run; false (and unchanged) afterwards ----
    bool SetLoginListener(IVpnLoginListener* listener);
    bool SetEventListener(IVpnEventListener* listener);
    bool SetNetworkListener(INetworkListener* listener);
    IVpnLoginListener* GetLoginListener() const { return m_pLoginListener.load(std::memory_order_acquire); }
    IVpnEventListener* GetEventListener() const { return m_pEventListener.load(std::memory_order_acquire); }
    INetworkListener* GetNetworkListener() const { return m_pNetworkListener.load(std::memory_order_acquire); }

    // ---- queries (any thread) ----
    int32_t GetStatus() const { return m_nStatus.load(std::memory_order_acquire); }
    int32_t GetUserType() const { return m_nUserType.load(std::memory_order_acquire); }
    bool IsManualLogin() const { return m_bManualLogin.load(std::memory_order_acquire); }
    void SetManualLogin(bool manual) { m_bManualLogin.store(manual, std::memory_order_release); }
    void GetLoginErroInfo(int& code, std::string& text);
    std::vector<ServerInitInfo> GetServiceInitInfo();
    VpnClientSession GetSession();
    VpnGroupItem GetGrouItemp();
    // The web-API base address of `type` for the current region; empty (and
    // an error line) when the region has none.
    std::string GetApiAddress(bool withScheme, CDomainPathMgr::EApiType type);
    // The stored region setting, else the region option.
    std::string GetCurrentRegion();
    virtual std::string GetVersion();
    CVpnComponentMgr& Components() { return *m_pComponentMgr; }
    CDomainPathMgr& DomainPaths() { return *m_pDomainMgr; }
    VpnNetworkBase& NetworkCore() { return *m_pNetwork; }
    CReactor& MainReactor() { return m_reactor; }
    CReactor& UploadReactor() { return m_uploadReactor; }
    // Null when the feature is off or the bridge did not start.
    std::shared_ptr<IAuthLocalWebServerService> GetAuthLocalService() { return m_pAuthLocal; }

    // ---- hooks of the common client (defaults as a client without it) ----
    virtual bool CheckConflict() { return false; }
    virtual int VersionClosure() { return 0; }
    virtual void OnPowerSwitch(bool on) { (void)on; }
    virtual void RefreshComponent(std::string region);
    // Session information, the session check, the login report and the
    // network start: 0 or an error code; `errText` gets the server's message.
    virtual int StartNetwork(std::string& errText, VpnClientSession& session);
    virtual int PrepareNetwork(const VpnClientSession& session, const _LINK_DIAGNOSIS_CONFIG& config);
    virtual void SaveMemeberTraffic() {}

    // ---- IP2PInfoUploadInterface (any thread) ----
    void PushP2PInfo(std::shared_ptr<VpnP2PInfo> info) override;
    void PushForwardInfo(uint32_t member_id, const VpnForwardInfo& info) override;
    void EraseP2PInfoImpl(uint32_t member_id, bool tcp) override;
    void SetP2PResponse(uint32_t member_id, uint32_t nat_type, bool ipv6, uint8_t tcp) override;
    void SetP2PConnect(uint32_t member_id, bool connected, bool ipv6, uint32_t nat_type, uint8_t tcp) override;
    void PutCurrentLine(const std::string& line, const std::string& p2p_server) override;
    void UploadP2PServerInfo(std::shared_ptr<VpnP2PServerConnectInfo> info) override;

    virtual void _ClearAllTask();
    virtual void SetLoginMemo(const std::string& memo) { (void)memo; }

    virtual void OnGroupInfoUpdate(const VpnGroupItem& group, const VpnClientSession& session)
    {
        (void)group, (void)session;
    }
    virtual void OnLoginBegin();
    virtual bool IsAutoNetWorking() { return true; }
    virtual bool GetToken(std::string& token, bool force) { return (void)token, (void)force, false; }
    virtual bool GetZovoToken(std::string& token, bool force) { return (void)token, (void)force, false; }
    // The token login: 0, or an error code with `errText` the server's message.
    virtual int OnRealToken(std::string& errText) { return (void)errText, -1; }
    virtual void SetSessionExtraInfo(VpnClientSession& session) { (void)session; }
    // Whether a login kind is stored, so a relogin can log in again.
    virtual bool OnNeedReLogin() { return true; }
    virtual bool WaitToken(std::string& token) { return (void)token, false; }
    virtual int TokenStatus() { return -1; }
    virtual void RefreshToken() {}
    virtual bool IsSafe() { return true; }
    virtual void StopToken() {}

    // ---- login outcome (main reactor) ----
    virtual void OnLoginSuccess(VpnClientSession& session);
    virtual void OnLoginError(int code, const std::string& cause);
    virtual void OnVpnStatusChanged(bool connected) { (void)connected; }
    // The overlay node name; empty: no overlay.
    virtual std::string GenDirerizName() { return std::string(); }

    // ---- INetworkListener (main reactor) ----
    void OnVNCLoad() override;
    void OnVNCInit(int result) override;
    void OnVpnConnectBegin() override;
    void OnVpnConnectOk() override;
    void OnVpnJoinGroupFail(uint32_t code) override;
    void OnVpnNetworkSuccess(uint32_t ip, uint16_t port) override;
    void OnVpnNetworkDisconnect(uint32_t reason, bool initiative, bool reconnect, int delay,
                                uint32_t errorCode) override;
    void OnVpnMemberUpdateStart() override;
    void OnVpnMemberUpdateEnd(uint32_t count) override;
    void OnVpnAllGroupUpdate(const std::vector<VpnNetGroup>& groups) override;
    void OnVpnAllMemberUpdate(const std::list<MyVPNGrpMbr>& members) override;
    void OnMemerDeleteEvent(const VPNGroupMember& m) override;
    void OnMemerInsertEvent(const VPNGroupMember& m) override;
    void OnMemerUpdateEvent(const VPNGroupMember& m, uint32_t old_vgrpid, bool vgrp_changed) override;
    void OnNetGroupDeleteEvent(const VpnNetGroup& g) override;
    void OnNetGroupInsertEvent(const VpnNetGroup& g) override;
    void OnNetGroupUpdateEvent(const VpnNetGroup& g, uint32_t old_pid, bool pid_changed) override;
    void OnVpnUdateStrategies(const std::string& text) override;
    void OnVpnNetResouceUpdate(const std::string& text) override;
    void OnVPNConnectTypeChanged(int member_id, int old_type, EConnectType type) override;
    void OnLinkDiagnoseUpload(const Json::Value& value) override;
    void OnVpnMemberMemoChanged(const std::string& name) override;
    void OnNotifyChangeForwardServer(uint32_t host_id, const std::string& address, uint16_t port,
                                     uint16_t local_port) override;
    void OnNotifyChangeForwardServerEx(uint32_t host_id, const fwd_svr_startup_base* udp4,
                                       const fwd_svr_startup_base* udp6, const fwd_svr_startup_base* tcp4,
                                       const fwd_svr_startup_base* tcp6) override;
    void OnP2PModuleRunning(const std::string& udp_address, const std::string& tcp_address, uint16_t udp_port,
                            uint16_t tcp_port) override;
    void OnVpnNetworkPhase(ERunningPhase phase, ERunningPhaseStatus status) override;

    // ---- IMySubscriberListener: the push-channel notices this class answers ----
    void OnMySubscriberDiagnosis(EPushOrigin origin, const VpnDiagnosisLines& lines, int count) override;
    void OnMySubscriberMqttSubServiceOk(EPushOrigin origin) override;
    void OnMyConnectOk(EPushOrigin origin, const std::string& client_id) override;

    // `code` as the listener hears it (see the table in the source).
    static int _ConvertErrorCode(int code, const std::string& cause);

    // ---- web-API addresses (the RPC service; its authorised callers only) ----
    // A custom address is a host with an optional port; anything else is
    // refused (SetCustomApiAddress, above, alike).
    void SetCustomApiTypeAddress(CRegionDomainMgr::DomainType type, const std::string& address);
    void SetUseHttps(bool use_https);
    std::string GetCustomDomainInfo();

    // ---- member link diagnosis (any thread) ----
    // The ring of the member that owns `ip`; empty when none does. The number is not used.
    std::shared_ptr<link_diagnosis> GetMbrLinkDiagnosis(uint32_t unused, const std::string& ip);
    bool SetMbrLinkDiagnosisConfig(uint32_t ping_interval, uint32_t upload_interval);
    void GetMbrLinkDiagnosisConfig(uint32_t& ping_interval, uint32_t& upload_interval);

    // ---- local authorization ----
    // The user's answer to the request the service opened last; only once,
    // and only within kAuthAnswerSeconds of it.
    void SetAuthLocalServerAuthToken(bool confirm);
    static constexpr int64_t kAuthAnswerSeconds = 120;

    // ---- overlay ----
    void SetDirerizName(const std::string& name);

    // ---- state dump (the asking thread) ----
    void Debug(std::ostream& os) override;
    // The build-option names of the dump, in order.
    static const std::vector<const char*>& DebugOptionNames();

    // Completions of the asynchronous requests, on the main reactor.
    void _onReqCheckExpired(CHttpClientCheckExpired* request);
    void _onReqOnlineMsg(CHttpOnlineMsg* request);
    // The manual line probe and the upload of its result (on its own thread).
    void _ManualProbe(const VpnDiagnosisLines& lines, int count);

protected:
    // The six texts a refused login answer named, passed with every login error.
    struct LoginFailureDetails {
        std::string account;
        std::string vpnid;
        std::string login_account;
        std::string login_code;
        std::string account_network;
        std::string vpnid_network;
    };
    LoginFailureDetails GetLoginFailureDetails();
    void SetLoginFailureDetails(const LoginFailureDetails& details);
    void AddServerInitInfo(const ServerInitInfo& info);

    // The tasks (main reactor).
    void LoginImpl();
    void NetworkImpl();
    void ReloginImpl(bool force);
    void LogoutImpl(bool resetToken, bool force);
    void _CheckExpiredate();

    // Region domains: 0 or the fetch's error code; `region` gets the current region.
    virtual int RefreshRegion(std::string& region);
    // Session information of the token's member into `session`.
    virtual int _LoadSessionInfo(VpnClientSession& session, std::string& errText);
    // 0, or why the session may not join its network; arms the expiry check.
    int _CheckSessionInfo(const VpnClientSession& session);
    virtual int _LoadLinkDiagnoseConfig(_LINK_DIAGNOSIS_CONFIG& config);
    virtual int _LoadGroupInfo(VpnGroupItem& item);
    // Asks the provider whether this member runs an overlay node, and starts
    // or stops the overlay launcher by the answer.
    virtual void _CheckDireriz(VpnClientSession& session);
    // Hands the account to the local authorization service.
    void _UpdateAuthLocalServerUserInfo(const std::string& account, const std::string& avatar, unsigned user_id);
    // After a token change: the account of the maker-account token, asked
    // from the web API, becomes the user the service shows.
    void _UpdateAuthLocalServerUserInfo(const std::string& makerToken);

    void initDomainMgr();
    void initComponentMgr();
    void initAuthLocalService();
    // A web page asks to authorize (on one of the bridge's threads).
    virtual void OnAuthGetUserInfoReq();

    // Closes the login measurement as failed / with its state and uploads it.
    void CloseLoginMeasurement(int32_t state, int32_t error_code);

    // The seconds from `now` to local midnight of a "%d-%d-%d" date; false
    // when the date makes no time.
    static bool SecondsToExpiry(const std::string& date, int64_t now, int64_t& seconds);

    // The task slots: at most one pending task of each kind.
    enum class Slot { Login, Logout, Relogin, ForceRelogin, ForceLogout, Expiry, Network, Confirm };
    // Replaces the task of `slot` by `task` (taken over), due on the main reactor in `ms`.
    void PostTask(Slot slot, ITask* task, uint64_t ms);
    // Cancels and drops the task of `slot`; true when there was one.
    bool KillTask(Slot slot);
    // The same for a task slot a derived class keeps: every slot is guarded
    // by the one slot mutex, so callers on different threads never race.
    void PostTaskIn(CRefObj<ITask>& slot, ITask* task, uint64_t ms);
    bool KillTaskIn(CRefObj<ITask>& slot);
    void SetStatus(int32_t status) { m_nStatus.store(status, std::memory_order_release); }
    const VpnServices& Services() const { return m_services; }

private:
    CRefObj<ITask>& SlotRef(Slot slot);
    void StartUploaders();
    void StopUploaders();
    // Sends `request` asynchronously; its completion runs `done` with it on
    // the main reactor while the client lives.
    template <class R>
    void SendAsync(CRefObj<R> request, void (VpnClientBase::*done)(R*));
    void JoinManualProbe();
    void SetLastError(int code, const std::string& text);

    std::atomic<int32_t> m_nUserType{0};
    std::atomic<int32_t> m_nStatus{kStatusStopped};
    CReactor m_reactor;
    CReactor m_uploadReactor;

    std::mutex m_taskMutex;  // the eight task slots
    CRefObj<ITask> m_loginTask, m_logoutTask, m_reloginTask, m_forceReloginTask, m_forceLogoutTask,
        m_expireTask, m_networkTask, m_confirmTask;

    std::atomic<IVpnLoginListener*> m_pLoginListener{nullptr};
    std::atomic<IVpnEventListener*> m_pEventListener{nullptr};
    std::atomic<INetworkListener*> m_pNetworkListener{nullptr};

    VpnServices m_services;
    std::unique_ptr<VpnNetworkBase> m_pNetwork;
    std::shared_ptr<IDirerizModule> m_pDireriz;
    const std::string m_strVersion;
    std::atomic<bool> m_bManualLogin{false};
    std::shared_ptr<IVpnTrafficUpload> m_pTrafficUpload;
    std::shared_ptr<IVpnP2PInfoUpload> m_pP2PInfoUpload;
    // Counts uploader starts and stops, so a start posted before a stop does nothing.
    std::atomic<uint64_t> m_nUploadGeneration{0};

    std::mutex m_errorMutex;  // last error and login-failure details
    int m_nLastError = 0;
    std::string m_strLastError;
    LoginFailureDetails m_failure;

    std::mutex m_noticeMutex;
    std::vector<ServerInitInfo> m_notices;

    std::unique_ptr<CDomainPathMgr> m_pDomainMgr;
    std::unique_ptr<CVpnComponentMgr> m_pComponentMgr;
    std::shared_ptr<IAuthLocalWebServerService> m_pAuthLocal;

    // Answers of the web API arrive on the HTTP engine's thread, maybe after
    // the client is gone: they reach it only through this, which the
    // destructor empties.
    struct Life {
        std::mutex mutex;
        VpnClientBase* client = nullptr;
    };
    std::shared_ptr<Life> m_life = std::make_shared<Life>();
    // The manual probe's thread, joined before a new one starts and at the end.
    std::mutex m_manualProbeMutex;  // held by the running probe
    std::mutex m_manualThreadMutex;  // the thread object
    std::thread m_manualProbeThread;
    std::atomic<bool> m_bManualProbing{false};
    // When the local authorization service last asked; 0: no request open.
    std::atomic<int64_t> m_nAuthRequestTime{0};
};
