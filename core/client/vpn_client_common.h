// The client object the service drives: the client base with the token
// manager and the login manager, one entry point per login kind, the token
// changes of the RPC interface, the reactions to token events that keep the
// tokens in the configuration, the product-conflict check, the network
// status, the accessors through which the RPC actions read the running
// network, and the handlers of pushed account messages.
//
// Threads:
// - The entry points, the token changes and the accessors are called on the
//   RPC server's thread, and once at start-up on the daemon's main thread.
//   Each entry point posts one task to the main reactor and returns at once;
//   a later call drops a login posted earlier that has not run yet. The
//   pending-task slots are guarded by the client base's one slot mutex, so
//   the start-up login and an early RPC call never race.
// - Whatever changes the login info, the session or the network core on
//   behalf of another thread (ChangeZovoTokenInfo's swap, SyncSession*, the
//   push handlers) runs on the main reactor, in the order it was asked.
// - The posted logins, OnRealToken, CheckConflict and the token events run
//   on the main reactor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "base/task.h"
#include "core/client/vpn_client_base.h"
#include "vpn/vpn_login_manager.h"
#include "vpn/vpn_token_manager.h"

// One diagnosis step that applies now ("id" and "name" of the RPC answer).
struct DUMP_BASE {
    int32_t type = 0;
    std::string name;
};

// The network status the RPC reports ("network_is_connect",
// "network_start_timestamp").
struct VpnNetworkInfo {
    bool connected = false;
    int64_t start_time = 0;  // Unix seconds; 0 while not connected
};

// One pushed message the application already showed (kept by other clients;
// this one has none).
struct VPNPushMsg {
    int32_t id = 0;
    std::string title;
    std::string content;
};

class VpnClientCommon : public VpnClientBase {
public:
    explicit VpnClientCommon(const std::string& version, const VpnServices& services = VpnServices(),
                             VpnNetworkBase::DriverFactory driver_factory = VpnNetworkBase::DriverFactory());
    ~VpnClientCommon() override;

    // ---- IVpnTokenListener ----
    void OnTokenUpdate(const VpnTokenInfo& info, bool refreshed) override;
    void OnTokenUpdateFail() override {}
    void OnZovoTokenUpdate(const VpnTokenInfo& info, bool refreshed) override;
    void OnUpdateConfigHistory() override;

    // ---- life ----
    bool Run() override;
    // With the reset flag the stored tokens are forgotten; without push-login
    // support the login info is dropped and the token manager stopped too.
    void Stop(bool resetToken) override;
    void SetVpnCloseLast(bool closed) override;
    bool GetVpnCloseLast() const { return m_bVpnCloseLast.load(); }

    // ---- hooks of the base's login (main reactor) ----
    bool CheckConflict() override;
    void SaveMemeberTraffic() override;
    void SetLoginMemo(const std::string& memo) override;

    // ---- login entry points (any thread, one post each) ----
    virtual void LoginByAccount(const std::string& account, const std::string& password, bool password_is_md5,
                        const std::string& sn);
    void LoginByAccountEx(const std::string& account, const std::string& password, bool password_is_md5,
                          const std::string& sn, bool flag);
    virtual void LoginByPhone(const std::string& phone, const std::string& code, const std::string& identity);
    virtual void LoginByWechat(const std::string& code, const std::string& identity);
    virtual void LoginByExplorer(const std::string& type, const std::string& code);
    void LoginByAuthSource(const std::string& code);
    virtual void LoginByToken(const VpnTokenInfo& token, const VpnTokenInfo& zovo_token, bool check_conflict,
                      bool security_checked, bool manual);
    // The account and package come from the application package record; only `sn` is taken.
    virtual void LoginByCustom(const std::string& account, const std::string& package, const std::string& sn);

    void OnGroupInfoUpdate(const VpnGroupItem& group, const VpnClientSession& session) override;
    void OnLoginBegin() override;
    bool IsAutoNetWorking() override;
    bool GetToken(std::string& token, bool force) override;
    bool GetZovoToken(std::string& token, bool force) override;
    int OnRealToken(std::string& errText) override;
    void SetSessionExtraInfo(VpnClientSession& session) override;
    bool OnNeedReLogin() override;
    bool WaitToken(std::string& token) override;
    int TokenStatus() override;
    void StopToken() override;

