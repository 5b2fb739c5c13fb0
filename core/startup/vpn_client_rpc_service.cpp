#include "core/startup/vpn_client_rpc_service.h"

#include "base/clock.h"
#include "base/tickcount.h"
#include "platform/process/process_system.h"
#include "vpn/vpn_public_func.h"

namespace {

using rpc::services::method_entry;
using rpc::services::method_thunk;

constexpr rpc::services::method_fn kNotBuilt = &method_thunk<VPNClientRpcService, &VPNClientRpcService::NotBuilt>;

// Actions that log in or out, change tokens, settings, logging or the
// service, or hand out credentials.
constexpr int kAuthorisedOnly[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  13, 14, 18, 23, 25, 34, 38, 40, 44, 46,
                                   47, 50, 51, 52, 54, 55, 56, 57, 59, 63, 68, 70, 71, 120, 121, 123};

}  // namespace

const method_entry* VPNClientRpcService::methods()
{
    static const method_entry rows[] = {
        {1, "LoginByAccount", kNotBuilt},
        {2, "LoginByPhone", kNotBuilt},
        {3, "LoginByWechat", kNotBuilt},
        {4, "LoginByToken", kNotBuilt},
        {5, "LoginByCustom", kNotBuilt},
        {6, "Logout", kNotBuilt},
        {7, "Relogin", kNotBuilt},
        {8, "Network", kNotBuilt},
        {9, "GetAPIToken", kNotBuilt},
        {10, "GetRunningStatus", kNotBuilt},
        {11, "GetSession", kNotBuilt},
        {12, "GetBypassRoutes", kNotBuilt},
        {13, "SyncSessionMobile", kNotBuilt},
        {14, "SyncSessionWechat", kNotBuilt},
        {15, "DiagnoseSummary", kNotBuilt},
        {16, "Diagnose", kNotBuilt},
        {17, "SetForceForwardCfg", kNotBuilt},
        {18, "RefreshNotify", kNotBuilt},
        {19, "GetGrps", kNotBuilt},
        {20, "GetGrpMbrs", kNotBuilt},
        {21, "GetNetGroupList", kNotBuilt},
        {22, "ConfigGetValue", kNotBuilt},
        {23, "ConfigSetValue", kNotBuilt},
        {24, "ConfigGetConfigWithJson", kNotBuilt},
        {25, "ConfigSetConfigWithJson", kNotBuilt},
        {26, "GetTraffics", kNotBuilt},
        {27, "GetZeroTrustStrategy", kNotBuilt},
        {28, "SetSaasProxy", kNotBuilt},
        {29, "CheckProductVersion", kNotBuilt},
        {30, "GetSubscribeMsg", kNotBuilt},
        {31, "GetPushMsgList", kNotBuilt},
        {32, "DoPushMsg", kNotBuilt},
        {33, "VirtualCommOper", kNotBuilt},
        {34, "ChangeTokenInfo", kNotBuilt},
        {35, "GetMessageCreateTime", kNotBuilt},
        {36, "GetMacAddress", kNotBuilt},
        {37, "GetLogList", kNotBuilt},
        {38, "GetSelectLogs", kNotBuilt},
        {39, "GetMqttInfo", kNotBuilt},
        {40, "LogoutMqtt", kNotBuilt},
        {41, "GetNetResource", kNotBuilt},
        {42, "GetSceneCreateTime", kNotBuilt},
        {44, "SetCustomConfig", kNotBuilt},
        {45, "GetAnonMqttInfo", kNotBuilt},
        {46, "SetNetWorkStatus", kNotBuilt},
        {47, "SetSleepStatus", kNotBuilt},
        {48, "GetNeedAppPush", kNotBuilt},
        {49, "ConAndGetMqttInfo", kNotBuilt},
        {50, "UpgradePkg", kNotBuilt},
        {51, "SetLogInfoLevel", kNotBuilt},
        {52, "RestartClient", kNotBuilt},
        {53, "GetLoginError", kNotBuilt},
        {54, "GetAuthorizeCredential", kNotBuilt},
        {55, "ZovoDriveNotify", kNotBuilt},
        {56, "ManualProbeLine", kNotBuilt},
        {57, "SetExternalTunTapFD", kNotBuilt},
        {58, "GetMemberLinkDiagnosis", kNotBuilt},
        {59, "SetMemberLinkDiagnosisConfig", kNotBuilt},
        {60, "GetMemberLinkDiagnosisConfig", kNotBuilt},
        {61, "CheckRpcServerInit", kNotBuilt},
        {62, "GetServiceInitInfo", kNotBuilt},
        {63, "StartWithZovoToken", kNotBuilt},
        {64, "GetNetworkInfo", kNotBuilt},
        {67, "GetRegionDomainInfo", kNotBuilt},
        {68, "LoginByExplorer", kNotBuilt},
        {70, "GetDebugDumpString", kNotBuilt},
        {71, "ChangeZovoTokenInfo", kNotBuilt},
        {120, "SetCustomAllApiAddress", kNotBuilt},
        {121, "SetLoginMemo", kNotBuilt},
        {123, "SetAuthLocalServerAuthConfrim", kNotBuilt},
        {0, nullptr, nullptr},
    };
    return rows;
}

