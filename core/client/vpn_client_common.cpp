/*
 * Runs a VPN client's logins, token changes and pushed account messages on top of VpnClientBase. A
 * public LoginBy... call posts its ...Real method, which stops the old session, gives the login
 * info to m_vpnLoginManager and calls Login(). OnRealToken trades that info for tokens and puts
 * them into m_vpnTokenManager. Token events write them to Configure, tell the application's
 * listener and, after a refresh, rebuild the login info from the new pair. A pushed message is
 * checked for its origin on the caller's thread, then changes the session through NetworkCore() or
 * reaches the listener on the main reactor.
 */
#include "core/client/vpn_client_common.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <utility>

#include "base/clock.h"
#include "base/logger/flogger.h"
#include "core/other/config.h"
#include "core/other/global.h"
#include "vpn/VpnDataCollect.h"
#include "vpn/package_info.h"
#include "vpn/vpn_http_other.h"
#include "vpn/vpn_login_info.h"
#include "vpn/vpn_public_func.h"
#include "vpn/vpn_token_helper.h"

namespace {

// One shared measurement object: the login kind set in OnLoginBegin and the times taken in
// OnVpnNetworkSuccess end up in the same record keeper.
VpnDataCollectLoginMgr& Measurement() { return *VpnDataCollectLoginMgr::Instance(); }

// Disconnect reasons a pushed account change gives the network core.
constexpr uint32_t kReasonWechatUnbound = 1000;
// Given by BindMacImpl when this device's address is not in the pushed list.
constexpr uint32_t kReasonMacNotBound = 1001;
// Covers two cases, a mobile taken away and a mobile replaced by another, each only when the last
// login was made by mobile.
constexpr uint32_t kReasonMobileChanged = 1002;

// Works on its own copy, so the caller's string is unchanged. The lambda takes an unsigned char
// because std::tolower is undefined for a negative value, which a plain char above 0x7F can be.
// "AB:CD" becomes "ab:cd".
std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

// ---- construction ------------------------------------------------------------------

VpnClientCommon::VpnClientCommon(const std::string& version, const VpnServices& services,
                                 VpnNetworkBase::DriverFactory driver_factory)
    : VpnClientBase(version, services, std::move(driver_factory)),
      m_vpnTokenManager(&MainReactor(), this, &DomainPaths()),
      m_vpnLoginManager(this)
{
}

// Tears down in a fixed order: the upgrade thread first, as it shares members with this object,
// then the session, then the pending tasks, and Cleanup() last. Moving Cleanup() away, or adding
// posted work after it, would let a task run on members that are already destroyed.
VpnClientCommon::~VpnClientCommon()
{
    {
        // The flag changes under the mutex so that a thread between testing it and going to sleep
        // cannot miss the notify that follows and leave join() waiting.
        std::lock_guard<std::mutex> l(m_upgradeMutex);
        m_bUpgradeStop = true;
        m_upgradeQueue.clear();
    }
    m_upgradeCv.notify_all();
    // join() throws on a thread that was never started, hence the joinable() test.
    if (m_upgradeThread.joinable()) m_upgradeThread.join();
    // With false the stored tokens are left alone: destroying the client is not a logout, and a
    // later start can still log in with them.
    Stop(false);
    KillTaskIn(m_pushTask);
    KillTaskIn(m_loginTask);
    // Posted work holds this object by plain pointer: no task may run once
    // the members below start to go.
    Cleanup();
}

// ---- life ------------------------------------------------------------------------------

bool VpnClientCommon::Run() { return VpnClientBase::Run(); }

// Stops the session and, with resetToken, forgets the login. The login manager and token manager
// are touched only when push login is not supported, while the stored sets are cleared for
// resetToken in both cases. So Stop(true) with push login supported clears the stored tokens and
// stops the base, but keeps the login info held in memory. Logins call it before they set their
// new info.
void VpnClientCommon::Stop(bool resetToken)
{
    if (!Configure::instance().IsSupportPushLogin()) {
        if (resetToken) {
            LOG_INFO("[VpnClientCommon] stop is called, m_vpnLoginManager.Clear");
            m_vpnLoginManager.Clear();
        }
        LOG_INFO("[VpnClientCommon] stop is called, m_vpnTokenManager.Stop");
        m_vpnTokenManager.Stop(resetToken);
    }
    // Cleared before the base stops, and independently of the push login test above.
    if (resetToken) ClearStoredTokens();
    VpnClientBase::Stop(resetToken);
}

void VpnClientCommon::SetVpnCloseLast(bool closed) { m_bVpnCloseLast = closed; }

// Clears by storing default-constructed token infos. The two sets are handled separately, so a
// failure with the first does not keep the second from being cleared; a failure is only logged and
// the caller is not told.
void VpnClientCommon::ClearStoredTokens()
{
    Configure& c = Configure::instance();
    if (!c.SetTokenInfo(VpnTokenInfo())) LOG_ERROR("[VpnClientCommon] clear stored token fail");
    if (!c.SetZovoTokenInfo(VpnTokenInfo())) LOG_ERROR("[VpnClientCommon] clear stored zovo token fail");
}

// ---- posting ----------------------------------------------------------------------------

void VpnClientCommon::PostLogin(ITask* task)
{
    // The reference is taken before Run(), so the task is held by this function until it has been
    // handed to the reactor.
    CRefObj<ITask> next(task);
    Run();
    // Logins and ChangeTokenInfo share the m_loginTask slot, and the destructor kills whatever is
    // pending through that same slot.
    PostTaskIn(m_loginTask, next.get(), 0);
}

// Called on the reactor's own thread, fn runs at once and is finished on return. From another
// thread it is posted with no delay, and the caller must not assume it has happened yet. For the
// same reason the callers capture their arguments by value: a reference to a parameter could be
// gone when fn runs.
void VpnClientCommon::OnMain(std::function<void()> fn)
{
    if (MainReactor().IsInWorkerThread()) {
        fn();
        return;
    }
    Run();
    MainReactor().SetTimer(MakeTask(std::move(fn)), 0, true);
}

// Like OnMain, but returns fn's answer. False therefore has two meanings: fn returned false, or
// the reactor stopped before fn was done. A caller that must tell them apart needs a separate
// result, as ChangeZovoTokenInfo does.
bool VpnClientCommon::OnMainWait(std::function<bool()> fn)
{
    // More than a shortcut: waiting on the reactor's thread for a task that only this thread can
    // run would never end.
    if (MainReactor().IsInWorkerThread()) return fn();
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        bool result = false;
    };
    // Shared between the waiter and the task, because the waiter may leave early when the reactor
    // stops. State on this stack frame would then be written to after it is gone.
    auto state = std::make_shared<State>();
    Run();
    MainReactor().SetTimer(MakeTask([state, fn = std::move(fn)] {
                               // fn runs before the mutex is taken. Otherwise a long fn would
                               // block the waiter inside wait_for, which must get the mutex back
                               // before it can look at the reactor.
                               const bool r = fn();
                               std::lock_guard<std::mutex> l(state->m);
                               state->result = r;
                               state->done = true;
                               state->cv.notify_all();
                           }),
                           0, true);
    std::unique_lock<std::mutex> l(state->m);
    // A login may hold the reactor for a while; only its stop ends the wait
    // early (a stopped reactor runs nothing more).
    while (!state->done) {
        // The predicate handles spurious wakeups and a notify that comes before the wait. The
        // timeout exists only to reach the test below: an fn that takes 250 ms lets two waits run
        // out and is picked up in the third.
        if (state->cv.wait_for(l, std::chrono::milliseconds(100), [&] { return state->done; })) break;
        if (!MainReactor().IsRunning()) return false;
    }
    return state->result;
}

