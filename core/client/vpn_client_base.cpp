/*
 * Drives login, logout and relogin of a VPN client as tasks on a main reactor, with the uploaders
 * started and stopped on a second one. The entry points start the reactors if needed and put a
 * task into a slot that holds one task per kind. A login settles the region, obtains a token,
 * loads and checks the session, announces success and then runs the network core, whose events
 * come back here and go on to the application's listeners. Failed logins and lost connections each
 * choose between a scheduled relogin and a stop. Listeners have to be set before the main reactor
 * runs.
 */
#include "core/client/vpn_client_base.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "base/clock.h"
#include "base/logger/flogger.h"
#include "core/client/vpn_client_settings.h"
#include "core/other/config.h"
#include "core/other/global.h"
#include "core/services/inert_services.h"
#include "netlibs/http_call/http_object.h"
#include "vpn/DomainPath/RegionDomainMgr.h"
#include "vpn/VpnDataCollect.h"
#include "vpn/package_info.h"
#include "vpn/vpn_http_other.h"
#include "vpn/vpn_http_session.h"
#include "vpn/vpn_public_func.h"

namespace {

// The figures of a login are spread over many callbacks, which all reach the same collector
// through this accessor.
VpnDataCollectLoginMgr& Measurement() { return *VpnDataCollectLoginMgr::Instance(); }

// Wraps the new request in a counted handle at once, so the early returns of the callers need no
// cleanup of their own.
template <class T, class... A>
CRefObj<T> MakeRequest(A&&... a)
{
    return CRefObj<T>(new T(std::forward<A>(a)...));
}

}  // namespace

// ---- construction ------------------------------------------------------------------

VpnClientBase::VpnClientBase(const std::string& version, const VpnServices& services,
                             VpnNetworkBase::DriverFactory driver_factory)
    : m_services(WithInertDefaults(services)), m_strVersion(version)
{
    // Published in the m_life record before the parts below exist; the destructor sets it back to
    // null under the record's mutex.
    m_life->client = this;
    // The network core and the services receive this while the client is still under construction,
    // so a virtual call made from their constructors would not reach an override in a derived
    // class.
    m_pNetwork = std::make_unique<VpnNetworkBase>(m_reactor, this, this, m_services, std::move(driver_factory));
    // These three factories are called without a test, so m_services needs a callable for each; it
    // went through WithInertDefaults first. Telemetry may be absent and is tested.
    m_pDireriz = m_services.direriz(this);
    m_pTrafficUpload = m_services.traffic_upload(m_uploadReactor, this);
    m_pP2PInfoUpload = m_services.p2p_info_upload(m_uploadReactor, this);
    if (m_services.telemetry) Measurement().SetTelemetry(m_services.telemetry);
    initDomainMgr();
    initComponentMgr();
    // Has to follow initComponentMgr, because it asks the component manager whether LocalAuthMod
    // is registered.
    initAuthLocalService();
}

// Tears down in dependency order: first the back pointer is cleared, then the reactors stop so
// that no task of theirs uses the client, and only then do the network core and the local auth
// service go.
VpnClientBase::~VpnClientBase()
{
    {
        std::lock_guard<std::mutex> l(m_life->mutex);
        m_life->client = nullptr;
    }
    Cleanup();
    JoinManualProbe();
    // unique_ptr::reset empties the pointer before it destroys the core. Calls coming back from
    // that destruction therefore find m_pNetwork null, while the uploaders, being members, still
    // exist.
    m_pNetwork.reset();
    m_pAuthLocal.reset();
}

// Picks the source of the web addresses. App type 2 takes scheme and server from its own
// application record and uses that one server for the RUZ_API and SDWAN domains too; other types
// use the global settings.
void VpnClientBase::initDomainMgr()
{
    const PackageInfo::Record app = g_AppInfo.Get();
    if (app.app_type == 2) {
        m_pDomainMgr = std::make_unique<CDomainPathMgrPrivate>(app.https, app.api_server);
        m_pDomainMgr->SetCustomDomain(CRegionDomainMgr::DOMAIN_RUZ_API, app.api_server);
        m_pDomainMgr->SetCustomDomain(CRegionDomainMgr::DOMAIN_SDWAN, app.api_server);
    } else {
        m_pDomainMgr = std::make_unique<CDomainPathMgr>(g_bUseHttps.load(), GetGlobalString(g_strAPIAddr));
    }
    // Applied after the branch, so custom domains reach both kinds of manager.
    for (const auto& [name, domain] : g_mapCustomDomain) m_pDomainMgr->SetCustomDomain(name, domain);
}

// Components serve as switches: they are registered with a null pointer and later code asks
// HasComponent. App type 0 gets seven of them, other types four. CheckClosureMod and
// CheckConflictMod are not among them, so those login steps run only if something else registers
// them.
void VpnClientBase::initComponentMgr()
{
    m_pComponentMgr = std::make_unique<CVpnComponentMgr>();
    const bool standard = g_AppInfo.GetAppType() == 0;
    if (standard) {
        m_pComponentMgr->RegisterComponent(CVpnComponentMgr::LocalAuthMod, nullptr);
        m_pComponentMgr->RegisterComponent(CVpnComponentMgr::AccountExpiryCheckMod, nullptr);
    }
    m_pComponentMgr->RegisterComponent(CVpnComponentMgr::FetchGroupMod, nullptr);
    m_pComponentMgr->RegisterComponent(CVpnComponentMgr::DnsMod, nullptr);
    m_pComponentMgr->RegisterComponent(CVpnComponentMgr::TrafficUploadMod, nullptr);
    m_pComponentMgr->RegisterComponent(CVpnComponentMgr::P2PInfoUploadMod, nullptr);
    if (standard) m_pComponentMgr->RegisterComponent(CVpnComponentMgr::FetchWechatNickMod, nullptr);
}

// Leaves m_pAuthLocal set only if the service reports that it is running. Later code can therefore
// take a null pointer to mean not wanted, not available or not started, and needs no state check
// of its own.
void VpnClientBase::initAuthLocalService()
{
    if (!m_pComponentMgr->HasComponent(CVpnComponentMgr::LocalAuthMod)) return;
    m_pAuthLocal = m_services.auth_local_service();
    if (m_pAuthLocal) m_pAuthLocal->SetAuthRequestCallback([this] { OnAuthGetUserInfoReq(); });
    if (!m_pAuthLocal || m_pAuthLocal->GetState() != IAuthLocalWebServerService::kStateRunning) {
        LOG_ERROR("[VpnClientBase] AuthLocalWebServerService Init failed");
        // The callback captures this, so it is taken off before the handle is let go.
        if (m_pAuthLocal) m_pAuthLocal->SetAuthRequestCallback(nullptr);
        m_pAuthLocal.reset();
    }
}

void VpnClientBase::OnAuthGetUserInfoReq()
{
    LOG_INFO("[VpnClientBase] OnAuthGetUserInfoReq");
    // Without a listener nobody could confirm the request, so neither its time is recorded nor a
    // reactor started.
    if (!GetNetworkListener()) return;
    // The service may ask before any login started the reactors.
    Run();
    // The lower bound of 1 keeps a recorded request from being stored as zero or a negative
    // number: a clock reading of 0 is stored as 1.
    m_nAuthRequestTime.store(std::max<int64_t>(ClockUnixSeconds(), 1), std::memory_order_release);
    // The confirmation prompt goes to the application from the main reactor.
    PostTask(Slot::Confirm, MakeTask([this] {
                 // The listener is looked up when the task runs, not when it is posted. A second
                 // request arriving before that replaces the pending prompt in the Confirm slot,
                 // so the two lead to one prompt.
                 if (INetworkListener* l = GetNetworkListener()) l->OnAuthLocalServerNeedConfirm();
             }),
             0);
}

