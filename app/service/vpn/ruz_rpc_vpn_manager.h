// The application's typed face of the daemon's RPC service: each request of
// the screens becomes one RPC action (or a short chain) through the RPC
// acceptor; the daemon's events become calls on one weakly held delegate (the
// VPN facade). Two timers on "ruz_rpcvpn_queue" watch the link (heartbeat:
// a silent link is restarted, and after six restarts the daemon is asked to
// restart this program) and sample the traffic; when the daemon's process
// comes back the link is rebuilt and the VPN connected again.
//
// Threads: events, acceptor callbacks and every RPC completion run on the
// main queue, so the member and group maps and the traffic samples change
// there only. The timer checks and the recovery run on "ruz_rpcvpn_queue";
// what both queues touch is atomic.
#pragma once

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/ruz_acc_mgr.h"
#include "app/api/vpn_member.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/runtime/timer.h"
#include "app/service/rpc/ruz_oc_rpc_acceptor.h"
#include "app/service/seams/ruz_vpn_core_monitor_service.h"

// One member's traffic figures of a sample.
struct Rpc_speed {
    uint64_t sendSum = 0;
    double sendSpeed = 0;
    uint64_t receiveSum = 0;
    double receiveSpeed = 0;
};

// What the RPC VPN manager reports; every call on the main queue.
class RuzRpcDelegate {
public:
    virtual ~RuzRpcDelegate() = default;
    virtual void ruzRpc_logonsuccess() = 0;
    // Status 2 connected, 0 not connected; the error types are the manager's.
    virtual void ruzRpc_vpnStatusModify(int32_t status, int32_t errType) = 0;
    // The member objects themselves: a receiver never changes them (their
    // lazily made parts aside, which are made once per object).
    virtual void ruzRpc_vpnMembersModify(const std::vector<VpnMemberRef>& mbrs, const std::vector<Vgroup>& vgrps) = 0;
    // UTF-8 JSON text of the zero-trust strategy.
    virtual void ruzRpc_vpnZerotrustStategyUpdate(const std::string& data) = 0;
    virtual void ruzRpc_vpnSpeedModify(const std::map<std::string, Rpc_speed>& speeds, int64_t totalRecv,
                                       int64_t totalSend) = 0;
    virtual void ruzRpc_vpnModifyTokenData(const Json::Value& dict) = 0;
    virtual void ruzRpc_vpnReconnectLimit(int64_t delay) = 0;
    virtual void ruzRpc_vpnLogoutErrorWithType(int64_t errNo) = 0;
    // The network resources' text; nothing when the event had none.
    virtual void ruzRpc_vpnNetSourceUpdate(const std::optional<std::string>& data) = 0;
    // An array of bypass-route dictionaries.
    virtual void ruzRpc_vpnBypassSourceUpdate(const Json::Value& routes) = 0;
    virtual void ruzRpc_vpnTwinPlateLogin(const Json::Value& dict) = 0;
    virtual void ruzRpc_updragePackageSuccess(bool installed) = 0;
    virtual void ruzRpc_devopMemberUpload(const std::vector<VpnMemberRef>& members) = 0;
};