    // ---- INetworkListener (main reactor) ----
    void OnVpnNetworkSuccess(uint32_t ip, uint16_t port) override;
    void OnVpnStatusChanged(bool connected) override;

    // ---- operations of this class ----
    // Whether another product conflicts with this client.
    virtual bool _CheckProduct();
    void LoginByRegisterZovoAccount(const std::string& a, const std::string& b, const std::string& c,
                                    const std::string& d);
    // The whole configuration as JSON to the event listener.
    virtual void OnNotifyConfigChanged();
    void OnUpdateBypassInfo(const std::vector<BYPASS_ROUTE>& routes) override;
    void OnUpdateGroupName(const std::string& name) override;
    void OnUpdateMemberAttribute(const std::string& hex) override;
    void OnPromptMessage(uint16_t type, const std::string& title, const std::string& message, int content_type,
                         int position) override;
    virtual void OnVersionClosure(VersionClosureInfo& info);

    // ---- version closure and the overlay name (main reactor, in the login) ----
    // 0, 216 when this version is prohibited, or the request's error code.
    int VersionClosure() override;
    // Whether a notice (type 1) is shown at `now`, its last showing at
    // `last` (0: never); Unix seconds, compared as signed numbers.
    static bool ShouldShowClosureNotice(const VersionClosureInfo& info, int64_t now, int64_t last);
    static constexpr int kErrVersionProhibited = 216;

    // ---- package upgrade (any thread) ----
    // Queues the package for the upgrade worker and returns; the outcome of
    // every request is one OnUpgradeResult of the event listener.
    void UpgradePkg(const std::string& path);
    // Checks and installs on the calling thread (the worker's).
    void UpgradePkgImpl(const std::string& path);

    // ---- desktop application restart (caller's thread) ----
    // Only the configured desktop application: its processes of the console
    // user are killed, and 1000 ms later it starts again as that user with
    // the display variables of the one killed.
    void RestartClient(const std::string& path);
    void RestartClientImpl(const std::string& path, int64_t uid, const std::vector<std::string>& env);
    static constexpr uint64_t kRestartDelayMs = 1000;
    std::string GenDirerizName() override;

    // ---- connection diagnosis (the caller's thread; blocks while probing) ----
    void DiagnoseTypeGet(std::vector<DUMP_BASE>& steps);
    // False for an unknown type (result untouched) or an address without a port.
    bool Diagnose(EDumpType type, DUMP_RESULT& result);
    bool GetCheckConnect();