// ---- token listener defaults ---------------------------------------------------------

void VpnClientBase::OnTokenUpdate(const VpnTokenInfo& info, bool refreshed) { (void)info, (void)refreshed; }

void VpnClientBase::OnZovoTokenUpdate(const VpnTokenInfo& info, bool refreshed) { (void)info, (void)refreshed; }

void VpnClientBase::SetVpnCloseLast(bool closed) { (void)closed; }

std::string VpnClientBase::GetVersion() { return m_strVersion; }

// ---- listeners -------------------------------------------------------------------

bool VpnClientBase::SetLoginListener(IVpnLoginListener* listener)
{
    // Refused while the main reactor runs, because its tasks use the listener; the old one then
    // stays in place. Login, Logout and the other entry points start that reactor, so a call after
    // them returns false.
    if (m_reactor.IsRunning()) return false;
    m_pLoginListener.store(listener, std::memory_order_release);
    return true;
}

bool VpnClientBase::SetEventListener(IVpnEventListener* listener)
{
    if (m_reactor.IsRunning()) return false;
    m_pEventListener.store(listener, std::memory_order_release);
    return true;
}

bool VpnClientBase::SetNetworkListener(INetworkListener* listener)
{
    if (m_reactor.IsRunning()) return false;
    // Once this listener is stored, a request from the local auth service can start the reactors
    // through OnAuthGetUserInfoReq, and from then on the three setters refuse. Setting this one
    // last avoids that.
    m_pNetworkListener.store(listener, std::memory_order_release);
    return true;
}

// ---- reactors and task slots ---------------------------------------------------------

bool VpnClientBase::Run()
{
    // Each reactor is started only if it is not running, which lets every entry point call Run
    // without knowing whether an earlier one did.
    if (!m_reactor.IsRunning()) {
        m_reactor.SetName("main_reactor");
        if (!m_reactor.Run(1)) {
            LOG_ERROR("[VpnClientBase] reactor run failed");
            return false;
        }
        LOG_INFO("[VpnClientBase] reactor run success");
    }
    // Tested apart from the main reactor: after a failed start here the main one keeps running,
    // and the next call tries only this one again.
    if (!m_uploadReactor.IsRunning()) {
        m_uploadReactor.SetName("upload_reactor");
        if (!m_uploadReactor.Run(1)) {
            LOG_ERROR("[VpnClientBase] upload reactor run failed");
            return false;
        }
    }
    return true;
}

// Main reactor first, since its tasks post work to the upload reactor, for example through Stop
// and StopUploaders.
void VpnClientBase::Cleanup()
{
    m_reactor.Stop();
    m_uploadReactor.Stop();
    JoinManualProbe();
}

// Returns a reference into the client, so callers hold m_taskMutex both for the lookup and for as
// long as they use the result.
CRefObj<ITask>& VpnClientBase::SlotRef(Slot slot)
{
    switch (slot) {
        case Slot::Login: return m_loginTask;
        case Slot::Logout: return m_logoutTask;
        case Slot::Relogin: return m_reloginTask;
        case Slot::ForceRelogin: return m_forceReloginTask;
        case Slot::ForceLogout: return m_forceLogoutTask;
        case Slot::Expiry: return m_expireTask;
        case Slot::Network: return m_networkTask;
        // Leaves the switch for the return below, which gives the function a value on every path.
        case Slot::Confirm: break;
    }
    return m_confirmTask;
}

// Takes over the task and replaces what the slot held, so repeated posts to one slot do not pile
// up. The cancel comes before the assignment because the slot's reference is what surely keeps the
// old task alive for that call.
void VpnClientBase::PostTask(Slot slot, ITask* task, uint64_t ms)
{
    CRefObj<ITask> next(task);
    std::lock_guard<std::mutex> l(m_taskMutex);
    CRefObj<ITask>& ref = SlotRef(slot);
    if (ref) m_reactor.CancelTimer(ref.get());
    ref = next;
    // A reactor that does not run takes nothing; the slot still holds the
    // task, so the next post replaces it as usual.
    m_reactor.SetTimer(next.get(), ms, true);
}

// Returns whether the slot held a task, not whether it was still waiting: a task that has run
// stays in its slot until it is replaced or killed. A login that fails and stops itself thus still
// finds its own task here.
bool VpnClientBase::KillTask(Slot slot)
{
    // Declared outside the locked block so that the last reference, and with it the task's
    // captured data, is released after the mutex is free.
    CRefObj<ITask> old;
    {
        std::lock_guard<std::mutex> l(m_taskMutex);
        CRefObj<ITask>& ref = SlotRef(slot);
        if (!ref) return false;
        m_reactor.CancelTimer(ref.get());
        old = ref;
        ref = nullptr;
    }
    return true;
}

// The same exchange as PostTask for a slot that has no entry in the Slot enumeration. It uses the
// same mutex, so such a slot must not be touched without it.
void VpnClientBase::PostTaskIn(CRefObj<ITask>& slot, ITask* task, uint64_t ms)
{
    CRefObj<ITask> next(task);
    // Locals are destroyed in reverse order, so old, declared before the lock, lets go of the
    // replaced task after the mutex is released.
    CRefObj<ITask> old;
    std::lock_guard<std::mutex> l(m_taskMutex);
    if (slot) m_reactor.CancelTimer(slot.get());
    old = slot;
    slot = next;
    m_reactor.SetTimer(next.get(), ms, true);
}

// Counterpart of PostTaskIn; an empty slot gives false and the reactor is not asked.
bool VpnClientBase::KillTaskIn(CRefObj<ITask>& slot)
{
    CRefObj<ITask> old;
    {
        std::lock_guard<std::mutex> l(m_taskMutex);
        if (!slot) return false;
        m_reactor.CancelTimer(slot.get());
        old = slot;
        slot = nullptr;
    }
    return true;
}

// ---- entry points ----------------------------------------------------------------

void VpnClientBase::Login()
{
    // Run comes before the post, because a reactor that is not running accepts no timer and the
    // task would just sit in its slot.
    Run();
    LOG_INFO("[VpnClientBase] start login task ");
    // Due at once, but still queued: the caller returns before the login has an outcome, which it
    // learns through the login listener.
    PostTask(Slot::Login, ITaskBind(&VpnClientBase::LoginImpl, this), 0);
}

// resetToken travels through LogoutImpl to Stop, where it decides whether the user type and the
// direriz service are given up as well.
void VpnClientBase::Logout(bool resetToken)
{
    Run();
    LOG_INFO("[VpnClientBase] Logout is called in Logout fun, bResetToken=%d", resetToken ? 1 : 0);
    PostTask(Slot::Logout, ITaskBind(&VpnClientBase::LogoutImpl, this, resetToken, false), 0);
}

// Differs from Logout by its slot: _ClearAllTask empties the Logout slot but not this one, so a
// stop or relogin in between does not remove a forced logout. The force flag itself only shows in
// the log.
void VpnClientBase::ForceLogout(bool resetToken)
{
    LOG_INFO("[VpnClientBase] attempt to ForceLogout, bResetToken=%d", resetToken ? 1 : 0);
    Run();
    PostTask(Slot::ForceLogout, ITaskBind(&VpnClientBase::LogoutImpl, this, resetToken, true), 0);
}

// Drops the pending work and schedules a logout followed by a login. Zero or negative seconds mean
// at once.
void VpnClientBase::Relogin(int seconds)
{
    LOG_INFO("[VpnClientBase] attempt to relogin after %d seconds", seconds);
    Run();
    // Must come before the post below, since it empties the Relogin slot too and would remove the
    // new task.
    _ClearAllTask();
    // Widened before multiplying: 3000000 seconds give 3000000000 ms, more than a 32-bit int
    // holds.
    const uint64_t ms = seconds > 0 ? static_cast<uint64_t>(seconds) * 1000 : 0;
    PostTask(Slot::Relogin, ITaskBind(&VpnClientBase::ReloginImpl, this, false), ms);
}