VPNClientRpcService::VPNClientRpcService() { m_reactor.SetName("rpc_service"); }

VPNClientRpcService::~VPNClientRpcService()
{
    {
        CAutoLock l(m_heartbeatLock);
        if (m_heartbeat) m_reactor.KillTimer(m_heartbeat.get());
    }
    m_reactor.Stop();
    CAutoLock l(m_heartbeatLock);
    m_heartbeat.reset();
}

bool VPNClientRpcService::IsAuthorisedOnly(int action)
{
    for (int a : kAuthorisedOnly)
        if (a == action) return true;
    return false;
}

bool VPNClientRpcService::IsAuthorised(int64_t uid)
{
    if (uid == 0) return true;
    if (uid < 0) return false;
    uint64_t now = ClockTickMs();
    uint64_t at = m_consoleAt.load();
    if (at == 0 || now - at > kConsoleCacheMs) {
        m_consoleUid.store(zv::platform::ProcessSystem().ActiveConsoleUid());
        m_consoleAt.store(now == 0 ? 1 : now);
    }
    return m_consoleUid.load() == uid;
}

bool VPNClientRpcService::preprocess(request&, response&, session_ptr) { return true; }

void VPNClientRpcService::process(request& req, response& rsp, session_ptr s)
{
    rsp.put_result_code(0);
    if (!preprocess(req, rsp, s)) return;
    int action = req.action();
    for (const method_entry* m = methods(); m->id > 0; ++m) {
        if (m->id != action) continue;
        int64_t uid = s ? s->peer_uid() : rpc::kUnknownUid;
        if (IsAuthorisedOnly(action) && !IsAuthorised(uid)) {
            LOG_WARN("[rpc] %s refused: permission denied for uid %lld", m->name, static_cast<long long>(uid));
            rsp["return"] = false;
            rsp["message"] = kPermissionDenied;
            return;
        }
        m->fn(*this, req, rsp, s);
        return;
    }
}

void VPNClientRpcService::NotBuilt(request& req, response& rsp, session_ptr)
{
    Guard("action", false, rsp, [&] {
        LOG_DEBUG("[rpc] action %d is not served by this build", req.action());
        rsp["return"] = false;
    });
}

void VPNClientRpcService::install()
{
    if (m_pClock) m_reactor.SetClock(m_pClock);
    m_reactor.Run(1);
    CAutoLock l(m_heartbeatLock);
    if (m_heartbeat) m_reactor.KillTimer(m_heartbeat.get());
    m_heartbeat = MakeTask([this] { OnTimerTaskImpl(); });
    m_reactor.SetTimer(m_heartbeat.get(), 0, true);
}

void VPNClientRpcService::OnTimerTaskImpl()
{
    {
        CAutoLock l(m_heartbeatLock);
        if (m_heartbeat) m_reactor.KillTimer(m_heartbeat.get());
        m_heartbeat = MakeTask([this] { OnTimerTaskImpl(); });
        m_reactor.SetTimer(m_heartbeat.get(), kHeartbeatMs, true);
    }
    _FireEvent(kHeartbeatEvent, Json::Value(Json::objectValue));
}

void VPNClientRpcService::_FireEvent(int id, const Json::Value& parameters)
{
    Json::Value p = parameters.isObject() ? parameters : Json::Value(Json::objectValue);
    int64_t now = m_pClock ? m_pClock->UnixSeconds() : ClockUnixSeconds();
    p["rpc_check"] = GetRpcCheck(static_cast<uint64_t>(now));
    for_each([&](const rpc::c_& c) { c.dispatch->invoke(id, p, static_cast<int>(c.cookie)); });
}