// The gate for pushed messages: each handler asks it before it acts. A refusal logs one fixed line
// that holds nothing of the message, and the handler then returns without posting anything.
bool VpnClientCommon::AcceptPush(EPushOrigin origin)
{
    if (IsAuthorisedPushOrigin(origin)) return true;
    LOG_WARN("%s", kRefusedPushLine);
    return false;
}

// ---- login entry points --------------------------------------------------------------------

void VpnClientCommon::LoginByAccount(const std::string& account, const std::string& password, bool password_is_md5,
                                     const std::string& sn)
{
    // The last argument is the flag that LoginByAccountReal inverts into "manual", so false here
    // makes this a manual login. The ...Real methods take their strings by value because they run
    // after this call has returned.
    PostLogin(ITaskBind(&VpnClientCommon::LoginByAccountReal, this, account, password, password_is_md5, sn, false));
}

void VpnClientCommon::LoginByAccountEx(const std::string& account, const std::string& password, bool password_is_md5,
                                       const std::string& sn, bool flag)
{
    // The same login with the flag open to the caller: true makes it a login that does not count
    // as manual.
    PostLogin(ITaskBind(&VpnClientCommon::LoginByAccountReal, this, account, password, password_is_md5, sn, flag));
}

void VpnClientCommon::LoginByPhone(const std::string& phone, const std::string& code, const std::string& identity)
{
    PostLogin(ITaskBind(&VpnClientCommon::LoginByPhoneReal, this, phone, code, identity));
}

void VpnClientCommon::LoginByWechat(const std::string& code, const std::string& identity)
{
    PostLogin(ITaskBind(&VpnClientCommon::LoginByWechatReal, this, code, identity));
}

void VpnClientCommon::LoginByExplorer(const std::string& type, const std::string& code)
{
    PostLogin(ITaskBind(&VpnClientCommon::LoginByExplorerReal, this, type, code));
}

void VpnClientCommon::LoginByAuthSource(const std::string& code)
{
    PostLogin(ITaskBind(&VpnClientCommon::LoginByAuthSourceReal, this, code));
}

// The one entry point that lets its caller choose check_conflict and security_checked; the other
// kinds pass true and false for them.
void VpnClientCommon::LoginByToken(const VpnTokenInfo& token, const VpnTokenInfo& zovo_token, bool check_conflict,
                                   bool security_checked, bool manual)
{
    PostLogin(ITaskBind(&VpnClientCommon::LoginByTokenReal, this, token, zovo_token, check_conflict, security_checked,
                        manual));
}

void VpnClientCommon::LoginByCustom(const std::string& account, const std::string& package, const std::string& sn)
{
    PostLogin(ITaskBind(&VpnClientCommon::LoginByCustomReal, this, account, package, sn));
}

void VpnClientCommon::LoginByRegisterZovoAccount(const std::string& a, const std::string& b, const std::string& c,
                                                 const std::string& d)
{
    PostLogin(ITaskBind(&VpnClientCommon::LoginByRegitserZovoAccountReal, this, a, b, c, d));
}

// ---- posted logins (main reactor) ---------------------------------------------------------

void VpnClientCommon::LoginByAccountReal(std::string account, std::string password, bool md5, std::string sn,
                                         bool flag)
{
    // Comes before the new login info is set. Stop(true) may clear m_vpnLoginManager, so in the
    // other order it would wipe the info this login needs. The other ...Real methods follow the
    // same order.
    Stop(true);
    BeginRealLogin(VpnLoginFactory::LoginByAccount(account, password, md5, sn), true, false, !flag);
}

// Sets the login info itself and then passes nullptr, which tells BeginRealLogin to leave the info
// alone. The failure details are read, changed and written back, so fields other than the account
// and code keep their values.
void VpnClientCommon::LoginByPhoneReal(std::string phone, std::string code, std::string identity)
{
    Stop(true);
    m_vpnLoginManager.SetLoginInfo(VpnLoginFactory::LoginByPhone(phone, code, identity));
    _SetLoginMemoIfNeed();
    LoginFailureDetails details = GetLoginFailureDetails();
    details.login_account = phone;
    details.login_code = code;
    SetLoginFailureDetails(details);
    BeginRealLogin(nullptr, true, false, true);
}

void VpnClientCommon::LoginByTokenReal(VpnTokenInfo token, VpnTokenInfo zovo_token, bool check_conflict,
                                       bool security_checked, bool manual)
{
    Stop(true);
    BeginRealLogin(VpnLoginFactory::LoginByToken(token, zovo_token), check_conflict, security_checked, manual);
}

void VpnClientCommon::LoginByWechatReal(std::string code, std::string identity)
{
    Stop(true);
    m_vpnLoginManager.SetLoginInfo(VpnLoginFactory::LoginByWechat(code, identity));
    _SetLoginMemoIfNeed();
    LoginFailureDetails details = GetLoginFailureDetails();
    // A WeChat login starts from a code and has no account yet. Without the clear, the phone
    // number of an earlier phone login would stay in the details and be reported with this one.
    details.login_account.clear();
    details.login_code = code;
    SetLoginFailureDetails(details);
    BeginRealLogin(nullptr, true, false, true);
}

void VpnClientCommon::LoginByExplorerReal(std::string type, std::string code)
{
    Stop(true);
    BeginRealLogin(VpnLoginFactory::LoginByExplorer(type, code), true, false, true);
}

void VpnClientCommon::LoginByAuthSourceReal(std::string code)
{
    Stop(true);
    BeginRealLogin(VpnLoginFactory::LoginByAuthSource(code), true, false, true);
}

void VpnClientCommon::LoginByCustomReal(std::string account, std::string package, std::string sn)
{
    (void)account, (void)package;
    Stop(true);
    // The account and package handed in by the caller are not used: both come from g_AppInfo, and
    // only sn goes through from the call.
    const PackageInfo::Record app = g_AppInfo.Get();
    BeginRealLogin(VpnLoginFactory::LoginByCustom(app.account, g_AppInfo.GetPackage(), sn), true, false, true);
}