// The manual flag is set before the task is posted, so the login that follows already sees it;
// OnLoginError does not retry a manual login. Pending tasks are not cleared here but in the Stop
// that ReloginImpl goes through.
void VpnClientBase::ForceRelogin(bool manual)
{
    SetManualLogin(manual);
    LOG_INFO("[VpnClientBase] attempt to ForceRelogin, bManualLogin=%d", manual ? 1 : 0);
    Run();
    PostTask(Slot::ForceRelogin, ITaskBind(&VpnClientBase::ReloginImpl, this, true), 0);
}

// Starts the network without the login call: NetworkImpl refreshes the token and goes straight to
// the session.
void VpnClientBase::Network()
{
    Run();
    PostTask(Slot::Network, ITaskBind(&VpnClientBase::NetworkImpl, this), 0);
}

// ---- queries ---------------------------------------------------------------------

void VpnClientBase::SetLastError(int code, const std::string& text)
{
    // Code and text change under one lock, so GetLoginErroInfo cannot return the code of one
    // failure with the text of another.
    std::lock_guard<std::mutex> l(m_errorMutex);
    m_nLastError = code;
    m_strLastError = text;
}

void VpnClientBase::GetLoginErroInfo(int& code, std::string& text)
{
    std::lock_guard<std::mutex> l(m_errorMutex);
    code = m_nLastError;
    text = m_strLastError;
}

// Returns a copy made under the lock. The details share m_errorMutex with the last error but are
// set separately, so the two can belong to different moments.
VpnClientBase::LoginFailureDetails VpnClientBase::GetLoginFailureDetails()
{
    std::lock_guard<std::mutex> l(m_errorMutex);
    return m_failure;
}

void VpnClientBase::SetLoginFailureDetails(const LoginFailureDetails& details)
{
    std::lock_guard<std::mutex> l(m_errorMutex);
    m_failure = details;
}

// A copy, so the caller can walk the notices while new ones arrive. LoginImpl empties the list at
// the start of each login.
std::vector<ServerInitInfo> VpnClientBase::GetServiceInitInfo()
{
    std::lock_guard<std::mutex> l(m_noticeMutex);
    return m_notices;
}

void VpnClientBase::AddServerInitInfo(const ServerInitInfo& info)
{
    std::lock_guard<std::mutex> l(m_noticeMutex);
    m_notices.push_back(info);
}

VpnClientSession VpnClientBase::GetSession() { return m_pNetwork->GetSession(); }

VpnGroupItem VpnClientBase::GetGrouItemp() { return m_pNetwork->GetGroup(); }

// The configured region wins over the global one. The result can be empty, in which case
// GetApiAddress falls back further, to the region manager.
std::string VpnClientBase::GetCurrentRegion()
{
    std::string region = Configure::instance().GetRegion();
    if (region.empty()) region = GetGlobalString(g_strRegion);
    return region;
}

// Resolves the region at each call, so an address follows a region change without being stored
// anywhere. An empty result means there is no address for this region and type; it is logged here,
// and callers that depend on it test for it.
std::string VpnClientBase::GetApiAddress(bool withScheme, CDomainPathMgr::EApiType type)
{
    CRegionDomainMgr* regions = CRegionDomainMgr::Instance();
    std::string region = GetCurrentRegion();
    if (region.empty()) region = regions->GetCurrentRegion();
    const CRegionDomainMgr::RegionType region_type = regions->GetRegionType(region);
    std::string url = m_pDomainMgr->GetUrlPath(region_type, type, withScheme);
    if (url.empty())
        LOG_ERROR("[VpnClientBase] GetApiAddress error, regionType=%d, eType=%d", static_cast<int>(region_type),
                  static_cast<int>(type));
    return url;
}

// ---- the login task ----------------------------------------------------------------

void VpnClientBase::LoginImpl()
{
    // Runs as the task of the Login slot. The order is fixed by what each step needs: addresses
    // depend on the region, the session on the token, and the network on the session. A step that
    // returns an error code hands it to OnLoginError and ends the task.
    LOG_INFO("[VpnClientBase] LoginImpl is called");
    VpnClientSession session;
    std::string errText;
    // Error and notices of the previous attempt are cleared before the status changes, so whoever
    // sees kStatusLoggingIn does not read old ones.
    SetLastError(0, std::string());
    {
        std::lock_guard<std::mutex> l(m_noticeMutex);
        m_notices.clear();
    }
    SetStatus(kStatusLoggingIn);
    OnLoginBegin();

    std::string region;
    int code = RefreshRegion(region);
    if (code != 0) {
        LOG_ERROR("[VpnClientBase] refresh region fail, errNo=%d", code);
        // errText is still empty here, so _ConvertErrorCode passes on a code it does not know
        // unchanged.
        OnLoginError(code, errText);
        return;
    }
    // Before the component checks further down, because the region decides which components are
    // registered.
    RefreshComponent(region);
    if (m_pAuthLocal) m_pAuthLocal->SetAuthUri(GetApiAddress(true, CDomainPathMgr::API_USER) + "/oauth2/authorize");

    LOG_INFO("[VpnClientBase] begin to call login api");
    // The actual login is left to OnRealToken; this method only acts on its code and text.
    code = OnRealToken(errText);
    if (code != 0) {
        LOG_ERROR("[VpnClientBase] call login api fail");
        OnLoginError(code, errText);
        return;
    }
    LOG_INFO("[VpnClientBase] call login api ok");

    if (m_pComponentMgr->HasComponent(CVpnComponentMgr::CheckClosureMod)) {
        LOG_INFO("[VpnClientBase] begin to version closure");
        code = VersionClosure();
        if (code != 0) {
            LOG_ERROR("[VpnClientBase] Version Closure info now is offic ");
            OnLoginError(code, errText);
            return;
        }
        LOG_INFO("[VpnClientBase] Version Closure info now ok");
    }
    if (m_pComponentMgr->HasComponent(CVpnComponentMgr::CheckConflictMod)) {
        // A conflict ends the login without OnLoginError, so from here no failure is announced and
        // no retry scheduled. Without a conflict the component is removed, and later logins skip
        // the check until it is registered again.
        if (CheckConflict()) return;
        m_pComponentMgr->UnregisterComponent(CVpnComponentMgr::CheckConflictMod);
    }

    LOG_INFO("[VpnClientBase] begin to call start network impl in LoginImpl");
    // Announces success itself, through OnLoginSuccess, before the network is prepared. A failure
    // after that point still arrives below, so a listener can receive OnVPNLoginSuccess and then
    // OnVPNLoginError for the same login.
    code = StartNetwork(errText, session);
    if (code != 0) {
        LOG_ERROR("[VpnClientBase] start network impl fail");
        OnLoginError(code, errText);
        return;
    }
    LOG_INFO("[VpnClientBase] start network impl ok");
}

// The second part of a login, without region, token login or version steps. It does not call
// OnLoginBegin either, so it opens no new measurement.
void VpnClientBase::NetworkImpl()
{
    LOG_INFO("[VpnClientBase] NetworkImpl is called");
    VpnClientSession session;
    std::string errText;
    // Marks the attempt as made by hand: if the session cannot be loaded or is refused,
    // OnLoginError stops instead of scheduling a relogin.
    SetManualLogin(true);
    SetStatus(kStatusLoggingIn);
    RefreshToken();
    LOG_INFO("[VpnClientBase] begin to call start network impl in LoginImpl");
    const int code = StartNetwork(errText, session);
    if (code != 0) {
        LOG_ERROR("[VpnClientBase] start network impl fail");
        OnLoginError(code, errText);
        return;
    }
    LOG_INFO("[VpnClientBase] start network impl ok");
}