class RuzRpcVpnManager : public RuzOcRpcAcceptorDelegate,
                         public RuzVpnCoreMonitorServiceDelegate,
                         public std::enable_shared_from_this<RuzRpcVpnManager> {
public:
    // The facade's connect request, as the manager's link-ready handler and
    // recovery reach it; the facade sets both at creation.
    struct VpnConnect {
        std::function<bool()> inProgress;
        std::function<void(bool refreshAccountInfo)> start;
    };

    static constexpr const char* kQueueLabel = "ruz_rpcvpn_queue";
    static constexpr int64_t kHeartbeatIntervalMs = 10000;
    static constexpr int64_t kSpeedIntervalMs = 1000;
    static constexpr int64_t kHeartbeatTimeoutS = 15;
    static constexpr int64_t kRestartClientAfter = 6;
    static constexpr int kRecoveryAttempts = 15;
    static constexpr int64_t kRecoveryWaitMs = 3000;
    static constexpr int64_t kRecoverySleepMs = 1000;
    static constexpr int64_t kRecoveryConnectDelayMs = 2000;
    static constexpr int64_t kRecoveryGuardMs = 20000;
    static constexpr const char* kWakeNotification = "NSWorkspaceDidWakeNotification";

    // The acceptor every action goes through: the one installed (tests, the
    // service driver), else the program's shared one.
    static std::shared_ptr<RuzOcRpcAcceptor> acceptor();
    static std::shared_ptr<RuzOcRpcAcceptor> installAcceptor(std::shared_ptr<RuzOcRpcAcceptor> acceptor);
    // The region of the dynamic-domain service, or the test's (nothing: nil).
    static void setRegionSourceForTesting(std::function<std::optional<std::string>()> source);
    // The path RestartClient names: this program's executable.
    static std::string ownExecutablePath();

    // Creation: the acceptor's and the core monitor's delegate, the queue,
    // the keep-alive stamp, both timers, the wake observer.
    static std::shared_ptr<RuzRpcVpnManager> initWithDelegate(std::weak_ptr<RuzRpcDelegate> delegate);
    ~RuzRpcVpnManager() override;
    void setVpnConnect(VpnConnect connect);

    // ---- actions that need no state ----
    static void config();
    static void rpcvpnEvent_ConfigSetConfig();
    static void rpcvpnEvent_ConfigSetRegion();
    // The daemon's stored configuration, or null unless its token equals the
    // daemon's API token and both are non-empty.
    static void rpcvpnEvent_GetConfigWithJson(std::function<void(const Json::Value& config)> complete);
    static void rpcvpnEvent_ChangeTokenInfo(std::shared_ptr<const RuzAccTokenModel> token,
                                            std::shared_ptr<const RuzAccTokenModel> zovoToken);
    static void installNewRuzPackage(const std::string& pkg);
    static void rpcvpnEvent_ManualProbeLine(const Json::Value& info);
    static void rpcvpnEvent_sync_GetTraffics(RpcCompletion complete);
    static void rpcvpnEvent_sync_GetGrps(RpcCompletion complete);
    static void rpcvpnEvent_DumpWithType(int32_t type, RpcCompletion complete);
    // The parameters of ChangeTokenInfo (tests read them too).
    static RpcParams tokenParameters(const RuzAccTokenModel* token, const RuzAccTokenModel* zovoToken);
    static std::string regionParameter();

    // ---- actions on the manager's state ----
    void rpcvpnEvent_GetRunningStatus(std::function<void(uint64_t status)> complete);
    void rpcvpnEvent_LoginByToken();
    void rpcvpnEvent_Relogin();
    void rpcvpnEvent_Logout(bool resetToken);
    void rpcvpnEvent_GetZeroTrustStrategy(std::function<void(const std::optional<std::string>& data)> complete);
    void quit();
    // The program's end: the timers stop and the link goes down for good.
    void shutdown();
    // The login sequence: SetCustomConfig, then Relogin; a request made
    // while one is in flight joins it and gets its reply.
    void _performVpnLoginRpcWithCompletion(RpcCompletion complete);
    RpcParams _buildSetCustomConfigParameters() const;
    // A logon check of `model` passed (the facade's connect request): its
    // next login may say security_checked while `model` is the current one.
    void noteLogonCheckPassed(RuzAccLogonModelPtr model);

    // ---- events, heartbeat, recovery ----
    void eventNotify(int event_id, const Json::Value& result) override;
    void rpcDisconnect() override {}
    void rpcReconnectSuccess() override;
    void coreMonitorServiceCoreProcessDidBecomeUnavailable(RuzVpnCoreMonitorService& service) override;
    void coreMonitorServiceCoreProcessDidBecomeAvailable(RuzVpnCoreMonitorService& service) override;
    void receiveWakeNote();
    void startInternalTimers();
    void stopInternalTimers();
    void heartbeatCheck();
    void speedUpdateCheck();
    void _notify_keeplive();

    // ---- state ----
    // An insert or update replaces a member's object; a link-type change
    // replaces it with a copy that keeps its identity (online-period id,
    // facts, MAC bytes), so no reader on another queue sees a text change.
    const std::map<std::string, VpnMemberRef>& members() const { return members_; }
    const std::map<std::string, Vgroup>& groups() const { return groups_; }
    const std::optional<std::map<std::string, Json::Value>>& cSpeed() const { return cSpeed_; }
    const std::optional<std::map<std::string, Json::Value>>& lSpeed() const { return lSpeed_; }
    uint64_t serverStatus() const { return serverStatus_.load(); }
    void setServerStatus(uint64_t s) { serverStatus_.store(s); }
    int64_t keepliveDate() const { return keepliveDate_.load(); }
    int64_t reconnectCount() const { return reconnectCount_.load(); }
    bool vpnLoginRpcInProgress() const { return vpnLoginRpcInProgress_; }
    bool isRecoveringFromCoreRestart() const { return isRecoveringFromCoreRestart_.load(); }
    bool rpc_vpnswitch() const { return rpc_vpnswitch_.load(); }
    void setRpc_vpnswitch(bool on) { rpc_vpnswitch_.store(on); }
    const DispatchQueue& rpcvpn_queue() const { return rpcvpn_queue_; }
    Timer* heartbeatTimer() const { return heartbeatTimer_.get(); }
    Timer* speedUpdateTimer() const { return speedUpdateTimer_.get(); }

    // A payload as the debug lines write it: secret members masked at every
    // depth, event 117's configuration and the login records of events 1
    // and 104 left out.
    static std::string RedactedPayload(int event_id, const Json::Value& payload);
    // One line of JSON, as parameters and log lines carry it.
    static std::string CompactText(const Json::Value& v);

private:
    RuzRpcVpnManager();
    std::shared_ptr<RuzRpcDelegate> delegate() const { return vpndelegate_.lock(); }

    void report(std::function<void(RuzRpcDelegate&)> call) const;
    void _notify_uploadMember();
    void _notify_devopsUpload(int event_id, const Json::Value& payload);
    void _notifyEvent_connectSuccess();
    void handleDisconnect(const Json::Value& payload);
    void handleLoginError(const Json::Value& payload);
    void handleAllMembers(const Json::Value& payload);
    void handleAllGroups(const Json::Value& payload);
    void handleGroupItem(int event_id, const Json::Value& payload);
    void handleMember(int event_id, const Json::Value& payload);
    void handleConnectType(const Json::Value& payload);
    void handlePrompt(const Json::Value& payload);
    void _notify_seppdInfo();
    void takeSpeedSample(const Json::Value& reply);
    void restartClient();
    void _recoverAfterCoreProcessBecameAvailable();
    void recoveryAttempt(int attempt);
    void recoveryReady(int attempt);
    void finishLogin(const Json::Value& reply);

    std::weak_ptr<RuzRpcDelegate> vpndelegate_;
    std::shared_ptr<RuzOcRpcAcceptor> acceptor_;
    VpnConnect connect_;  // main queue
    SerialQueue rpcvpn_queue_;

    // Main queue only.
    std::map<std::string, VpnMemberRef> members_;
    std::map<std::string, Vgroup> groups_;
    std::optional<std::map<std::string, Json::Value>> cSpeed_;
    std::optional<std::map<std::string, Json::Value>> lSpeed_;
    bool vpnLoginRpcInProgress_ = false;
    std::vector<RpcCompletion> loginWaiters_;
    RuzAccLogonModelPtr checkedModel_;

    // Both queues.
    std::atomic<uint64_t> serverStatus_{0};
    // The screens were last told "connected" (status 2) and not "not
    // connected" since: a status call that failed as the link broke stores
    // 0 in serverStatus_ without telling them.
    std::atomic<bool> connectedReported_{false};
    std::atomic<int64_t> keepliveDate_{0};  // the runtime's monotonic milliseconds
    std::atomic<int64_t> reconnectCount_{0};
    std::atomic<bool> isRecoveringFromCoreRestart_{false};
    std::atomic<bool> rpc_vpnswitch_{false};
    // The recovery's attempts are under way (rpcvpn queue only).
    bool recoveryLoop_ = false;
    bool heartbeatDeferred_ = false;
    uint64_t recoveryProbe_ = 0;

    std::unique_ptr<Timer> heartbeatTimer_;
    std::unique_ptr<Timer> speedUpdateTimer_;
    NotificationToken wakeToken_;
};