void VpnClientCommon::LoginByRegitserZovoAccountReal(std::string a, std::string b, std::string c, std::string d)
{
    Stop(true);
    BeginRealLogin(VpnLoginFactory::LoginByRegisterZovoAccount(a, b, c, d), true, false, true);
}

// Last common step of the posted logins. Login() is called at the end because the info, the memo
// and the three flags have to be in place before the login hooks run.
void VpnClientCommon::BeginRealLogin(std::shared_ptr<LoginInfoBase> info, bool check_conflict, bool security_checked,
                                     bool manual)
{
    // The phone and WeChat kinds hand their info over themselves, before
    // they record the failure details.
    if (info) {
        m_vpnLoginManager.SetLoginInfo(std::move(info));
        _SetLoginMemoIfNeed();
    }
    // Valid for one login only: CheckConflict() resets it, so it has to be set again here each
    // time.
    m_bCheckConflict = check_conflict;
    m_bSecurityChecked = security_checked;
    SetManualLogin(manual);
    Login();
}

// Only keeps the memo. It reaches the login manager the next time _SetLoginMemoIfNeed runs, so a
// memo set after a login's info was handed over does not belong to that login.
void VpnClientCommon::SetLoginMemo(const std::string& memo)
{
    std::lock_guard<std::mutex> l(m_memoMutex);
    m_strLoginMemo = memo;
}

// Copies the memo under the mutex and calls the login manager after releasing it, so the lock is
// never held across that call. An empty memo is not passed on and so cannot replace one the login
// manager already has.
void VpnClientCommon::_SetLoginMemoIfNeed()
{
    std::string memo;
    {
        std::lock_guard<std::mutex> l(m_memoMutex);
        memo = m_strLoginMemo;
    }
    if (!memo.empty()) m_vpnLoginManager.SetLoginMemo(memo);
}

// ---- the token login (main reactor) ----------------------------------------------------------

int VpnClientCommon::OnRealToken(std::string& errText)
{
    // RealLogin receives these two helpers and hands the tokens back through them. Nothing reaches
    // the token manager before RealLogin has returned 0, so a failed login leaves the tokens held
    // there as they were.
    VpnTokenHelper helper;
    VpnZovoTokenHelper zovo_helper;
    LoginFailureDetails details = GetLoginFailureDetails();
    const int result = m_vpnLoginManager.RealLogin(GetApiAddress(true, CDomainPathMgr::API_MAIN), errText, helper,
                                                   zovo_helper, details.account, details.vpnid,
                                                   details.account_network, details.vpnid_network);
    // Written back before the result is tested, so that a failed login also keeps the account and
    // network details for its report.
    SetLoginFailureDetails(details);
    LOG_INFO("[VpnClientCommon] begin to real login");
    if (result != 0) {
        LOG_ERROR("[VpnClientCommon] real login fail");
        return result;
    }
    LOG_INFO("[VpnClientCommon] real login ok");
    // A token login skips this; the other login kinds ask for a refresh. The flag is set before
    // SetToken hands over the new pair.
    if (m_vpnLoginManager.GetLoginType() != LoginInfoToken::kType) m_vpnTokenManager.SetNeedRefreshToken(true);
    LOG_INFO("[VpnClientCommon] begin to set token");
    m_vpnTokenManager.SetZovoToken(zovo_helper);
    // A nonzero code from here is returned as the login's result, so a login whose tokens were
    // obtained but not accepted still counts as failed.
    const int set = m_vpnTokenManager.SetToken(helper, m_vpnLoginManager.GetMachineCode());
    if (set != 0) {
        LOG_ERROR("[VpnClientCommon] set token fail");
        return set;
    }
    LOG_INFO("[VpnClientCommon] set token ok");
    return 0;
}

// ---- token changes ---------------------------------------------------------------------------

bool VpnClientCommon::ChangeTokenInfo(const VpnTokenInfo& client, const VpnTokenInfo& maker, std::string& error)
{
    // The posted change answers nobody: whether the tokens parse is known
    // now, so a bad pair is refused here and nothing is posted.
    VpnZovoTokenHelper zovo;
    VpnTokenHelper helper;
    // An empty token means that half was not given and is not parsed: an empty client token with a
    // maker token that parses is accepted. The helpers serve only for this test, as the posted
    // change gets its tokens from RealLogin again.
    if ((!maker.strToken.empty() && !zovo.Parse(maker)) || (!client.strToken.empty() && !helper.Parse(client))) {
        LOG_ERROR("[VpnClientCommon] change token info fail");
        error = "parse token fail";
        return false;
    }
    // The true returned below means only that the change was posted. A later failure in
    // _ChangeTokenInfoImpl is logged, and its error text is dropped. The token infos are captured
    // by value because the caller's references end with this call.
    PostLogin(MakeTask([this, client, maker] {
        std::string ignored;
        _ChangeTokenInfoImpl(client, maker, ignored);
    }));
    return true;
}

// Takes the same route through RealLogin as OnRealToken, but without Stop() or Login(): the tokens
// are exchanged underneath the current session. The login info is replaced first, since RealLogin
// works from it, and it stays replaced if a later step fails.
bool VpnClientCommon::_ChangeTokenInfoImpl(const VpnTokenInfo& client, const VpnTokenInfo& maker, std::string& error)
{
    LOG_INFO("[VpnClientCommon] change token info");
    m_vpnLoginManager.SetLoginInfo(VpnLoginFactory::LoginByToken(client, maker));
    _SetLoginMemoIfNeed();
    VpnTokenHelper helper;
    VpnZovoTokenHelper zovo_helper;
    LoginFailureDetails details = GetLoginFailureDetails();
    const int result = m_vpnLoginManager.RealLogin(GetApiAddress(true, CDomainPathMgr::API_MAIN), error, helper,
                                                   zovo_helper, details.account, details.vpnid,
                                                   details.account_network, details.vpnid_network);
    SetLoginFailureDetails(details);
    if (result != 0) {
        LOG_ERROR("[VpnClientCommon] change token info fail");
        return false;
    }
    // An empty token here means the login brought none for this half. It is skipped, so the one
    // already held is not overwritten with nothing.
    if (!zovo_helper.GetTokenInfo().strToken.empty() && m_vpnTokenManager.SetZovoToken(zovo_helper) != 0) {
        LOG_ERROR("[VpnClientCommon] set zovo token fail called in ChangeTokenInfo");
        return false;
    }
    if (m_vpnTokenManager.SetToken(helper, m_vpnLoginManager.GetMachineCode()) != 0) {
        LOG_ERROR("[VpnClientCommon] set token fail called in ChangeTokenInfo");
        return false;
    }
    // Done last, once the token manager has accepted the tokens, and only if the caller supplied a
    // maker token.
    if (!maker.strToken.empty()) _UpdateAuthLocalServerUserInfo(maker.strToken);
    return true;
}