void VpnClientBase::OnLoginBegin()
{
    VpnDataCollectLoginMgr& m = Measurement();
    // Cleared before the spans begin, so figures left from an unfinished login do not mix in.
    // ApiDuration ends when the network adapter loads or no network is wanted, TotalDuration in
    // CloseLoginMeasurement.
    m.reset();
    m.Init();
    m.Begin(VpnDataCollectLoginMgr::ApiDuration);
    m.Begin(VpnDataCollectLoginMgr::TotalDuration);
    m.SampleBefore(VpnDataCollectLoginMgr::LoginMemory);
    if (IVpnLoginListener* l = GetLoginListener()) l->OnVPNLoginBegin();
    OnVpnNetworkPhase(ERUNNING_PHASE_LOGIN, ERUNNING_STATUS_BEGIN);
}

// The region is filled in even where nothing is requested: app types other than 0 return success
// with the locally known region.
int VpnClientBase::RefreshRegion(std::string& region)
{
    region = GetCurrentRegion();
    if (g_AppInfo.GetAppType() != 0) return 0;
    const int r = CRegionDomainMgr::Instance()->RequestRegionDomain(region, 30000);
    if (r != 0) LOG_ERROR("[VpnClientBase] refresh region domain fail, errNo=%d", r);
    return r;
}

// Adapts the components to the region at each login. The global region removes FetchWechatNickMod
// and the mainland region brings it back for app type 0, so a user can change regions without a
// restart. Other regions leave the set as it is.
void VpnClientBase::RefreshComponent(std::string region)
{
    const CRegionDomainMgr::RegionType type = CRegionDomainMgr::Instance()->GetRegionType(region);
    if (type == CRegionDomainMgr::REGION_GLOBAL) {
        m_pComponentMgr->UnregisterComponent(CVpnComponentMgr::SaasMod);
        m_pComponentMgr->UnregisterComponent(CVpnComponentMgr::SafeMod);
        m_pComponentMgr->UnregisterComponent(CVpnComponentMgr::FetchWechatNickMod);
    } else if (type == CRegionDomainMgr::REGION_MAINLAND && g_AppInfo.GetAppType() == 0) {
        m_pComponentMgr->RegisterComponent(CVpnComponentMgr::FetchWechatNickMod, nullptr);
    }
}

// ---- login outcome -------------------------------------------------------------------

void VpnClientBase::OnLoginSuccess(VpnClientSession& session)
{
    // Cleared before the network is prepared, so a network failure after a successful manual login
    // is judged like an automatic one and may be retried.
    SetManualLogin(false);
    SetStatus(kStatusLoggedIn);
    // The extra information is added before the session is handed to the network core.
    SetSessionExtraInfo(session);
    m_pNetwork->SetSession(session);
    m_pDomainMgr->SetApiAddress(session.apiaddress);
    // Has to be stored before _CheckDireriz, which reads it back through GetUserType.
    m_nUserType.store(session.type_id, std::memory_order_release);
    if (g_AppInfo.GetAppType() != 2) _CheckDireriz(session);
    if (!session.account.empty())
        _UpdateAuthLocalServerUserInfo(session.account, session.avatar, static_cast<unsigned>(session.userid));
    // Called directly on the login's thread: the network is not started until the listener
    // returns.
    if (IVpnLoginListener* l = GetLoginListener()) l->OnVPNLoginSuccess(session);
}

// An optional extra of the login: whatever fails here, the method just returns and the login goes
// on. It may set session.direrizstate, which the listener and PrepareNetwork then see through the
// same session object.
void VpnClientBase::_CheckDireriz(VpnClientSession& session)
{
    const std::string base = CVpnClientSettings::DirerizBase();
    // The request carries the client token: never in clear text.
    if (base.compare(0, 8, "https://") != 0) {
        LOG_ERROR("[VpnClientBase] direriz info address is not https, not asked");
        return;
    }
    std::string token;
    GetToken(token, false);
    CRefObj<CHttpDirerizInfo> request = MakeRequest<CHttpDirerizInfo>(token);
    request->SetURL(base);
    VpnDirerizInfo info;
    if (request->ParseHttpResponse(info) != 0) return;
    // A service started by an earlier login is ended when the answer says disabled; a failed
    // request above leaves it running.
    if (!info.is_enabled) {
        m_pDireriz->Stop();
        return;
    }
    // Either condition is enough: a user type other than 0, or a service that admits the public.
    if (GetUserType() != 0 || info.is_join_public) session.direrizstate = 1;
    const std::string name = GenDirerizName();
    if (name.empty()) return;
    m_pDireriz->Start(name, info.push_host, info.push_port, info.token, info.udp_port1, info.udp_port2,
                      info.if_config_port1, info.if_config_port2, info.share_bandwidth, session.speed,
                      info.is_join_public);
}

// Does nothing without a running local service, so OnLoginSuccess can call it for any app type.
void VpnClientBase::_UpdateAuthLocalServerUserInfo(const std::string& account, const std::string& avatar,
                                                   unsigned user_id)
{
    if (!m_pAuthLocal) return;
    m_pAuthLocal->SendUserInfo("client_ruz", GetFullVersion(), account, avatar, user_id);
}

// Fetches the profile with a token of its own instead of taking it from a login. Region and
// components are refreshed first, because no login need have done so yet and the user API address
// depends on the region.
void VpnClientBase::_UpdateAuthLocalServerUserInfo(const std::string& makerToken)
{
    std::string region;
    const int r = RefreshRegion(region);
    if (r != 0) {
        LOG_ERROR("[VpnClientBase] _UpdateAuthLocalServerUserInfo refresh region fail, errNo=%d", r);
        return;
    }
    RefreshComponent(region);
    if (!m_pComponentMgr->HasComponent(CVpnComponentMgr::LocalAuthMod)) return;
    VpnClientSession profile;
    CRefObj<CHttpVPNGetZovoInfo> request = MakeRequest<CHttpVPNGetZovoInfo>(makerToken);
    request->SetURL(GetApiAddress(true, CDomainPathMgr::API_USER), std::to_string(profile.userid));
    // Nothing is sent for a failed request or an empty account, so the local service keeps what it
    // had.
    if (request->ParseHttpResponse(profile) != 0 || profile.account.empty() || !m_pAuthLocal) return;
    m_pAuthLocal->SendUserInfo("client_ruz", GetFullVersion(), profile.account, profile.avatar,
                               static_cast<unsigned>(profile.userid));
}

// ---- push-channel notices ---------------------------------------------------------------

int VpnClientBase::_ConvertErrorCode(int code, const std::string& cause)
{
    // Folds groups of codes into those the application knows. The result also steers the retry:
    // 101 and 102 become 5, which OnLoginError may retry, while 403016 becomes 24, which it does
    // not.
    switch (code) {
        case 0: return 0;
        case 5:
        case 101:
        case 102: return 5;
        case 202001:
        case 403016: return 24;
        case 400021:
        case 400024: return 25;
        case 400035:
        case 400038: return 6;
        case 409001:
        case 409002: return 219;
        // A code not listed above survives only without a cause text: 108 with an empty cause
        // stays 108 and can be retried, but 108 with a text becomes 21 and cannot.
        default: return cause.empty() ? code : 21;
    }
}

