#include "core/client/vpn_client_linux.h"

#include "base/logger/flogger.h"
#include "core/other/config.h"
#include "vpn/vpn_login_info.h"
#include "vpn/vpn_token_helper.h"

VpnClientLinux::VpnClientLinux(const std::string& version, const VpnServices& services,
                               VpnNetworkBase::DriverFactory driver_factory)
    : VpnClientBase(version, services, std::move(driver_factory)),
      m_vpnTokenManager(&MainReactor(), this, &DomainPaths()),
      m_vpnLoginManager(this)
{
}

// Stops without forgetting the tokens, before the members go.
VpnClientLinux::~VpnClientLinux()
{
    Stop(false);
    std::lock_guard<std::mutex> l(m_loginTaskMutex);
    m_loginTask = CRefObj<ITask>();
}

void VpnClientLinux::PostLogin(ITask* task)
{
    CRefObj<ITask> next(task);
    Run();
    std::lock_guard<std::mutex> l(m_loginTaskMutex);
    if (m_loginTask) MainReactor().KillTimer(m_loginTask.get());
    m_loginTask = next;
    MainReactor().SetTimer(next.get(), 0, true);
}

void VpnClientLinux::LoginByAccount(const std::string& account, const std::string& password, bool password_is_md5,
                                    const std::string& sn)
{
    PostLogin(ITaskBind(&VpnClientLinux::LoginByAccountReal, this, account, password, password_is_md5, sn, false));
}

void VpnClientLinux::LoginByToken(const VpnTokenInfo& token, const VpnTokenInfo& zovo_token, bool check_conflict,
                                  bool security_checked, bool manual)
{
    PostLogin(ITaskBind(&VpnClientLinux::LoginByTokenReal, this, token, zovo_token, check_conflict, security_checked,
                        manual));
}

void VpnClientLinux::LoginByAccountReal(std::string account, std::string password, bool md5, std::string sn,
                                        bool flag)
{
    Stop(true);
    BeginRealLogin(VpnLoginFactory::LoginByAccount(account, password, md5, sn), true, false, !flag);
}

void VpnClientLinux::LoginByTokenReal(VpnTokenInfo token, VpnTokenInfo zovo_token, bool check_conflict,
                                      bool security_checked, bool manual)
{
    Stop(true);
    BeginRealLogin(VpnLoginFactory::LoginByToken(token, zovo_token), check_conflict, security_checked, manual);
}

void VpnClientLinux::BeginRealLogin(std::shared_ptr<LoginInfoBase> info, bool check_conflict, bool security_checked,
                                    bool manual)
{
    m_vpnLoginManager.SetLoginInfo(std::move(info));
    SetLoginMemoIfNeed();
    m_bCheckConflict = check_conflict;
    m_bSecurityChecked = security_checked;
    SetManualLogin(manual);
    Login();
}

void VpnClientLinux::SetLoginMemo(const std::string& memo)
{
    std::lock_guard<std::mutex> l(m_memoMutex);
    m_strLoginMemo = memo;
}

void VpnClientLinux::SetLoginMemoIfNeed()
{
    std::string memo;
    {
        std::lock_guard<std::mutex> l(m_memoMutex);
        memo = m_strLoginMemo;
    }
    if (!memo.empty()) m_vpnLoginManager.SetLoginMemo(memo);
}

void VpnClientLinux::Stop(bool resetToken)
{
    if (!Configure::instance().IsSupportPushLogin()) {
        if (resetToken) {
            LOG_INFO("[VpnClientCommon] stop is called, m_vpnLoginManager.Clear");
            m_vpnLoginManager.Clear();
        }
        LOG_INFO("[VpnClientCommon] stop is called, m_vpnTokenManager.Stop");
        m_vpnTokenManager.Stop(resetToken);
    }
    if (resetToken) {
        Configure::instance().SetTokenInfo(VpnTokenInfo());
        Configure::instance().SetZovoTokenInfo(VpnTokenInfo());
    }
    VpnClientBase::Stop(resetToken);
}