// Changes only the maker half and, unlike ChangeTokenInfo, gives the caller the real outcome: the
// parse happens on the caller's thread, the change on the main reactor, and the call waits for it.
// No RealLogin is made; the parsed token goes straight to the token manager.
bool VpnClientCommon::ChangeZovoTokenInfo(const VpnTokenInfo& maker, std::string& error)
{
    LOG_INFO("[VpnClientCommon] change tesktoken info");
    // Parsed before anything changes: a bad token must not replace the
    // login info the next relogin uses.
    VpnZovoTokenHelper helper;
    if (!maker.strToken.empty() && !helper.Parse(maker)) {
        LOG_ERROR("[VpnClientCommon] parse token fail called in ChangeZovoTokenInfo");
        error = "parse token fail";
        return false;
    }
    // Carries SetZovoToken's result out of the task. It is shared rather than captured by
    // reference because OnMainWait may return while the task is still pending, and a local would
    // be gone by then.
    auto stored = std::make_shared<int>(0);
    const bool ran = OnMainWait([this, maker, helper, stored]() mutable {
        m_vpnLoginManager.SetLoginInfo(VpnLoginFactory::LoginByToken(VpnTokenInfo(), maker));
        // With an empty token the work ends here: the login info has been replaced, but neither
        // the token manager nor the stored set is changed.
        if (helper.GetTokenInfo().strToken.empty()) return true;
        *stored = m_vpnTokenManager.SetZovoToken(helper);
        // Kept across restarts like the pair of a token login.
        if (*stored == 0) OnZovoTokenUpdate(helper.GetTokenInfo(), false);
        return true;
    });
    // The task returns true on each of its paths, so false can only mean that the reactor stopped
    // before the task was done. A refused token shows up in *stored instead.
    if (!ran) {
        LOG_ERROR("[VpnClientCommon] set zovo token fail called in ChangeZovoTokenInfo");
        error = "set zovo token fail";
        return false;
    }
    if (helper.GetTokenInfo().strToken.empty()) return true;
    if (*stored != 0) {
        LOG_ERROR("[VpnClientCommon] set zovo token fail called in ChangeZovoTokenInfo");
        error = "set zovo token fail";
        return false;
    }
    _UpdateAuthLocalServerUserInfo(helper.GetTokenInfo().strToken);
    return true;
}

void VpnClientCommon::SetNeedRefreshToken(bool need) { m_vpnTokenManager.SetNeedRefreshToken(need); }

// The unnamed argument is ignored, here and in GetZovoToken; the result is whatever the token
// manager answers.
bool VpnClientCommon::GetToken(std::string& token, bool) { return m_vpnTokenManager.GetToken(token); }

bool VpnClientCommon::GetZovoToken(std::string& token, bool) { return m_vpnTokenManager.GetZovoToken(token); }

// Starts the client first. If that fails it gives up at once, as waiting makes no sense when
// nothing runs that could bring a token.
bool VpnClientCommon::WaitToken(std::string& token)
{
    if (!Run()) return false;
    return m_vpnTokenManager.WaitToken(token);
}

int VpnClientCommon::TokenStatus() { return m_vpnTokenManager.TokenStatus(); }

// Stops the token manager alone, whether push login is supported or not. The session, the login
// info and the stored tokens are not touched, in contrast to Stop().
void VpnClientCommon::StopToken() { m_vpnTokenManager.Stop(false); }

// ---- token events ------------------------------------------------------------------------------

void VpnClientCommon::OnTokenUpdate(const VpnTokenInfo& info, bool refreshed)
{
    // The base goes first, then the token is stored, and only then is the application told:
    // OnNotifyConfigChanged reads its JSON from Configure, so telling it earlier would send the
    // old token.
    VpnClientBase::OnTokenUpdate(info, refreshed);
    LOG_INFO("[VpnClientCommon] OnTokenUpdate is called, login type=%d", m_vpnLoginManager.GetLoginType());
    if (!Configure::instance().SetTokenInfo(info)) LOG_ERROR("[VpnClientCommon] save token fail");
    OnNotifyConfigChanged();
    // The login info still holds the pair from before the refresh, and a relogin would use it. It
    // is rebuilt from the new pair plus the stored maker half, which also turns an account or
    // phone login into a token login from here on.
    if (refreshed) {
        VpnTokenInfo zovo;
        Configure::instance().GetZovoTokenInfo(zovo);
        m_vpnLoginManager.SetLoginInfo(VpnLoginFactory::LoginByToken(info, zovo));
        _SetLoginMemoIfNeed();
    }
}

void VpnClientCommon::OnZovoTokenUpdate(const VpnTokenInfo& info, bool refreshed)
{
    VpnClientBase::OnZovoTokenUpdate(info, refreshed);
    LOG_INFO("[VpnClientCommon] OnZovoTokenUpdate is called, login type=%d", m_vpnLoginManager.GetLoginType());
    if (!Configure::instance().SetZovoTokenInfo(info)) LOG_ERROR("[VpnClientCommon] save zovo token fail");
    OnNotifyConfigChanged();
    // The counterpart of OnTokenUpdate: the maker half is new and the client half is read back
    // from Configure. ChangeZovoTokenInfo passes false, so the login info it has just set is not
    // rebuilt.
    if (refreshed) {
        VpnTokenInfo client;
        Configure::instance().GetTokenInfo(client);
        m_vpnLoginManager.SetLoginInfo(VpnLoginFactory::LoginByToken(client, info));
        _SetLoginMemoIfNeed();
    }
}

void VpnClientCommon::OnUpdateConfigHistory()
{
    if (IVpnEventListener* l = GetEventListener()) l->OnVPNConfigUpdateHistory();
}

void VpnClientCommon::OnNotifyConfigChanged()
{
    // The listener is tested before the JSON is built, so without a listener no configuration text
    // is put together.
    IVpnEventListener* l = GetEventListener();
    if (!l) return;
    std::string json;
    Configure::instance().GetConfigWithJson(json);
    l->OnVPNConfigChanged(json);
}

// ---- login hooks ----------------------------------------------------------------------------------

bool VpnClientCommon::_CheckProduct() { return false; }

// True tells the login to wait: the status has been set to stopped and the listener, if there is
// one, was asked about the product. False lets the login go on.
bool VpnClientCommon::CheckConflict()
{
    LOG_INFO("[VpnClientCommon] begin to check product conflict");
    // Reset before the check, so that a login resumed after the application's answer does not ask
    // the same question again.
    m_bCheckConflict = false;
    if (_CheckProduct()) {
        SetStatus(kStatusStopped);
        if (IVpnEventListener* l = GetEventListener()) l->OnVpnCheckProduct(m_vpnTokenManager.GetTokenHelper().GetIss());
        LOG_INFO("[VpnClientCommon] wait for check product conflict");
        return true;
    }
    LOG_INFO("[VpnClientCommon] no need wait for check product conflict");
    return false;
}