// The common end of a failed login. It either schedules a relogin or stops, then informs the
// listener, stores the error and closes the measurement.
void VpnClientBase::OnLoginError(int code, const std::string& cause)
{
    const int converted = _ConvertErrorCode(code, cause);
    // Worked out for both outcomes, because the listener receives the delay even when no relogin
    // follows; its relogin argument tells the two apart.
    const int delay = GetUserType() <= 0 ? kRetryDelayFreeSeconds : kRetryDelayPaidSeconds;
    SetStatus(kStatusStopped);
    bool relogin = false;
    // Read before the flag is reset below, since the retry decision and the log need the value of
    // this attempt.
    const bool manual = IsManualLogin();
    if (!manual &&
        (converted == 5 || converted == 108 || (converted == 220 && g_bNoRpcLoginNotify))) {
        LOG_ERROR("[VpnClientBase] OnLoginError,err_no =%d, cause=%s, Relogin %d second after", converted,
                  cause.c_str(), delay);
        // No Stop is needed on this branch: the scheduled ReloginImpl begins with a logout, which
        // does it.
        Relogin(delay);
        relogin = true;
    } else {
        LOG_ERROR("[VpnClientBase] OnLoginError,err_no =%d, cause=%s, manual login=%d, don't relogin!", converted,
                  cause.c_str(), manual ? 1 : 0);
        // false keeps the user type and the direriz service, as a failed login is not a logout by
        // the user.
        Stop(false);
    }
    SetManualLogin(false);
    if (IVpnLoginListener* l = GetLoginListener()) {
        const LoginFailureDetails d = GetLoginFailureDetails();
        l->OnVPNLoginError(converted, cause, relogin, delay, d.account, d.vpnid, d.login_account, d.login_code,
                           d.account_network, d.vpnid_network);
    }
    // Stored after Stop, which sets the last error back to 0 with an empty text and would wipe it.
    SetLastError(converted, cause);
    CloseLoginMeasurement(VpnDataCollectLoginMgr::StateFailed, converted);
}

// Does nothing unless a measurement is open, so the places that learn an outcome can call it
// without checking. A later disconnect or member update thus does not produce a second report.
void VpnClientBase::CloseLoginMeasurement(int32_t state, int32_t error_code)
{
    VpnDataCollectLoginMgr& m = Measurement();
    if (!m.IsOpen()) return;
    m.End(VpnDataCollectLoginMgr::TotalDuration);
    m.SampleAfter(VpnDataCollectLoginMgr::LoginMemory);
    m.SetState(static_cast<VpnDataCollectLoginMgr::EState>(state), error_code);
    // The report carries the collect token: only to an address trusted with tokens.
    std::string base = GetApiAddress(true, CDomainPathMgr::API_SDWAN_MQ);
    if (!base.empty() && !m_pDomainMgr->IsTrustedTokenUrl(base + "/analyse/")) {
        LOG_ERROR("[VpnClientBase] login figures not sent: %s is not an https address of a known web-API host",
                  base.c_str());
        // Keeps the refused address from reaching upload, which is called either way.
        base.clear();
    }
    m.upload(base);
    m.reset();
}

// ---- relogin, logout, stop -----------------------------------------------------------

void VpnClientBase::ReloginImpl(bool force)
{
    LOG_INFO("[VpnClientBase] start relogin impl, bForce=%d", force ? 1 : 0);
    // The token is kept for the login that follows. The stop inside also clears pending logins, so
    // it has to run before Login posts a new one.
    LogoutImpl(false, false);
    if (OnNeedReLogin()) {
        // Posts a separate task rather than calling LoginImpl, so a logout or a new relogin can
        // still step in before the login starts.
        Login();
        LOG_INFO("[VpnClientBase] end relogin impl");
    } else {
        LOG_INFO("[VpnClientBase] unknown login type, don'relogin");
    }
}

// force appears only in the log line; what is given up depends on resetToken alone.
void VpnClientBase::LogoutImpl(bool resetToken, bool force)
{
    LOG_INFO("[VpnClientBase] LogoutImpl start, bResetToken=%d, bForce=%d", resetToken ? 1 : 0, force ? 1 : 0);
    Stop(resetToken);
    // Blank values replace the user information held by the local service. A relogin passes false
    // and leaves them in place.
    if (resetToken && m_pAuthLocal) m_pAuthLocal->SendUserInfo(std::string(), std::string(), std::string(),
                                                               std::string(), 0);
    LOG_INFO("[VpnClientBase] LogoutImpl end");
}

// Brings the client back to the stopped state for logouts, final login failures and disconnects.
// It does not call the login or network listener itself; that is left to the callers.
void VpnClientBase::Stop(bool resetToken)
{
    LOG_INFO("[VpnClientBase] stop is called, reset token=%d", resetToken ? 1 : 0);
    StopUploaders();
    // The direriz service outlives a plain stop and so runs on through a relogin; it ends here
    // only when the token is given up.
    if (resetToken && g_AppInfo.GetAppType() != 2) {
        LOG_INFO("[VpnClientBase] stop is called, m_direrizMod.UnInit");
        m_pDireriz->Stop();
    }
    OnVpnStatusChanged(false);
    // Fetched before ClearApiAddress, so that the connections closed are those to the address the
    // session used.
    const std::string api = GetApiAddress(true, CDomainPathMgr::API_MAIN);
    if (!api.empty()) http::close(api);
    m_pDomainMgr->ClearApiAddress();
    SetStatus(kStatusStopped);
    SetLastError(0, std::string());
    // Also removes the expiry timer, which would otherwise trigger a relogin after a logout.
    _ClearAllTask();
    if (resetToken) m_nUserType.store(0, std::memory_order_release);
    m_pNetwork->Close();
}

// Leaves the ForceLogout, ForceRelogin and Confirm slots alone, so forced requests and a waiting
// prompt survive a stop. Relogin relies on calling this before it posts its own task.
void VpnClientBase::_ClearAllTask()
{
    if (KillTask(Slot::Login)) LOG_INFO("[VpnClientBase] login stask is removed");
    KillTask(Slot::Logout);
    KillTask(Slot::Relogin);
    KillTask(Slot::Expiry);
    KillTask(Slot::Network);
    StopToken();
}

// The local timer does not declare the service expired itself. It logs in again, and the status in
// the fresh session decides.
void VpnClientBase::_CheckExpiredate()
{
    LOG_INFO("[VpnClientBase] CheckExpiredate is called");
    Relogin(0);
}

// ---- session information and network start --------------------------------------------

int VpnClientBase::StartNetwork(std::string& errText, VpnClientSession& session)
{
    // Shared by LoginImpl and NetworkImpl. A non-zero result is handed by both to OnLoginError, so
    // this method does not report failures itself.
    LOG_INFO("[VpnClientBase] begin to load session info");
    int code = _LoadSessionInfo(session, errText);
    if (code != 0) {
        LOG_ERROR("[VpnClientBase] load session info fail");
        return code;
    }
    LOG_INFO("[VpnClientBase] load session info ok");
    Measurement().SetVpnServerAddr(session.server);
    Measurement().SetUid(session.vpnid);

    code = _CheckSessionInfo(session);
    if (code != 0) {
        // A refused session is a failed login: the application hears the
        // refusal code (an empty cause keeps it as it is) and no retry is
        // made. The network core keeps the session so the application can
        // read why.
        m_pNetwork->SetSession(session);
        errText.clear();
        return code;
    }
    // From here on the user counts as logged in, whatever becomes of the network.
    OnLoginSuccess(session);

    // Logged in without a network is a complete outcome: the result is 0 and the measurement is
    // closed here, because no network event will follow to do it. A maintenance version goes on
    // even if automatic networking is off.
    if (!IsAutoNetWorking() && !Configure::instance().IsMaintenanceVersion()) {
        LOG_INFO("[VpnClientBase] no need to auto network");
        Measurement().End(VpnDataCollectLoginMgr::ApiDuration);
        CloseLoginMeasurement(VpnDataCollectLoginMgr::StateNoNetwork, 0);
        return 0;
    }

    _LINK_DIAGNOSIS_CONFIG config;
    if (session.isuploadlink) {
        LOG_INFO("[VpnClientBase] begin to load linkdiagnose config");
        // A missing configuration is logged but does not hold up the network, which then starts
        // with the default-constructed one.
        if (_LoadLinkDiagnoseConfig(config) == 0)
            LOG_INFO("[VpnClientBase] load linkdiagnose config ok");
        else
            LOG_ERROR("[VpnClientBase] load linkdiagnose config fail");
    } else {
        LOG_INFO("[VpnClientBase] no need to load linkdiagnose config");
    }

    LOG_INFO("[VpnClientBase] begin to prepare network");
    code = PrepareNetwork(session, config);
    if (code != 0)
        LOG_ERROR("[VpnClientBase] prepare to network fail");
    else
        LOG_INFO("[VpnClientBase] prepare to network ok");
    return code;
}