    // ---- IMySubscriberListener (see my_subscriber_listener.h for the origin rule) ----
    void OnMySubscriberShowPopupInfo(EPushOrigin origin, const VpnPopupInfo& popup) override;
    void OnMySubscriberRelogin(EPushOrigin origin) override;
    void OnMySubscriberBypassChange(EPushOrigin origin) override;
    void OnMySubscriberUnbindMobile(EPushOrigin origin) override;
    void OnMySubscriberRestartBroadband(EPushOrigin origin) override;
    void OnMySubscriberBindMobile(EPushOrigin origin, const std::string& mobile) override;
    void OnMySubscriberMemoChanged(EPushOrigin origin, const std::string& memo) override;
    void OnMySubscriberReset(EPushOrigin origin) override;
    void OnMySubscriberDestroyAccount(EPushOrigin origin) override;
    void OnMySubscriberPwdChanged(EPushOrigin origin) override;
    void OnMySubscriberNetworkNameChanged(EPushOrigin origin, const std::string& name) override;
    void OnMySubscriberLogout(EPushOrigin origin, bool relogin, const std::string& message) override;
    void OnMySubscriberBindWechat(EPushOrigin origin, const std::string& nickname) override;
    void OnMySubscriberUnbindWechat(EPushOrigin origin) override;
    void OnMySubscriberBindMac(EPushOrigin origin, const std::string& macs) override;
    void OnMySubscriberChangeNotice(EPushOrigin origin) override;
    void OnMySubscriberChangeResource(EPushOrigin origin) override;
    void OnMySubscriberChangeLoginDevice(EPushOrigin origin, const std::string& op, int device_id) override;
    void OnMySubscriberMemberLogin(EPushOrigin origin, int platform, const std::string& device) override;
    void OnMySubscriberOptStatus(EPushOrigin origin, int status) override;
    void OnMySubscriberCustomizedQuite(EPushOrigin origin) override;
    void OnMySubscriberMqttLogin(EPushOrigin origin, const std::string& action, const std::string& code,
                                 const std::string& client_id, const std::string& device_name) override;
    void OnMySubscriberDnsUpdate(EPushOrigin origin) override;
    void OnMySubscriberAuthSourceLogin(EPushOrigin origin, const std::string& code) override;
    void OnMySubscriberAuthSourceReseult(EPushOrigin origin, bool success, const std::string& text) override;
    void OnMySubscriberSetBroadcast(EPushOrigin origin, int value) override;
    void OnMySubscriberDisconnectWifi(EPushOrigin origin) override;
    void OnMySubscriberRenewWifiInfo(EPushOrigin origin) override;
    void OnMySubscriberRefreshZovoDirve(EPushOrigin origin, int status, const std::string& error) override;
    void OnMySubscriberOpsChanged(EPushOrigin origin, const std::optional<std::string>& network_id,
                                  const std::string& sn, const std::string& name, bool online) override;
    void OnMySubscriberNetworkExport(EPushOrigin origin, const std::string& a, const std::string& b,
                                     bool flag) override;
    void OnMySubscriberMessage(EPushOrigin origin, const std::string& message) override;
    void OnMySubscriberCopilotGetCmd(EPushOrigin origin, const std::string& a, const std::string& b,
                                     const std::string& c) override;
    void OnMySubscriberCopilotGetVpnDebug(EPushOrigin origin, const std::string& a, const std::string& b) override;
    void OnMySubscriberCopilotIperf(EPushOrigin origin, const IperfTaskParams& params) override;

    // ---- token changes of the RPC interface (caller's thread) ----
    // Checks that both tokens parse, then posts the change as the pending
    // login task. False with `error` "parse token fail" and nothing posted
    // when a token does not parse; the outcome of the posted work reaches
    // the log only.
    virtual bool ChangeTokenInfo(const VpnTokenInfo& client, const VpnTokenInfo& maker, std::string& error);
    // On the main reactor.
    bool _ChangeTokenInfoImpl(const VpnTokenInfo& client, const VpnTokenInfo& maker, std::string& error);
    // Parses first; on failure changes nothing ("parse token fail"). The
    // swap and the store run on the main reactor while the caller waits.
    virtual bool ChangeZovoTokenInfo(const VpnTokenInfo& maker, std::string& error);
    virtual void SetNeedRefreshToken(bool need);
    virtual void SetSecurityChecked(bool checked) { m_bSecurityChecked = checked; }
    virtual void SetManualNetwork(bool manual) { m_bManualNetwork = manual; }
    bool GetCheckConflict() const { return m_bCheckConflict.load(); }
    bool GetSecurityChecked() const { return m_bSecurityChecked.load(); }

    // ---- accessors of the RPC actions (any thread) ----
    VpnNetworkInfo GetNetworkInfo();
    void GetBypassRoutes(std::vector<BYPASS_ROUTE>& routes);
    void GetNetGroups(std::vector<VpnNetGroup>& groups);
    void GetMbrs(std::vector<VPNGroupMember>& members);
    void GetMbrs(std::vector<MyVPNGrpMbr>& members);
    bool GetMbrsFinished();
    void ClearTrafficData();
    void GetTotalTraffic(uint64_t& received, uint64_t& sent);
    std::string GetZeroTrustStrategy();
    std::string GetNetResource();
    std::string GetMachineCode() const;
    // Session changes, run on the main reactor in order.
    void SyncSessionMobile(const std::string& mobile);
    void SyncSessionWechat(bool bound, const std::string& nick);
    // 0 with `need` and `memo` from the web API's answer; -1 without a client
    // token, without a web-API address or for an answer that is not JSON;
    // else the request's error code.
    int GetNeedAppPush(std::string& memo, bool& need);
    void ConAndPushMqtt();
    void GetMqttInfo(VpnMqttInfo& info);
    void GetPushMessageList(std::vector<VPNPushMsg>& messages);
    bool GetAnonMqttInfo(VpnMqttInfo& info);
    virtual bool DoPushMessage(std::vector<int>& ids, int type);
    bool GetSubscribeMessage(std::string& message);