void VpnClientCommon::OnLoginBegin()
{
    // The base opens a new measurement; the login kind goes into it.
    VpnClientBase::OnLoginBegin();
    Measurement().SetLoginType(m_vpnLoginManager.LoginTypeString());
}

// The four token fields come from one copy of the pair. Asking the token manager for each field
// could mix an old access token with a new refresh token if a refresh came in between.
void VpnClientCommon::SetSessionExtraInfo(VpnClientSession& session)
{
    const VpnTokenInfo pair = m_vpnTokenManager.GetTokenHelper().GetTokenInfo();
    session.access_token = pair.strToken;
    session.refresh_token = pair.strRefreshToken;
    session.token_create_time = static_cast<int64_t>(pair.nCreateTime);
    session.refresh_expires = static_cast<int64_t>(pair.nRefreshTimeout);
    session.machine_code = m_vpnLoginManager.GetMachineCode();
}

// A login type of -1 counts as having no login info, and then there is nothing to repeat a login
// with.
bool VpnClientCommon::OnNeedReLogin() { return m_vpnLoginManager.GetLoginType() != -1; }

bool VpnClientCommon::IsAutoNetWorking()
{
    // A one-time permission: exchange reads and clears the flag in a single step. With the flag
    // set and the configured value off, the first call returns true and the second returns false.
    if (m_bManualNetwork.exchange(false)) return true;
    return Configure::instance().IsAutoNetWorking();
}

void VpnClientCommon::OnGroupInfoUpdate(const VpnGroupItem& group, const VpnClientSession& session)
{
    (void)session;
    if (IVpnEventListener* l = GetEventListener()) l->OnVPNGroupInfoUpdate(group);
}

void VpnClientCommon::OnVersionClosure(VersionClosureInfo& info)
{
    if (IVpnEventListener* l = GetEventListener()) l->OnVersionClosure(info);
}

// ---- network status ---------------------------------------------------------------------------

void VpnClientCommon::OnVpnStatusChanged(bool connected)
{
    // The start time is copied inside the lock and logged outside it, so the mutex is not held
    // while logging.
    int64_t start = 0;
    {
        std::lock_guard<std::mutex> l(m_networkInfoMutex);
        // Start time and state change under the same lock, so GetNetworkInfo() cannot return a
        // connected state with the start time of an earlier connection. A disconnect sets the time
        // back to 0.
        m_networkInfo.start_time = connected ? ClockUnixSeconds() : 0;
        m_networkInfo.connected = connected;
        start = m_networkInfo.start_time;
    }
    LOG_INFO("[VpnClientCommon] vpn status update start_tm:%d , connected:%s", static_cast<int>(start),
             connected ? "true" : "false");
}

void VpnClientCommon::OnVpnNetworkSuccess(uint32_t ip, uint16_t port)
{
    // The API count is closed before the callback is timed. Begin and End enclose the base's
    // handling, so what runs inside that call is counted as NetworkCallback time.
    Measurement().StopApiCount();
    Measurement().Begin(VpnDataCollectLoginMgr::NetworkCallback);
    VpnClientBase::OnVpnNetworkSuccess(ip, port);
    Measurement().End(VpnDataCollectLoginMgr::NetworkCallback);
}

// Returns a copy made under the lock; it does not follow later status changes.
VpnNetworkInfo VpnClientCommon::GetNetworkInfo()
{
    std::lock_guard<std::mutex> l(m_networkInfoMutex);
    return m_networkInfo;
}

// ---- reports of the network core ----------------------------------------------------------------

void VpnClientCommon::OnUpdateBypassInfo(const std::vector<BYPASS_ROUTE>& routes)
{
    if (IVpnEventListener* l = GetEventListener()) l->OnVPNBypassChange(routes);
}

void VpnClientCommon::OnUpdateGroupName(const std::string& name)
{
    // A rename reported by the network core takes the path of a pushed one, with the own-channel
    // origin. Both therefore update the group name and the listener in the same place, on the main
    // reactor.
    OnMySubscriberNetworkNameChanged(EPushOrigin::kOwnChannel, name);
}

void VpnClientCommon::OnUpdateMemberAttribute(const std::string& hex)
{
    if (INetworkListener* l = GetNetworkListener()) l->OnUpdateMemberAttribute(hex);
}

void VpnClientCommon::OnPromptMessage(uint16_t type, const std::string& title, const std::string& message,
                                      int content_type, int position)
{
    // The message is added to the server init infos before the listener hears of it, so it is kept
    // even when no listener is set. The notice has a fixed type of 1 and no title; the type and
    // title passed in go only to the listener.
    ServerInitInfo notice;
    notice.type = 1;
    notice.content = message;
    notice.content_type = content_type;
    notice.position = position;
    AddServerInitInfo(notice);
    if (INetworkListener* l = GetNetworkListener()) l->OnPromptMessage(type, title, message, content_type, position);
}

// ---- accessors -----------------------------------------------------------------------------------

void VpnClientCommon::GetBypassRoutes(std::vector<BYPASS_ROUTE>& routes) { routes = NetworkCore().GetBypassRoutes(); }

void VpnClientCommon::GetNetGroups(std::vector<VpnNetGroup>& groups) { NetworkCore().GetNetGroups(groups); }

void VpnClientCommon::GetMbrs(std::vector<VPNGroupMember>& members) { NetworkCore().GetMbrs(members); }

void VpnClientCommon::GetMbrs(std::vector<MyVPNGrpMbr>& members) { NetworkCore().GetMbrs(members); }

bool VpnClientCommon::GetMbrsFinished() { return NetworkCore().GetMbrsFinished(); }

void VpnClientCommon::ClearTrafficData() { NetworkCore().ClearTrafficData(); }

void VpnClientCommon::GetTotalTraffic(uint64_t& received, uint64_t& sent)
{
    NetworkCore().GetTotalTraffic(received, sent);
}

std::string VpnClientCommon::GetZeroTrustStrategy() { return NetworkCore().GetZeroTrustStrategy(); }

std::string VpnClientCommon::GetNetResource() { return NetworkCore().GetNetResource(); }

std::string VpnClientCommon::GetMachineCode() const { return m_vpnLoginManager.GetMachineCode(); }

void VpnClientCommon::SyncSessionMobile(const std::string& mobile)
{
    // Changes only the session field and tells no listener, unlike BindMobileImpl. The outer
    // lambda copies the string, as it may run after the caller's one is gone.
    OnMain([this, mobile] { NetworkCore().UpdateSession([&](VpnClientSession& s) { s.mobile = mobile; }); });
}

void VpnClientCommon::SyncSessionWechat(bool bound, const std::string& nick)
{
    // Flag and nickname are set in one UpdateSession call, so they stay a matching pair.
    OnMain([this, bound, nick] {
        NetworkCore().UpdateSession([&](VpnClientSession& s) {
            s.haswechat = bound;
            s.wechatnick = nick;
        });
    });
}