// Only the first request decides the result. The profile and nickname requests add to the same
// session, and their failures are ignored because a login can do without them.
int VpnClientBase::_LoadSessionInfo(VpnClientSession& session, std::string& errText)
{
    std::string token;
    GetToken(token, false);
    // The second kind of token stands in when the first is empty.
    if (token.empty()) GetZovoToken(token, false);
    LOG_DEBUG("[VpnClientBase] request session info");
    CRefObj<CHttpVPNGetInfo> info = MakeRequest<CHttpVPNGetInfo>(token);
    info->SetURL(GetApiAddress(true, CDomainPathMgr::API_MAIN));
    const int code = info->ParseHttpResponse(session);
    if (code != 0) errText = info->GetMessage();

    std::string zovo;
    if (GetZovoToken(zovo, false) && !zovo.empty()) {
        CRefObj<CHttpVPNGetZovoInfo> profile = MakeRequest<CHttpVPNGetZovoInfo>(zovo);
        // Uses the userid delivered by the first request, so the two cannot change places.
        profile->SetURL(GetApiAddress(true, CDomainPathMgr::API_USER), std::to_string(session.userid));
        profile->ParseHttpResponse(session);
        if (m_pComponentMgr->HasComponent(CVpnComponentMgr::FetchWechatNickMod)) {
            CRefObj<CHttpVPNGetZovoWeChat> wechat = MakeRequest<CHttpVPNGetZovoWeChat>(zovo);
            wechat->SetURL(GetApiAddress(true, CDomainPathMgr::API_USER));
            wechat->ParseHttpResponse(session);
        }
    }
    return code;
}

// Counts from now to local midnight at the start of the given day: at noon on 2031-05-08, the date
// 2031-05-09 gives 43200 seconds, barring a clock change.
bool VpnClientBase::SecondsToExpiry(const std::string& date, int64_t now, int64_t& seconds)
{
    int year = 0, month = 0, day = 0;
    std::sscanf(date.c_str(), "%d-%d-%d", &year, &month, &day);
    struct tm tm_ {};
    // struct tm counts years from 1900 and months from 0, so 2031-05-09 becomes 131, 4 and 9.
    tm_.tm_year = year - 1900;
    tm_.tm_mon = month - 1;
    tm_.tm_mday = day;
    // A negative value lets mktime find out whether daylight saving time applies on that day.
    tm_.tm_isdst = -1;
    const time_t t = std::mktime(&tm_);
    if (t == static_cast<time_t>(-1)) return false;
    seconds = static_cast<int64_t>(t) - now;
    return true;
}

// Returns 0 or the first refusal that fits, and sets the expiry timer on the way. The account
// status comes first, so a disabled account is reported as disabled even if it has joined no
// network.
int VpnClientBase::_CheckSessionInfo(const VpnClientSession& session)
{
    if (session.vpnstatus == 2) {
        LOG_WARN("[VpnClientBase] id disabled.");
        return kErrIdDisabled;
    }
    if (session.vpnstatus == 1) {
        LOG_WARN("[VpnClientBase] Service has expired.");
        return kErrServiceExpired;
    }
    if (session.vpnstatus != 0) {
        LOG_WARN("[VpnClientBase] unknown status %d", session.vpnstatus);
        return kErrUnknownStatus;
    }
    // Both must be missing: a session with a host id but no network id passes this test and the
    // next one.
    if (session.hostid == 0 && session.networkid.empty()) {
        LOG_WARN("[VpnClientBase] member not join network");
        return kErrNotJoined;
    }
    if (session.state == 0 && !session.networkid.empty()) {
        LOG_WARN("[VpnClientBase] member vpn status is closed");
        return kErrVpnClosed;
    }
    // An empty date and the text 0 both stand for no expiry, and no timer is set.
    if (!session.expiredate.empty() && session.expiredate != "0") {
        LOG_WARN("[VpnClientBase] expire date is %s", session.expiredate.c_str());
        int64_t left = 0;
        if (!SecondsToExpiry(session.expiredate, ClockUnixSeconds(), left)) {
            LOG_ERROR("[VpnClientBase] mktime return error");
            return 0;
        }
        // A date already past is not a refusal here, as that is the job of vpnstatus; it merely
        // sets no timer. The same goes for a date beyond the upper limit.
        if (left > 0 && left <= kMaxExpiryAheadSeconds) {
            LOG_INFO("[VpnClientBase] vpn expired, left second = %llu", static_cast<unsigned long long>(left));
            // Seconds become milliseconds in 64 bits: 3600 seconds left give 3600000.
            PostTask(Slot::Expiry, ITaskBind(&VpnClientBase::_CheckExpiredate, this),
                     static_cast<uint64_t>(left) * 1000);
        }
    }
    return 0;
}

// The result code goes back unchanged; StartNetwork only logs it.
int VpnClientBase::_LoadLinkDiagnoseConfig(_LINK_DIAGNOSIS_CONFIG& config)
{
    std::string token;
    GetToken(token, false);
    CRefObj<CHttpUploadLinkConfig> request = MakeRequest<CHttpUploadLinkConfig>(token);
    request->SetURL(GetApiAddress(true, CDomainPathMgr::API_MAIN));
    return request->ParseHttpResponse(config);
}

// The item arrives already filled from the session, and the response is parsed into that same
// object.
int VpnClientBase::_LoadGroupInfo(VpnGroupItem& item)
{
    std::string token;
    GetToken(token, false);
    CRefObj<CHttpVPNGetGroupList> request = MakeRequest<CHttpVPNGetGroupList>(token);
    request->SetURL(GetApiAddress(true, CDomainPathMgr::API_MAIN));
    return request->ParseHttpResponse(item);
}

// Builds the group from the session, completes it from the web API if that component is
// registered, and runs the core with it.
int VpnClientBase::PrepareNetwork(const VpnClientSession& session, const _LINK_DIAGNOSIS_CONFIG& config)
{
    LOG_INFO("[VpnClientBase] begin to load group info");
    VpnGroupItem item;
    // strtoul gives 0 for an empty or non-numeric id, so a session without a network id yields
    // network 0.
    item.networkid = static_cast<uint32_t>(std::strtoul(session.networkid.c_str(), nullptr, 10));
    item.type = session.dev_type;
    item.userid = static_cast<uint32_t>(session.userid);
    item.member = session.vpnid;
    item.name = session.networkname;
    item.server = session.server;
    item.p2p_server = session.p2p_address;
    item.p2p_key = session.p2p_key;
    item.multicast = false;
    item.broadcast = false;
    if (m_pComponentMgr->HasComponent(CVpnComponentMgr::FetchGroupMod)) {
        const int code = _LoadGroupInfo(item);
        // A failure here returns before the status changes and before the core is touched.
        if (code != 0) {
            LOG_ERROR("[VpnClientBase] load group info fail");
            return code;
        }
        OnGroupInfoUpdate(item, session);
        LOG_INFO("[VpnClientBase] load group info  ok");
    }
    // Only logged: the network is started regardless of the unsupported setting.
    if (g_eDriverType == E_DRIVER_TUN && (item.broadcast || item.multicast || session.broadcast == 1))
        LOG_ERROR("[VpnNetworkBase] wintun not support broadcast/multicast");
    SetStatus(kStatusStartingNetwork);
    LOG_INFO("[VpnClientBase] begin to run network");
    // The network's bypass routes come from the same web API once it joined.
    m_pNetwork->SetWebApiBase(GetApiAddress(true, CDomainPathMgr::API_MAIN));
    // A result of 0 does not yet mean connected; kStatusConnected is set later, in
    // OnVpnNetworkSuccess.
    const int code = m_pNetwork->Run(session, item, config);
    if (code != 0)
        LOG_ERROR("[VpnClientBase] run network fail");
    else
        LOG_INFO("[VpnClientBase] run network ok");
    return code;
}