    VpnTokenManager& Tokens() { return m_vpnTokenManager; }
    VpnLoginManager& Logins() { return m_vpnLoginManager; }

    // The log line of a pushed message that is not acted on.
    static constexpr const char* kRefusedPushLine =
        "[VpnClientCommon] pushed message refused, sender not authorised";

protected:
    void LoginByAccountReal(std::string account, std::string password, bool md5, std::string sn, bool flag);
    void LoginByPhoneReal(std::string phone, std::string code, std::string identity);
    void LoginByTokenReal(VpnTokenInfo token, VpnTokenInfo zovo_token, bool check_conflict, bool security_checked,
                          bool manual);
    void LoginByWechatReal(std::string code, std::string identity);
    void LoginByExplorerReal(std::string type, std::string code);
    void LoginByAuthSourceReal(std::string code);
    void LoginByCustomReal(std::string account, std::string package, std::string sn);
    void LoginByRegitserZovoAccountReal(std::string a, std::string b, std::string c, std::string d);

    // Does nothing on this platform.
    virtual void _ConAndGetMqttInfo() {}

    // Whether `origin` may act; logs the refusal when not.
    bool AcceptPush(EPushOrigin origin);
    // A pushed message that only tells the application: `fire` on the
    // event listener, from the main reactor.
    void PushEvent(EPushOrigin origin, std::function<void(IVpnEventListener&)> fire);
    // Runs `fn` on the main reactor after what was asked before it (at once
    // when already there).
    void OnMain(std::function<void()> fn);
    // The same, waiting for the answer; false when the reactor stops first.
    bool OnMainWait(std::function<bool()> fn);
    // Writes empty token sets, the client's first: nothing of either stays.
    void ClearStoredTokens();

private:
    // Replaces the pending login task by `task` (taken over), due at once.
    void PostLogin(ITask* task);
    // Steps 2 to 6 of a posted login, after the Stop.
    void BeginRealLogin(std::shared_ptr<LoginInfoBase> info, bool check_conflict, bool security_checked,
                        bool manual);
    void _SetLoginMemoIfNeed();
    // The push handlers' work, on the main reactor.
    void BypassChangeImpl();
    void UnbindMobileImpl();
    void BindMobileImpl(const std::string& mobile);
    void UnbindWechatImpl();
    void BindMacImpl(const std::string& macs);
    void LogoutPushImpl(bool relogin, const std::string& message);
    void SetBroadcastImpl(int value);
    void ForceReloginOrAsk();
    // Reason for the next disconnect, stored tokens wiped, logout posted.
    void LogoutForAccountChange(uint32_t reason);

    std::atomic<bool> m_bCheckConflict{false};
    std::atomic<bool> m_bSecurityChecked{false};
    std::atomic<bool> m_bManualNetwork{false};
    VpnTokenManager m_vpnTokenManager;
    std::mutex m_memoMutex;  // m_strLoginMemo
    std::string m_strLoginMemo;
    VpnLoginManager m_vpnLoginManager;
    CRefObj<ITask> m_loginTask;  // guarded by the base's slot mutex
    std::atomic<bool> m_bVpnCloseLast{false};
    CRefObj<ITask> m_pushTask;  // guarded by the base's slot mutex
    std::mutex m_networkInfoMutex;
    VpnNetworkInfo m_networkInfo;

    // The upgrade worker: one package at a time, off the reactors, since an
    // install takes long and may restart this very daemon.
    void UpgradeWorker();
    std::mutex m_upgradeMutex;
    std::condition_variable m_upgradeCv;
    std::deque<std::string> m_upgradeQueue;
    bool m_bUpgradeStop = false;
    std::thread m_upgradeThread;
};