// Saves the counters under the current vpnid, and does nothing without one, as there would be no
// key to store them by.
void VpnClientCommon::SaveMemeberTraffic()
{
    const std::string vpnid = GetSession().vpnid;
    if (vpnid.empty()) return;
    int64_t received = 0, sent = 0;
    NetworkCore().GetTrafficData(received, sent);
    // Two zero counters are not saved, so a session without traffic does not replace earlier
    // stored numbers with zeros. One nonzero counter is enough: 0 received and 10 sent is saved.
    if (received == 0 && sent == 0) return;
    if (!Configure::instance().SetTrafficData(vpnid, static_cast<uint64_t>(received), static_cast<uint64_t>(sent)))
        LOG_ERROR("[VpnClientCommon] save member traffic fail");
}

// Returns -1, before any request is made and with memo and need unchanged, when there is no token
// or no API address. Otherwise the result is that of the request, which runs on the caller's
// thread.
int VpnClientCommon::GetNeedAppPush(std::string& memo, bool& need)
{
    std::string token;
    if (!m_vpnTokenManager.GetToken(token) || token.empty()) return -1;
    const std::string base = GetApiAddress(true, CDomainPathMgr::API_MAIN);
    if (base.empty()) return -1;
    CRefObj<CHttpSupportMobilePushLogin> request(new CHttpSupportMobilePushLogin(token));
    request->SetURL(base);
    return request->ParseHttpResponse(memo, need);
}

void VpnClientCommon::ConAndPushMqtt()
{
    Run();
    // Uses its own slot, separate from m_loginTask, so a pending push task and a pending login can
    // be cancelled independently.
    PostTaskIn(m_pushTask, ITaskBind(&VpnClientCommon::_ConAndGetMqttInfo, this), 0);
}

void VpnClientCommon::GetMqttInfo(VpnMqttInfo& info) { (void)info; }

void VpnClientCommon::GetPushMessageList(std::vector<VPNPushMsg>& messages) { (void)messages; }

bool VpnClientCommon::GetAnonMqttInfo(VpnMqttInfo& info) { return (void)info, false; }

bool VpnClientCommon::DoPushMessage(std::vector<int>& ids, int type) { return (void)ids, (void)type, true; }

bool VpnClientCommon::GetSubscribeMessage(std::string& message) { return (void)message, true; }

// ---- pushed account messages ------------------------------------------------------------------
//
// The origin is checked on the caller's thread; whatever the message
// changes is done on the main reactor, in the order the messages came.

void VpnClientCommon::PushEvent(EPushOrigin origin, std::function<void(IVpnEventListener&)> fire)
{
    // For messages that only inform the application and change nothing in the session. The
    // listener is looked up when the task runs, not when the message arrives, so one that was set
    // or removed in between is respected.
    if (!AcceptPush(origin)) return;
    OnMain([this, fire = std::move(fire)] {
        if (IVpnEventListener* l = GetEventListener()) fire(*l);
    });
}

void VpnClientCommon::OnMySubscriberShowPopupInfo(EPushOrigin origin, const VpnPopupInfo& popup)
{
    PushEvent(origin, [popup](IVpnEventListener& l) { l.OnShowPopupInfo(popup); });
}

void VpnClientCommon::ForceReloginOrAsk()
{
    // With the application listening, the relogin is left to it.
    if (IVpnEventListener* l = GetEventListener())
        l->OnForceRelogin();
    else
        ForceRelogin(false);
}

void VpnClientCommon::OnMySubscriberRelogin(EPushOrigin origin)
{
    if (!AcceptPush(origin)) return;
    // Posted rather than called here, so that a relogin does not start in the middle of other work
    // on the main reactor.
    OnMain([this] { ForceReloginOrAsk(); });
}

void VpnClientCommon::OnMySubscriberBypassChange(EPushOrigin origin)
{
    if (!AcceptPush(origin)) return;
    OnMain([this] { BypassChangeImpl(); });
}

void VpnClientCommon::BypassChangeImpl()
{
    std::string token;
    // The return value is not used; the test below goes by whether the token is empty.
    m_vpnTokenManager.GetToken(token);
    const std::string base = GetApiAddress(true, CDomainPathMgr::API_MAIN);
    // The load answers later, on this reactor; the application hears the
    // routes as they are once it did.
    auto report = [this] {
        // The routes are read when report runs, not when it is created, so after a load the
        // application gets the new ones.
        if (IVpnEventListener* l = GetEventListener()) l->OnVPNBypassChange(NetworkCore().GetBypassRoutes());
    };
    // Without a token or an address no load can be requested. The application still gets its
    // answer at once, with the routes held now.
    if (token.empty() || base.empty()) {
        report();
        return;
    }
    NetworkCore().ReLoadBypassRoutes(token, base, report);
}

// Common end of the mobile, WeChat and MAC changes that invalidate the current login. Callers
// return right after it and do not update session fields or send the matching bind or unbind
// event.
void VpnClientCommon::LogoutForAccountChange(uint32_t reason)
{
    // The next disconnect tells the application why; the posted logout
    // forgets the login, and the stored sets go at once.
    NetworkCore().SetDisconnectReason(reason);
    ClearStoredTokens();
    Logout(true);
}

void VpnClientCommon::OnMySubscriberUnbindMobile(EPushOrigin origin)
{
    if (!AcceptPush(origin)) return;
    OnMain([this] { UnbindMobileImpl(); });
}

// The last login method decides. If the session was opened by mobile, the login it rests on is
// gone and a logout follows. For another method only the session's mobile is emptied and the
// listener is told.
void VpnClientCommon::UnbindMobileImpl()
{
    const uint32_t method = Configure::instance().GetLastLoginMethod();
    if (method == Configure::LOGIN_METHOD_MOBILE) {
        LOG_INFO("[VpnClientCommon] unbind mobile, logout ..");
        LogoutForAccountChange(kReasonMobileChanged);
        return;
    }
    LOG_INFO("[VpnClientCommon] unbind mobile, nLoginMethod=%d, no need to logout", static_cast<int>(method));
    NetworkCore().UpdateSession([](VpnClientSession& s) { s.mobile.clear(); });
    if (IVpnEventListener* l = GetEventListener()) l->OnVPNUnbindMobile();
}

void VpnClientCommon::OnMySubscriberRestartBroadband(EPushOrigin origin) { (void)AcceptPush(origin); }

void VpnClientCommon::OnMySubscriberBindMobile(EPushOrigin origin, const std::string& mobile)
{
    if (!AcceptPush(origin)) return;
    OnMain([this, mobile] { BindMobileImpl(mobile); });
}