int VpnClientLinux::OnRealToken(std::string& errText)
{
    VpnTokenHelper helper;
    VpnZovoTokenHelper zovo_helper;
    LoginFailureDetails details = GetLoginFailureDetails();
    const int result = m_vpnLoginManager.RealLogin(GetApiAddress(true, CDomainPathMgr::API_MAIN), errText, helper,
                                                   zovo_helper, details.account, details.vpnid,
                                                   details.account_network, details.vpnid_network);
    SetLoginFailureDetails(details);
    LOG_INFO("[VpnClientCommon] begin to real login");
    if (result != 0) {
        LOG_ERROR("[VpnClientCommon] real login fail");
        return result;
    }
    LOG_INFO("[VpnClientCommon] real login ok");
    if (m_vpnLoginManager.GetLoginType() != 2) m_vpnTokenManager.SetNeedRefreshToken(true);
    LOG_INFO("[VpnClientCommon] begin to set token");
    m_vpnTokenManager.SetZovoToken(zovo_helper);
    const int set = m_vpnTokenManager.SetToken(helper, m_vpnLoginManager.GetMachineCode());
    if (set != 0) {
        LOG_ERROR("[VpnClientCommon] set token fail");
        return set;
    }
    LOG_INFO("[VpnClientCommon] set token ok");
    return 0;
}

void VpnClientLinux::SetSessionExtraInfo(VpnClientSession& session)
{
    const VpnTokenInfo pair = m_vpnTokenManager.GetTokenHelper().GetTokenInfo();
    session.access_token = pair.strToken;
    session.refresh_token = pair.strRefreshToken;
    session.token_create_time = static_cast<int64_t>(pair.nCreateTime);
    session.refresh_expires = static_cast<int64_t>(pair.nRefreshTimeout);
}

bool VpnClientLinux::OnNeedReLogin() { return m_vpnLoginManager.GetLoginType() != -1; }

bool VpnClientLinux::GetToken(std::string& token, bool) { return m_vpnTokenManager.GetToken(token); }

bool VpnClientLinux::GetZovoToken(std::string& token, bool) { return m_vpnTokenManager.GetZovoToken(token); }

bool VpnClientLinux::WaitToken(std::string& token)
{
    if (!Run()) return false;
    return m_vpnTokenManager.WaitToken(token);
}

int VpnClientLinux::TokenStatus() { return m_vpnTokenManager.TokenStatus(); }

void VpnClientLinux::StopToken() { m_vpnTokenManager.Stop(false); }

void VpnClientLinux::OnTokenUpdate(const VpnTokenInfo& info, bool refreshed)
{
    VpnClientBase::OnTokenUpdate(info, refreshed);
    LOG_INFO("[VpnClientCommon] OnTokenUpdate is called, login type=%d", m_vpnLoginManager.GetLoginType());
    Configure::instance().SetTokenInfo(info);
    if (refreshed) {
        VpnTokenInfo zovo;
        Configure::instance().GetZovoTokenInfo(zovo);
        m_vpnLoginManager.SetLoginInfo(VpnLoginFactory::LoginByToken(info, zovo));
        SetLoginMemoIfNeed();
    }
}

void VpnClientLinux::OnZovoTokenUpdate(const VpnTokenInfo& info, bool refreshed)
{
    VpnClientBase::OnZovoTokenUpdate(info, refreshed);
    LOG_INFO("[VpnClientCommon] OnZovoTokenUpdate is called, login type=%d", m_vpnLoginManager.GetLoginType());
    Configure::instance().SetZovoTokenInfo(info);
    if (refreshed) {
        VpnTokenInfo client;
        Configure::instance().GetTokenInfo(client);
        m_vpnLoginManager.SetLoginInfo(VpnLoginFactory::LoginByToken(client, info));
        SetLoginMemoIfNeed();
    }
}