// ---- uploaders ------------------------------------------------------------------------

void VpnClientBase::StartUploaders()
{
    // Their start fetches settings from the web API: on the upload reactor,
    // never on the relay session's thread.
    const uint64_t generation = m_nUploadGeneration.load(std::memory_order_acquire);
    m_uploadReactor.SetTimer(MakeTask([this, generation] {
                                 // Discards a start that a stop has overtaken. Queued at
                                 // generation 4, it finds 5 after a StopUploaders call and
                                 // returns, so the uploaders do not come up behind a disconnect.
                                 if (m_nUploadGeneration.load(std::memory_order_acquire) != generation) return;
                                 m_pTrafficUpload->Run(m_pNetwork.get());
                                 m_pP2PInfoUpload->Run(m_pNetwork.get());
                             }),
                             0, true);
}

// Returns at once; the uploaders stop later, when the upload reactor reaches the task.
void VpnClientBase::StopUploaders()
{
    // Raised before the stop is queued, which makes a start still waiting in the reactor void from
    // this moment.
    m_nUploadGeneration.fetch_add(1, std::memory_order_acq_rel);
    // Their timed uploads run on the upload reactor: stopping them there
    // never races one, and the caller (often the main reactor) never waits
    // for a web request to end.
    m_uploadReactor.SetTimer(MakeTask([this] {
                                 m_pP2PInfoUpload->Stop();
                                 m_pTrafficUpload->Stop();
                             }),
                             0, true);
}

// ---- IP2PInfoUploadInterface -----------------------------------------------------------

void VpnClientBase::PushP2PInfo(std::shared_ptr<VpnP2PInfo> info) { m_pP2PInfoUpload->PushP2PInfo(std::move(info)); }

// Runs on the caller's thread, as do the neighbouring forwards, whereas Run and Stop of the
// uploader are posted to the upload reactor.
void VpnClientBase::PushForwardInfo(uint32_t member_id, const VpnForwardInfo& info)
{
    m_pP2PInfoUpload->PushForwardInfo(member_id, info);
}

void VpnClientBase::EraseP2PInfoImpl(uint32_t member_id, bool tcp) { m_pP2PInfoUpload->EraseP2PInfo(member_id, tcp); }

void VpnClientBase::SetP2PResponse(uint32_t member_id, uint32_t nat_type, bool ipv6, uint8_t tcp)
{
    m_pP2PInfoUpload->SetP2PResponse(member_id, nat_type, ipv6, tcp);
}

void VpnClientBase::SetP2PConnect(uint32_t member_id, bool connected, bool ipv6, uint32_t nat_type, uint8_t tcp)
{
    m_pP2PInfoUpload->SetP2PConnect(member_id, connected, ipv6, nat_type, tcp);
}

// Filters the server records before they reach the uploader. OnVpnNetworkDisconnect sends its own
// record through here too.
void VpnClientBase::UploadP2PServerInfo(std::shared_ptr<VpnP2PServerConnectInfo> info)
{
    // The network core's P2P module reports its servers from its Stop, which
    // also runs while the core itself goes (the pointer is already empty then).
    const uint32_t fwd = m_pNetwork ? m_pNetwork->GetFwdHostId() : 0;
    // A tcp record is dropped while a forward host is in use; udp records pass, and so does a tcp
    // record with host id 0.
    if (info && info->protocol == "tcp" && fwd != 0) {
        LOG_DEBUG("[VpnClientBase] OnVpnNetworkDisconnect , no need upload, fwdhostid:%d", static_cast<int>(fwd));
        return;
    }
    m_pP2PInfoUpload->UploadP2PServerInfo(std::move(info));
}

// ---- INetworkListener --------------------------------------------------------------------

void VpnClientBase::OnVNCLoad()
{
    VpnDataCollectLoginMgr& m = Measurement();
    // The span opened in OnLoginBegin closes where the adapter span opens, so the two do not
    // overlap.
    m.End(VpnDataCollectLoginMgr::ApiDuration);
    m.Begin(VpnDataCollectLoginMgr::LoadVnic);
    m.SampleBefore(VpnDataCollectLoginMgr::VnicMemory);
    LOG_INFO("[VpnClientBase] vnc load");
    if (INetworkListener* l = GetNetworkListener()) l->OnVNCLoad();
}

void VpnClientBase::OnVNCInit(int result)
{
    LOG_INFO("[VpnClientBase] vnc init %d", result);
    // Only result 1 closes the adapter figures opened in OnVNCLoad; the listener hears of other
    // results as well.
    if (result == 1) {
        Measurement().End(VpnDataCollectLoginMgr::LoadVnic);
        Measurement().SampleAfter(VpnDataCollectLoginMgr::VnicMemory);
    }
    if (INetworkListener* l = GetNetworkListener()) l->OnVNCInit(result);
}

// Opens the server login span that OnVpnConnectOk closes.
void VpnClientBase::OnVpnConnectBegin()
{
    Measurement().Begin(VpnDataCollectLoginMgr::LoginVpnServer);
    OnVpnNetworkPhase(ERUNNING_PHASE_CONNECT, ERUNNING_STATUS_BEGIN);
}

void VpnClientBase::OnVpnConnectOk() { Measurement().End(VpnDataCollectLoginMgr::LoginVpnServer); }

// Counts as a failure only while a login is being measured. Later calls are ignored, so the
// listener gets no failed phase for them.
void VpnClientBase::OnVpnJoinGroupFail(uint32_t code)
{
    if (!Measurement().IsOpen()) return;
    CloseLoginMeasurement(VpnDataCollectLoginMgr::StateFailed, static_cast<int32_t>(code));
    OnVpnNetworkPhase(ERUNNING_PHASE_CONNECT, ERUNNING_STATUS_FAILED);
}

// The status is set before the listener is called, so an application that asks for it from inside
// the callback already sees the connection. The uploaders start last, once the application has
// been told.
void VpnClientBase::OnVpnNetworkSuccess(uint32_t ip, uint16_t port)
{
    SetStatus(kStatusConnected);
    OnVpnStatusChanged(true);
    if (INetworkListener* l = GetNetworkListener()) {
        l->OnVpnNetworkSuccess(ip, port);
        l->OnVpnNetworkPhase(ERUNNING_PHASE_NETWORK, ERUNNING_STATUS_SUCCEEDED);
        LOG_DEBUG("[VpnClientBase] OnVpnNetworkPhase, phase:%d, status:%d", static_cast<int>(ERUNNING_PHASE_NETWORK),
                  static_cast<int>(ERUNNING_STATUS_SUCCEEDED));
    }
    StartUploaders();
}