void VpnClientCommon::BindMobileImpl(const std::string& mobile)
{
    // Separates a first binding from a change. After a mobile login, an empty session mobile means
    // the number is simply recorded; if one is already there, the login belongs to the old number
    // and the session ends.
    const bool had = !GetSession().mobile.empty();
    if (had && Configure::instance().GetLastLoginMethod() == Configure::LOGIN_METHOD_MOBILE) {
        LOG_INFO("[VpnClientCommon] change bind mobile, logout ..");
        LogoutForAccountChange(kReasonMobileChanged);
        return;
    }
    NetworkCore().UpdateSession([&](VpnClientSession& s) { s.mobile = mobile; });
    if (IVpnEventListener* l = GetEventListener()) l->OnVPNBindMobile(mobile);
}

void VpnClientCommon::OnMySubscriberMemoChanged(EPushOrigin origin, const std::string& memo)
{
    if (!AcceptPush(origin)) return;
    OnMain([this, memo] {
        // The session is updated before the listener is called, so an application that reads the
        // session inside the callback finds the new memo.
        NetworkCore().UpdateSession([&](VpnClientSession& s) { s.memo = memo; });
        if (IVpnEventListener* l = GetEventListener()) l->OnVPNMemoChanged(memo);
    });
}

void VpnClientCommon::OnMySubscriberReset(EPushOrigin origin) { PushEvent(origin, [](IVpnEventListener& l) { l.OnVPNReset(); }); }

void VpnClientCommon::OnMySubscriberDestroyAccount(EPushOrigin origin)
{
    PushEvent(origin, [](IVpnEventListener& l) { l.OnZovoDestoryAccount(); });
}

// Ends no session by itself: the client token set stays stored, and what happens next is up to the
// listener.
void VpnClientCommon::OnMySubscriberPwdChanged(EPushOrigin origin)
{
    if (!AcceptPush(origin)) return;
    OnMain([this] {
        // The whole maker-account set goes: its refresh token would log in again.
        if (!Configure::instance().GetZovoToken().empty() && !Configure::instance().SetZovoTokenInfo(VpnTokenInfo()))
            LOG_ERROR("[VpnClientCommon] clear stored zovo token fail");
        if (IVpnEventListener* l = GetEventListener()) l->OnVPNPwdChanged();
    });
}

void VpnClientCommon::OnMySubscriberNetworkNameChanged(EPushOrigin origin, const std::string& name)
{
    if (!AcceptPush(origin)) return;
    OnMain([this, name] {
        // The network core takes the new name first, then the listener hears of it.
        NetworkCore().ChangeGroupName(name);
        if (IVpnEventListener* l = GetEventListener()) l->OnVPNNetworkNameChanged(name);
    });
}

void VpnClientCommon::OnMySubscriberLogout(EPushOrigin origin, bool relogin, const std::string& message)
{
    if (!AcceptPush(origin)) return;
    OnMain([this, relogin, message] { LogoutPushImpl(relogin, message); });
}

// Tells the application first and then cleans up what is stored. It does not disconnect here; that
// is separate from this message's handling.
void VpnClientCommon::LogoutPushImpl(bool relogin, const std::string& message)
{
    LOG_INFO("[VpnClientCommon] OnMySubscriberLogout, bReLogin=%d, strMsg=%s", relogin ? 1 : 0, message.c_str());
    if (IVpnEventListener* l = GetEventListener()) l->OnVPNLogout(relogin, message);
    // The stored tokens stay when a relogin is to follow, since that login may need them.
    if (relogin) return;
    // With push login supported the stored tokens are kept, even though no relogin was asked for.
    if (!Configure::instance().IsSupportPushLogin()) {
        LOG_INFO("[VpnClientCommon] no need relogin, clean token");
        ClearStoredTokens();
    }
    // Comes after the clearing, so the JSON sent to the application already shows the state
    // without the tokens.
    OnNotifyConfigChanged();
}

// Binding WeChat does not look at the login method and never causes a logout here, unlike the
// unbinding that follows.
void VpnClientCommon::OnMySubscriberBindWechat(EPushOrigin origin, const std::string& nickname)
{
    if (!AcceptPush(origin)) return;
    OnMain([this, nickname] {
        NetworkCore().UpdateSession([&](VpnClientSession& s) {
            s.haswechat = true;
            s.wechatnick = nickname;
        });
        if (IVpnEventListener* l = GetEventListener()) l->OnVPNBindWechat(nickname);
    });
}

void VpnClientCommon::OnMySubscriberUnbindWechat(EPushOrigin origin)
{
    if (!AcceptPush(origin)) return;
    OnMain([this] { UnbindWechatImpl(); });
}

// Same rule as UnbindMobileImpl: only a session opened through WeChat ends. Otherwise the flag and
// the nickname are cleared together, so no name remains for an account that is no longer bound.
void VpnClientCommon::UnbindWechatImpl()
{
    const uint32_t method = Configure::instance().GetLastLoginMethod();
    if (method == Configure::LOGIN_METHOD_WECHAT) {
        LOG_INFO("[VpnClientCommon] unbind wechat, logout ..");
        LogoutForAccountChange(kReasonWechatUnbound);
        return;
    }
    LOG_INFO("[VpnClientCommon] unbind wechat, nLoginMethod=%d, no need to logout", static_cast<int>(method));
    NetworkCore().UpdateSession([](VpnClientSession& s) {
        s.haswechat = false;
        s.wechatnick.clear();
    });
    if (IVpnEventListener* l = GetEventListener()) l->OnVPNUnbindWechat();
}

void VpnClientCommon::OnMySubscriberBindMac(EPushOrigin origin, const std::string& macs)
{
    if (!AcceptPush(origin)) return;
    OnMain([this, macs] { BindMacImpl(macs); });
}

// Looks for this device's address as text in the pushed list and logs out if it is missing. Both
// sides are put in lower case first, so "AB:CD" matches "ab:cd"; separators are compared as they
// are, so "ab-cd" would not match.
void VpnClientCommon::BindMacImpl(const std::string& macs)
{
    std::string own;
    GetMacAddress(own);
    own = Lower(own);
    const std::string list = Lower(macs);
    LOG_INFO("[VpnClientCommon] OnMySubscriberBindMac, strMac=%s, strMacs=%s", own.c_str(), list.c_str());
    // The empty test is needed because find() reports an empty string as found at position 0 in
    // any list. An address that could not be read thus counts as not bound.
    if (!own.empty() && list.find(own) != std::string::npos) {
        LOG_INFO("[VpnClientCommon] OnMySubscriberBindMac, find mac, no need to logout");
        return;
    }
    LOG_INFO("[VpnClientCommon] OnMySubscriberBindMac, not find mac, need to logout");
    LogoutForAccountChange(kReasonMacNotBound);
}

void VpnClientCommon::OnMySubscriberChangeNotice(EPushOrigin origin) { PushEvent(origin, [](IVpnEventListener& l) { l.OnVPNChangedNotice(); }); }

void VpnClientCommon::OnMySubscriberChangeResource(EPushOrigin origin)
{
    PushEvent(origin, [](IVpnEventListener& l) { l.OnVPNChangedResource(); });
}

