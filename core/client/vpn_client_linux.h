// The daemon's VPN client on Linux: the client base with the token manager
// and the login manager, the two login entry points the start-up uses (by
// account, by stored token) and the token hooks the base calls during a
// login. Each entry point posts one task to the main reactor and returns at
// once; a later call drops a login posted earlier that has not run yet.
//
// Threads: the entry points may be called from any thread, one at a time
// (the start-up's main thread, later the RPC server's); the posted logins,
// OnRealToken and the token events run on the main reactor.
#pragma once

#include <mutex>
#include <string>

#include "base/task.h"
#include "core/client/vpn_client_base.h"
#include "vpn/vpn_login_manager.h"
#include "vpn/vpn_token_manager.h"

class VpnClientLinux : public VpnClientBase {
public:
    explicit VpnClientLinux(const std::string& version, const VpnServices& services = VpnServices(),
                            VpnNetworkBase::DriverFactory driver_factory = VpnNetworkBase::DriverFactory());
    ~VpnClientLinux() override;

    // ---- login entry points (any thread) ----
    void LoginByAccount(const std::string& account, const std::string& password, bool password_is_md5,
                        const std::string& sn);
    void LoginByToken(const VpnTokenInfo& token, const VpnTokenInfo& zovo_token, bool check_conflict,
                      bool security_checked, bool manual);

    // ---- life ----
    // With the reset flag: forgets the login and both stored token pairs.
    void Stop(bool resetToken) override;

    // ---- hooks of the base's login ----
    int OnRealToken(std::string& errText) override;
    void SetSessionExtraInfo(VpnClientSession& session) override;
    bool OnNeedReLogin() override;
    bool GetToken(std::string& token, bool force) override;
    bool GetZovoToken(std::string& token, bool force) override;
    bool WaitToken(std::string& token) override;
    int TokenStatus() override;
    void StopToken() override;
    void SetLoginMemo(const std::string& memo) override;

    // ---- IVpnTokenListener: the newest pair is stored and becomes the login of a relogin ----
    void OnTokenUpdate(const VpnTokenInfo& info, bool refreshed) override;
    void OnZovoTokenUpdate(const VpnTokenInfo& info, bool refreshed) override;
    void OnTokenUpdateFail() override {}
    void OnUpdateConfigHistory() override {}

    VpnTokenManager& Tokens() { return m_vpnTokenManager; }
    VpnLoginManager& Logins() { return m_vpnLoginManager; }
    std::string GetMachineCode() const { return m_vpnLoginManager.GetMachineCode(); }
    bool GetCheckConflict() const { return m_bCheckConflict; }
    bool GetSecurityChecked() const { return m_bSecurityChecked; }

private:
    // Replaces the pending login task by `task` (taken over), due at once.
    void PostLogin(ITask* task);
    void LoginByAccountReal(std::string account, std::string password, bool md5, std::string sn, bool flag);
    void LoginByTokenReal(VpnTokenInfo token, VpnTokenInfo zovo_token, bool check_conflict, bool security_checked,
                          bool manual);
    // Hands the login info over, with the memo, and records the caller's flags.
    void BeginRealLogin(std::shared_ptr<LoginInfoBase> info, bool check_conflict, bool security_checked,
                        bool manual);
    void SetLoginMemoIfNeed();

    bool m_bCheckConflict = false;
    bool m_bSecurityChecked = false;
    VpnTokenManager m_vpnTokenManager;
    std::mutex m_memoMutex;
    std::string m_strLoginMemo;
    VpnLoginManager m_vpnLoginManager;
    std::mutex m_loginTaskMutex;
    CRefObj<ITask> m_loginTask;
};