// Records the ended connection, then chooses between relogin, nothing further and a full stop, and
// informs the listener last, with the decision already made.
void VpnClientBase::OnVpnNetworkDisconnect(uint32_t reason, bool initiative, bool reconnect, int delay,
                                           uint32_t errorCode)
{
    (void)reconnect;
    OnVpnStatusChanged(false);

    // Filled before Relogin or Stop can close the core, from which the server, connect time and
    // relay kind are read.
    auto record = std::make_shared<VpnP2PServerConnectInfo>();
    record->guid = CreateGuid();
    record->serverip = m_pNetwork->GetSession().server;
    record->connect = static_cast<uint64_t>(m_pNetwork->GetConnectTimestamp());
    record->protocol = m_pNetwork->IsUdpRelay() ? "udp" : "tcp";
    record->servertype = 1;
    record->disconnect = static_cast<uint64_t>(ClockUnixSeconds());
    record->reason = errorCode;
    UploadP2PServerInfo(record);

    SaveMemeberTraffic();
    StopUploaders();

    uint32_t m = reason;
    // Ignores the 0x400 bit for reason 3 only: 0x403 becomes 3, while 0x400 and 0x402 stay as they
    // are for the token test below. The listener receives the changed value.
    if ((m & ~0x400u) == 3) m = 3;
    bool retry = false;
    // A relogin needs the global switch, an end not caused by this side, and one of these reasons.
    if (g_bReconnect.load() && !initiative && (m == 3 || m == 6 || m == 1003 || m == 1004 || m == 0xFFFFFFFFu)) {
        // Reasons 6 and 1003 relogin at once; the others wait for a time that depends on the user
        // type of the session.
        if (m == 6 || m == 1003)
            delay = 0;
        else
            delay = m_pNetwork->GetSession().type_id == 0 ? kRetryDelayFreeSeconds : kRetryDelayPaidSeconds;
        LOG_INFO("[VpnClientBase] OnDisconnted over, Relogin %d second after", delay);
        Relogin(delay);
        retry = true;
    } else if (initiative) {
        // The side that asked for the disconnect handles the rest, so no stop is made here.
        LOG_INFO("[VpnClientBase] OnDisconnted over");
    } else {
        // For these four reasons the login itself is given up. Others, such as reason 3 with
        // reconnecting switched off, stop the client but keep the user type.
        const bool resetToken = m == 0 || m == 2 || m == 0x400 || m == 0x402;
        Stop(resetToken);
        LOG_INFO("[VpnClientBase] OnDisconnted over, don't relogin, bResetToken=%d", resetToken ? 1 : 0);
    }
    if (INetworkListener* l = GetNetworkListener()) l->OnVpnNetworkDisconnect(m, initiative, retry, delay, errorCode);
}

void VpnClientBase::OnVpnMemberUpdateStart()
{
    Measurement().Begin(VpnDataCollectLoginMgr::LoadMemberDuration);
    Measurement().SampleBefore(VpnDataCollectLoginMgr::MemberMemory);
}

// Completes the measurement of a login, as a loaded member list is its last step. Updates that
// come while none is open return at once.
void VpnClientBase::OnVpnMemberUpdateEnd(uint32_t count)
{
    VpnDataCollectLoginMgr& m = Measurement();
    if (!m.IsOpen()) return;
    m.End(VpnDataCollectLoginMgr::LoadMemberDuration);
    m.SetMemberCount(count);
    m.SampleAfter(VpnDataCollectLoginMgr::MemberMemory);
    m.SetQuic(m_pNetwork->IsUdpRelay());
    CloseLoginMeasurement(VpnDataCollectLoginMgr::StateComplete, 0);
}

// The forwards from here to the end run on the thread that reports the event and drop it if no
// listener is set, so a slow listener holds up that thread.
void VpnClientBase::OnVpnAllGroupUpdate(const std::vector<VpnNetGroup>& groups)
{
    if (INetworkListener* l = GetNetworkListener()) l->OnVpnAllGroupUpdate(groups);
}

void VpnClientBase::OnVpnAllMemberUpdate(const std::list<MyVPNGrpMbr>& members)
{
    if (INetworkListener* l = GetNetworkListener()) l->OnVpnAllMemberUpdate(members);
}

void VpnClientBase::OnMemerDeleteEvent(const VPNGroupMember& m)
{
    if (INetworkListener* l = GetNetworkListener()) l->OnMemerDeleteEvent(m);
}

void VpnClientBase::OnMemerInsertEvent(const VPNGroupMember& m)
{
    if (INetworkListener* l = GetNetworkListener()) l->OnMemerInsertEvent(m);
}

void VpnClientBase::OnMemerUpdateEvent(const VPNGroupMember& m, uint32_t old_vgrpid, bool vgrp_changed)
{
    if (INetworkListener* l = GetNetworkListener()) l->OnMemerUpdateEvent(m, old_vgrpid, vgrp_changed);
}

void VpnClientBase::OnNetGroupDeleteEvent(const VpnNetGroup& g)
{
    if (INetworkListener* l = GetNetworkListener()) l->OnNetGroupDeleteEvent(g);
}

void VpnClientBase::OnNetGroupInsertEvent(const VpnNetGroup& g)
{
    if (INetworkListener* l = GetNetworkListener()) l->OnNetGroupInsertEvent(g);
}

void VpnClientBase::OnNetGroupUpdateEvent(const VpnNetGroup& g, uint32_t old_pid, bool pid_changed)
{
    if (INetworkListener* l = GetNetworkListener()) l->OnNetGroupUpdateEvent(g, old_pid, pid_changed);
}

void VpnClientBase::OnVpnUdateStrategies(const std::string& text)
{
    if (INetworkListener* l = GetNetworkListener()) l->OnVpnUdateStrategies(text);
}

void VpnClientBase::OnVpnNetResouceUpdate(const std::string& text)
{
    if (INetworkListener* l = GetNetworkListener()) l->OnVpnNetResouceUpdate(text);
}

void VpnClientBase::OnVPNConnectTypeChanged(int member_id, int old_type, EConnectType type)
{
    if (INetworkListener* l = GetNetworkListener()) l->OnVPNConnectTypeChanged(member_id, old_type, type);
}

// Goes to the event listener, not to the network listener that the neighbouring forwards use.
void VpnClientBase::OnVpnMemberMemoChanged(const std::string& name)
{
    if (IVpnEventListener* l = GetEventListener()) l->OnVPNMemoChanged(name);
}

void VpnClientBase::OnNotifyChangeForwardServer(uint32_t host_id, const std::string& address, uint16_t port,
                                                uint16_t local_port)
{
    if (INetworkListener* l = GetNetworkListener()) l->OnNotifyChangeForwardServer(host_id, address, port, local_port);
}

// The four pointers are passed on as received; this method neither checks nor copies them.
void VpnClientBase::OnNotifyChangeForwardServerEx(uint32_t host_id, const fwd_svr_startup_base* udp4,
                                                  const fwd_svr_startup_base* udp6, const fwd_svr_startup_base* tcp4,
                                                  const fwd_svr_startup_base* tcp6)
{
    if (INetworkListener* l = GetNetworkListener()) l->OnNotifyChangeForwardServerEx(host_id, udp4, udp6, tcp4, tcp6);
}

void VpnClientBase::OnP2PModuleRunning(const std::string& udp_address, const std::string& tcp_address,
                                       uint16_t udp_port, uint16_t tcp_port)
{
    if (INetworkListener* l = GetNetworkListener()) l->OnP2PModuleRunning(udp_address, tcp_address, udp_port, tcp_port);
}

// Called by the login steps of this class as well as for events, so the application sees login and
// connect phases through one callback.
void VpnClientBase::OnVpnNetworkPhase(ERunningPhase phase, ERunningPhaseStatus status)
{
    LOG_DEBUG("[VpnClientBase] OnVpnNetworkPhase, phase:%d, status:%d", static_cast<int>(phase),
              static_cast<int>(status));
    if (INetworkListener* l = GetNetworkListener()) l->OnVpnNetworkPhase(phase, status);
}