void VpnClientCommon::OnMySubscriberChangeLoginDevice(EPushOrigin origin, const std::string& op, int device_id)
{
    PushEvent(origin, [op, device_id](IVpnEventListener& l) { l.OnVPNChangedLoginDevice(op, device_id); });
}

void VpnClientCommon::OnMySubscriberMemberLogin(EPushOrigin origin, int platform, const std::string& device)
{
    PushEvent(origin, [platform, device](IVpnEventListener& l) { l.OnMemberLoginEvent(platform, device); });
}

void VpnClientCommon::OnMySubscriberOptStatus(EPushOrigin origin, int status)
{
    if (!AcceptPush(origin)) return;
    OnMain([this, status] {
        NetworkCore().UpdateSession([&](VpnClientSession& s) { s.token_status = status; });
        if (IVpnEventListener* l = GetEventListener()) l->OnOptStatus(status);
    });
}

void VpnClientCommon::OnMySubscriberCustomizedQuite(EPushOrigin origin) { PushEvent(origin, [](IVpnEventListener& l) { l.OnCustomizedQuite(); }); }

void VpnClientCommon::OnMySubscriberMqttLogin(EPushOrigin origin, const std::string& action, const std::string& code,
                                              const std::string& client_id, const std::string& device_name)
{
    if (!AcceptPush(origin)) return;
    OnMain([this, action, code, client_id, device_name] {
        if (IVpnEventListener* l = GetEventListener()) l->OnVpnMqttMessage(action, code, client_id, device_name);
        // The code logs the device in: never in the log.
        LOG_INFO("[VpnClientCommon]  mqttAction=%s mqttCode=***, mqttClientID=%s, mqttDeviceName=%s", action.c_str(),
                 client_id.c_str(), device_name.c_str());
    });
}

void VpnClientCommon::OnMySubscriberDnsUpdate(EPushOrigin origin) { (void)AcceptPush(origin); }

void VpnClientCommon::OnMySubscriberAuthSourceLogin(EPushOrigin origin, const std::string& code)
{
    if (!AcceptPush(origin)) return;
    // No OnMain around this: LoginByAuthSource posts its own work. The posted login begins with
    // Stop(true), so the current session ends before the new one is built.
    LoginByAuthSource(code);
}

void VpnClientCommon::OnMySubscriberAuthSourceReseult(EPushOrigin origin, bool success, const std::string& text)
{
    PushEvent(origin, [success, text](IVpnEventListener& l) { l.OnAuthSourceResult(success, text); });
}

void VpnClientCommon::OnMySubscriberSetBroadcast(EPushOrigin origin, int value)
{
    if (!AcceptPush(origin)) return;
    OnMain([this, value] { SetBroadcastImpl(value); });
}

// Only the value 1 turns broadcasts on.
void VpnClientCommon::SetBroadcastImpl(int value)
{
    // A tun-mode interface has no Ethernet layer to carry broadcasts: the
    // setting needs a new session, so it is not taken here.
    if (value == 1 && NetworkCore().IsTunDriverRunning()) {
        ForceReloginOrAsk();
        return;
    }
    // Reached for 1 without a running tun driver and for other values with or without one. Turning
    // broadcasts off, with 0 or a value such as 2, needs no new session.
    NetworkCore().SetBroadcast(value == 1);
}

void VpnClientCommon::OnMySubscriberDisconnectWifi(EPushOrigin origin) { PushEvent(origin, [](IVpnEventListener& l) { l.OnVPNDisconnectWifi(); }); }

void VpnClientCommon::OnMySubscriberRenewWifiInfo(EPushOrigin origin) { PushEvent(origin, [](IVpnEventListener& l) { l.OnVPNRenewWifiInfo(); }); }

void VpnClientCommon::OnMySubscriberRefreshZovoDirve(EPushOrigin origin, int status, const std::string& error)
{
    PushEvent(origin, [status, error](IVpnEventListener& l) { l.OnVPNRefreshZovoDirve(status, error); });
}

void VpnClientCommon::OnMySubscriberOpsChanged(EPushOrigin origin, const std::optional<std::string>& network_id,
                                               const std::string& sn, const std::string& name, bool online)
{
    if (!AcceptPush(origin)) return;
    OnMain([this, network_id, sn, name, online] {
        // A missing or empty network id means the message is not tied to a network and goes
        // through. Otherwise it must equal the session's vpnid: an id of "a" is dropped in a
        // session of "b". The test is made on the main reactor, so it uses the session as it is
        // when the message is handled.
        if (network_id && !network_id->empty() && *network_id != GetSession().vpnid) return;
        if (IVpnEventListener* l = GetEventListener()) l->OnVPNOpsChanged(sn, name, online);
    });
}

void VpnClientCommon::OnMySubscriberNetworkExport(EPushOrigin origin, const std::string& a, const std::string& b,
                                                  bool flag)
{
    (void)a, (void)b, (void)flag;
    (void)AcceptPush(origin);
}

void VpnClientCommon::OnMySubscriberMessage(EPushOrigin origin, const std::string& message)
{
    if (!AcceptPush(origin)) return;
    // A web request that changes nothing of the session: on the upload
    // reactor, so the main reactor is not held for it.
    Run();
    UploadReactor().SetTimer(MakeTask([this, message] {
                                 const std::string base = GetApiAddress(true, CDomainPathMgr::API_SDWAN);
                                 std::string token;
                                 // The token is fetched when the task runs, so a refresh since the
                                 // message arrived is taken into account. Without a token the
                                 // message ends here: no request is sent and the listener is not
                                 // told.
                                 if (!GetToken(token, false) || token.empty()) {
                                     LOG_ERROR("[VpnClientCommon] OnMySubscriberMessage gettoken err");
                                     return;
                                 }
                                 CRefObj<CHttpClientPushMessage> request(new CHttpClientPushMessage(token, message));
                                 request->SetURL(base);
                                 // The result is not looked at: the listener gets the message
                                 // whatever the server answered, but only after the request is
                                 // over.
                                 request->ParseHttpResponse();
                                 if (INetworkListener* l = GetNetworkListener())
                                     l->OnPromptMessage(0, std::string(), message, 0, 2);
                             }),
                             0, true);
}

// Carries out nothing with its arguments; the origin check is made for its log line when the
// sender is refused. The two handlers after it work the same way.
void VpnClientCommon::OnMySubscriberCopilotGetCmd(EPushOrigin origin, const std::string& a, const std::string& b,
                                                  const std::string& c)
{
    (void)a, (void)b, (void)c;
    (void)AcceptPush(origin);
}

void VpnClientCommon::OnMySubscriberCopilotGetVpnDebug(EPushOrigin origin, const std::string& a, const std::string& b)
{
    (void)a, (void)b;
    (void)AcceptPush(origin);
}

void VpnClientCommon::OnMySubscriberCopilotIperf(EPushOrigin origin, const IperfTaskParams& params)
{
    (void)params;
    (void)AcceptPush(origin);
}
