/*
 * Answers numbered RPC requests by acting on one VPN client, and turns that client's callbacks
 * into numbered events for the connected queues. A request enters process, which finds its row in
 * the method table, checks the caller's uid for restricted actions and runs the handler; the
 * handler reads its parameters, calls the client and reports through "return" and "message". In
 * the other direction each callback names an event number and fills a JSON object, and _FireEvent
 * stamps an event and gives it to the queues, with credentials blanked for owners who are not
 * authorised. Both directions share IsAuthorised and its cached console uid. install has to run
 * before heartbeats flow, and its reactor also carries the delayed stop that Logout asks for.
 */
#include "core/startup/vpn_client_rpc_service.h"

#include <cctype>
#include <stdexcept>
#include <utility>

#include "base/clock.h"
#include "base/tickcount.h"
#include "core/client/vpn_client_common.h"
#include "core/other/config.h"
#include "core/other/global.h"
#include "core/startup/rpc_params.h"
#include "core/startup/rpc_records.h"
#include "core/startup/service_main_base.h"
#include "platform/process/process_system.h"
#include "vpn/vpn_http_replies.h"
#include "vpn/vpn_public_func.h"
#include "vpn/vpn_token_helper.h"

namespace {

using rpc_params::Params;
using rpc::services::method_entry;
using rpc::services::method_thunk;


// Actions that log in or out, change tokens, settings, logging or the
// service, or hand out credentials.
constexpr int kAuthorisedOnly[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  13, 14, 18, 23, 25, 34, 38, 40, 44, 46,
                                   47, 50, 51, 52, 54, 55, 56, 57, 59, 63, 68, 70, 71, 120, 121, 123};

// Serves as both the reply message and the exception text in LoginByToken, so the caller and
// whoever catches the exception see the same words.
constexpr const char* kParseTokenFail = "parse token fail";

// Members of a configuration document that hold a credential.
bool IsSecretConfigKey(const std::string& key)
{
    // These names are compared whole and with case, so "token" matches while "token_time" does
    // not.
    static const char* const kExact[] = {"password", "vpnpwd", "token", "refreshtoken", "zovo_token",
                                         "zovo_refreshtoken", "cloudpwd"};
    for (const char* k : kExact)
        if (key == k) return true;
    // History members carry a number after the name, so these are prefixes rather than whole
    // names.
    static const char* const kHistory[] = {"history_token", "history_refreshtoken", "history_tesktoken",
                                           "history_teskrefreshtoken", "history_pwd", "history_password"};
    for (const char* h : kHistory) {
        std::string prefix(h);
        // A digit must follow the prefix: "history_token1" matches, "history_tokens" does not. The
        // length test comes first so that the character after the prefix exists, and the cast is
        // needed because isdigit is undefined for negative char values.
        if (key.size() > prefix.size() && key.compare(0, prefix.size(), prefix) == 0 &&
            std::isdigit(static_cast<unsigned char>(key[prefix.size()])))
            return true;
    }
    return false;
}

void BlankTexts(Json::Value& object, std::initializer_list<const char*> keys)
{
    // JsonCpp raises an error when a member is looked up in a value such as a string or an array,
    // so anything but an object is left as it is.
    if (!object.isObject()) return;
    // A listed member keeps its key and becomes an empty text whatever type it had; one that is
    // absent is not added, so receivers see the same set of members as before.
    for (const char* k : keys)
        if (object.isMember(k)) object[k] = std::string();
}

// Takes the scheme off before cutting out the authority. Both sides of an address comparison go
// through here, so an entry written with a scheme can match one written without.
std::string HostOf(const std::string& address) { return vpn_reply::AuthorityOf(vpn_reply::StripScheme(address)); }

}  // namespace

// Builds the table once, on first use, and hands out a pointer to its first row. The row with id 0
// ends the loop in process, so new rows go before it and need a positive id. Ids are what callers
// send, which makes them part of the protocol. The table says nothing about permission: an action
// meant for authorised callers must also be listed in kAuthorisedOnly by number.
const method_entry* VPNClientRpcService::methods()
{
    static const method_entry rows[] = {
        {1, "LoginByAccount", &method_thunk<VPNClientRpcService, &VPNClientRpcService::LoginByAccount>},
        {2, "LoginByPhone", &method_thunk<VPNClientRpcService, &VPNClientRpcService::LoginByPhone>},
        {3, "LoginByWechat", &method_thunk<VPNClientRpcService, &VPNClientRpcService::LoginByWechat>},
        {4, "LoginByToken", &method_thunk<VPNClientRpcService, &VPNClientRpcService::LoginByToken>},
        {5, "LoginByCustom", &method_thunk<VPNClientRpcService, &VPNClientRpcService::LoginByCustom>},
        {6, "Logout", &method_thunk<VPNClientRpcService, &VPNClientRpcService::Logout>},
        {7, "Relogin", &method_thunk<VPNClientRpcService, &VPNClientRpcService::Relogin>},
        {8, "Network", &method_thunk<VPNClientRpcService, &VPNClientRpcService::Network>},
        {9, "GetAPIToken", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetAPIToken>},
        {10, "GetRunningStatus", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetRunningStatus>},
        {11, "GetSession", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetSession>},
        {12, "GetBypassRoutes", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetBypassRoutes>},
        {13, "SyncSessionMobile", &method_thunk<VPNClientRpcService, &VPNClientRpcService::SyncSessionMobile>},
        {14, "SyncSessionWechat", &method_thunk<VPNClientRpcService, &VPNClientRpcService::SyncSessionWechat>},
        {15, "DiagnoseSummary", &method_thunk<VPNClientRpcService, &VPNClientRpcService::DiagnoseSummary>},
        {16, "Diagnose", &method_thunk<VPNClientRpcService, &VPNClientRpcService::Diagnose>},
        {17, "SetForceForwardCfg", &method_thunk<VPNClientRpcService, &VPNClientRpcService::Placeholder>},
        {18, "RefreshNotify", &method_thunk<VPNClientRpcService, &VPNClientRpcService::RefreshNotify>},
        {19, "GetGrps", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetGrps>},
        {20, "GetGrpMbrs", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetGrpMbrs>},
        {21, "GetNetGroupList", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetNetGroupList>},
        {22, "ConfigGetValue", &method_thunk<VPNClientRpcService, &VPNClientRpcService::ConfigGetValue>},
        {23, "ConfigSetValue", &method_thunk<VPNClientRpcService, &VPNClientRpcService::ConfigSetValue>},
        {24, "ConfigGetConfigWithJson", &method_thunk<VPNClientRpcService, &VPNClientRpcService::ConfigGetConfigWithJson>},
        {25, "ConfigSetConfigWithJson", &method_thunk<VPNClientRpcService, &VPNClientRpcService::ConfigSetConfigWithJson>},
        {26, "GetTraffics", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetTraffics>},
        {27, "GetZeroTrustStrategy", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetZeroTrustStrategy>},
        {28, "SetSaasProxy", &method_thunk<VPNClientRpcService, &VPNClientRpcService::Placeholder>},
        {29, "CheckProductVersion", &method_thunk<VPNClientRpcService, &VPNClientRpcService::Placeholder>},
        {30, "GetSubscribeMsg", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetSubscribeMsg>},
        {31, "GetPushMsgList", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetPushMsgList>},
        {32, "DoPushMsg", &method_thunk<VPNClientRpcService, &VPNClientRpcService::DoPushMsg>},
        {33, "VirtualCommOper", &method_thunk<VPNClientRpcService, &VPNClientRpcService::Placeholder>},
        {34, "ChangeTokenInfo", &method_thunk<VPNClientRpcService, &VPNClientRpcService::ChangeTokenInfo>},
        {35, "GetMessageCreateTime", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetMessageCreateTime>},
        {36, "GetMacAddress", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetMacAddress>},
        {37, "GetLogList", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetLogList>},
        {38, "GetSelectLogs", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetSelectLogs>},
        {39, "GetMqttInfo", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetMqttInfo>},
        {40, "LogoutMqtt", &method_thunk<VPNClientRpcService, &VPNClientRpcService::LogoutMqtt>},
        {41, "GetNetResource", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetNetResource>},
        {42, "GetSceneCreateTime", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetSceneCreateTime>},
        {44, "SetCustomConfig", &method_thunk<VPNClientRpcService, &VPNClientRpcService::SetCustomConfig>},
        {45, "GetAnonMqttInfo", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetAnonMqttInfo>},
        {46, "SetNetWorkStatus", &method_thunk<VPNClientRpcService, &VPNClientRpcService::SetNetWorkStatus>},
        {47, "SetSleepStatus", &method_thunk<VPNClientRpcService, &VPNClientRpcService::SetSleepStatus>},
        {48, "GetNeedAppPush", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetNeedAppPush>},
        {49, "ConAndGetMqttInfo", &method_thunk<VPNClientRpcService, &VPNClientRpcService::ConAndGetMqttInfo>},
        {50, "UpgradePkg", &method_thunk<VPNClientRpcService, &VPNClientRpcService::UpgradePkg>},
        {51, "SetLogInfoLevel", &method_thunk<VPNClientRpcService, &VPNClientRpcService::SetLogInfoLevel>},
        {52, "RestartClient", &method_thunk<VPNClientRpcService, &VPNClientRpcService::RestartClient>},
        {53, "GetLoginError", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetLoginError>},
        {54, "GetAuthorizeCredential", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetAuthorizeCredential>},
        {55, "ZovoDriveNotify", &method_thunk<VPNClientRpcService, &VPNClientRpcService::ZovoDriveNotify>},
        {56, "ManualProbeLine", &method_thunk<VPNClientRpcService, &VPNClientRpcService::ManualProbeLine>},
        {57, "SetExternalTunTapFD", &method_thunk<VPNClientRpcService, &VPNClientRpcService::SetExternalTunTapFD>},
        {58, "GetMemberLinkDiagnosis", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetMemberLinkDiagnosis>},
        {59, "SetMemberLinkDiagnosisConfig", &method_thunk<VPNClientRpcService, &VPNClientRpcService::SetMemberLinkDiagnosisConfig>},
        {60, "GetMemberLinkDiagnosisConfig", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetMemberLinkDiagnosisConfig>},
        {61, "CheckRpcServerInit", &method_thunk<VPNClientRpcService, &VPNClientRpcService::CheckRpcServerInit>},
        {62, "GetServiceInitInfo", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetServiceInitInfo>},
        {63, "StartWithZovoToken", &method_thunk<VPNClientRpcService, &VPNClientRpcService::StartWithZovoToken>},
        {64, "GetNetworkInfo", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetNetworkInfo>},
        {67, "GetRegionDomainInfo", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetRegionDomainInfo>},
        {68, "LoginByExplorer", &method_thunk<VPNClientRpcService, &VPNClientRpcService::LoginByExplorer>},
        {70, "GetDebugDumpString", &method_thunk<VPNClientRpcService, &VPNClientRpcService::GetDebugDumpString>},
        {71, "ChangeZovoTokenInfo", &method_thunk<VPNClientRpcService, &VPNClientRpcService::ChangeZovoTokenInfo>},
        {120, "SetCustomAllApiAddress", &method_thunk<VPNClientRpcService, &VPNClientRpcService::SetCustomAllApiAddress>},
        {121, "SetLoginMemo", &method_thunk<VPNClientRpcService, &VPNClientRpcService::SetLoginMemo>},
        {123, "SetAuthLocalServerAuthConfrim", &method_thunk<VPNClientRpcService, &VPNClientRpcService::SetAuthLocalServerAuthConfrim>},
        {0, nullptr, nullptr},
    };
    return rows;
}

// Gives the reactor its name; it is first run in install.
VPNClientRpcService::VPNClientRpcService() { m_reactor.SetName("rpc_service"); }

// Tears down in three steps: cancel the timer under the lock, stop the reactor without it, then
// drop the task. A heartbeat that is running takes m_heartbeatLock itself, so holding the lock
// across Stop could leave the two waiting for each other.
VPNClientRpcService::~VPNClientRpcService()
{
    {
        CAutoLock l(m_heartbeatLock);
        if (m_heartbeat) m_reactor.CancelTimer(m_heartbeat.get());
    }
    m_reactor.Stop();
    // A heartbeat already under way may have put a new task into m_heartbeat after the cancel
    // above, so the member is cleared after the reactor has stopped.
    CAutoLock l(m_heartbeatLock);
    m_heartbeat.reset();
}

// Looks the number up in kAuthorisedOnly. An action that is not listed is open to any uid: 6
// (Logout) is restricted, 10 (GetRunningStatus) is not.
bool VPNClientRpcService::IsAuthorisedOnly(int action)
{
    for (int a : kAuthorisedOnly)
        if (a == action) return true;
    return false;
}

// Accepts root and the user of the active console. Root passes without a lookup, and negative uids
// are refused before the comparison, so a negative console uid can never match a caller.
bool VPNClientRpcService::IsAuthorised(int64_t uid)
{
    if (uid == 0) return true;
    if (uid < 0) return false;
    uint64_t now = ClockTickMs();
    uint64_t at = m_consoleAt.load();
    // A time of 0 means that no lookup has been made yet. The subtraction is unsigned: if another
    // thread has just stored 1001 while this one read 1000, the result wraps to a huge number and
    // merely causes a fresh lookup. A change of console user is noticed once the cached answer is
    // older than kConsoleCacheMs.
    if (at == 0 || now - at > kConsoleCacheMs) {
        // The uid is stored before its time, so a thread that sees the new time also sees the uid
        // that belongs to it.
        m_consoleUid.store(zv::platform::ProcessSystem().ActiveConsoleUid());
        // A clock reading of 0 is kept as 1, because 0 would be taken for "never looked up" and
        // defeat the cache.
        m_consoleAt.store(now == 0 ? 1 : now);
    }
    return m_consoleUid.load() == uid;
}

// Hook that process calls ahead of the table lookup. Returning false would end the request with
// result code 0 and no handler run; this version lets each request through.
bool VPNClientRpcService::preprocess(request&, response&, session_ptr) { return true; }

void VPNClientRpcService::process(request& req, response& rsp, session_ptr s)
{
    // Set before anything else, so that each way out leaves a result code. An action without a
    // row, such as 43, ends the loop and adds nothing more to the reply.
    rsp.put_result_code(0);
    if (!preprocess(req, rsp, s)) return;
    int action = req.action();
    for (const method_entry* m = methods(); m->id > 0; ++m) {
        if (m->id != action) continue;
        // A request that comes without a session is judged as kUnknownUid instead of borrowing
        // some other identity.
        int64_t uid = s ? s->peer_uid() : rpc::kUnknownUid;
        // The check stands before the call through the table, so a refused handler has no effect
        // at all. The result code stays 0; the caller learns of the refusal from "return" and
        // "message".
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
    // The table row's name is not passed to a handler, so the log line identifies the action by
    // the number in the request.
    Guard("action", false, rsp, [&] {
        LOG_DEBUG("[rpc] action %d is not served by this build", req.action());
        rsp["return"] = false;
    });
}

void VPNClientRpcService::install()
{
    // The clock has to be in place before the reactor runs, so that its timers are measured by the
    // injected clock from the start.
    if (m_pClock) m_reactor.SetClock(m_pClock);
    m_reactor.Run(1);
    CAutoLock l(m_heartbeatLock);
    // A second call of install replaces the pending timer; without the cancel two heartbeat chains
    // would run side by side.
    if (m_heartbeat) m_reactor.CancelTimer(m_heartbeat.get());
    m_heartbeat = MakeTask([this] { OnTimerTaskImpl(); });
    // The delay of 0 sends the first heartbeat right away. Later ones follow kHeartbeatMs apart,
    // as each run of OnTimerTaskImpl arms the next.
    m_reactor.SetTimer(m_heartbeat.get(), 0, true);
}

// Keeps the heartbeat going by arming a new timer on each run and then firing the event. The swap
// of m_heartbeat happens under the lock because install and the destructor touch the same member
// from other threads.
void VPNClientRpcService::OnTimerTaskImpl()
{
    {
        CAutoLock l(m_heartbeatLock);
        if (m_heartbeat) m_reactor.CancelTimer(m_heartbeat.get());
        m_heartbeat = MakeTask([this] { OnTimerTaskImpl(); });
        m_reactor.SetTimer(m_heartbeat.get(), kHeartbeatMs, true);
    }
    // Fired after the lock is released, so that delivery to the queues cannot hold up install or
    // the destructor.
    _FireEvent(kHeartbeatEvent, Json::Value(Json::objectValue));
}

// Delivers one event to each registered queue, along with the cookie that was registered for it.
// Parameters are copied first, so the caller's value stays as it was.
void VPNClientRpcService::_FireEvent(int id, const Json::Value& parameters)
{
    // A value that is not an object, such as null or an array, becomes an empty object, because
    // the check value below is added by name and JsonCpp cannot do that on an array or a text.
    Json::Value p = parameters.isObject() ? parameters : Json::Value(Json::objectValue);
    int64_t now = m_pClock ? m_pClock->UnixSeconds() : ClockUnixSeconds();
    // Computed once, so the queues all get the same check value for one event. The injected clock
    // takes precedence, which lets a test fix the value.
    p["rpc_check"] = GetRpcCheck(static_cast<uint64_t>(now));
    // Credentials go only to queues of root and the console user; the others
    // get the same members with empty texts, made once per event.
    Json::Value withheld;
    // Guards the building of the withheld copy. With one root queue and two queues of other users,
    // WithoutSecrets runs once, at the first of the two; with root alone it does not run.
    bool made = false;
    for_each([&](const rpc::c_& c) {
        // HasSecrets is asked first, so events without credentials, heartbeats for instance, skip
        // the uid check and its possible console lookup.
        if (HasSecrets(id) && !IsAuthorised(c.dispatch->owner_uid())) {
            if (!made) {
                withheld = WithoutSecrets(id, p);
                made = true;
            }
            c.dispatch->invoke(id, withheld, static_cast<int>(c.cookie));
            return;
        }
        c.dispatch->invoke(id, p, static_cast<int>(c.cookie));
    });
}

// Must name the same events as the cases of WithoutSecrets. An event left out here goes to each
// queue in full, whatever WithoutSecrets would do with it; one listed here but without a case
// there would be copied unchanged.
bool VPNClientRpcService::HasSecrets(int id)
{
    switch (id) {
    case 1: case 5: case 104: case 117: case 130: case 131: case 401: return true;
    default: return false;
    }
}

Json::Value VPNClientRpcService::WithoutSecrets(int id, const Json::Value& parameters)
{
    // Works on a copy because _FireEvent still needs the full parameters for authorised queues
    // that come later in the loop.
    Json::Value p = parameters;
    switch (id) {
    // The keys are those the event itself uses, and they differ between events: here
    // "refreshtoken", in the session of event 104 "refresh_token". A renamed or added credential
    // member needs its key changed here as well.
    case 1: BlankTexts(p, {"token", "refreshtoken", "zovo_token", "zovo_refreshtoken"}); break;
    case 5: BlankTexts(p, {"login_code"}); break;
    case 104:
        // Tested first because indexing a missing member of a non-const JsonCpp value would create
        // it, and the event would gain a null "session".
        if (p.isMember("session"))
            BlankTexts(p["session"], {"vpnpwd", "token", "refresh_token", "zovo_token", "zovo_refresh_token"});
        break;
    case 117: {
        if (!p.isMember("config")) break;
        // The configuration travels as one text that holds JSON, so it has to be parsed before
        // single members can be blanked.
        Json::Value config;
        Json::Reader reader;
        // If the text cannot be read as an object there is no telling which part is a credential,
        // so all of it is withheld. The type test comes before asString, which raises an error for
        // arrays and objects.
        if (!p["config"].isString() || !reader.parse(p["config"].asString(), config) || !config.isObject()) {
            p["config"] = std::string();
            break;
        }
        // getMemberNames returns a list of its own, so members may be changed during the loop. For
        // example {"token":"abc","mtu":1400} becomes {"token":"","mtu":1400}; a value that is not
        // a text stays as it is.
        for (const std::string& key : config.getMemberNames())
            if (IsSecretConfigKey(key) && config[key].isString()) config[key] = std::string();
        // Writing the document anew may change its spacing and line breaks, so receivers should
        // compare parsed values, not the raw text.
        p["config"] = Json::StyledWriter().write(config);
        break;
    }
    case 130: BlankTexts(p, {"token", "auth"}); break;
    case 131: BlankTexts(p, {"auth", "equtoken"}); break;
    case 401: BlankTexts(p, {"code"}); break;
    default: break;
    }
    return p;
}

// ---- login and token actions ---------------------------------------------------------

VpnClientCommon& VPNClientRpcService::ClientOrThrow()
{
    // Handlers call this before they change anything, so with no client the exception ends them
    // while the global API address and the logout flag are still untouched.
    if (!m_pClient) throw std::runtime_error("no vpn client");
    return *m_pClient;
}

bool VPNClientRpcService::IsAllowedApiAddress(const std::string& address)
{
    const bool plain_http = address.compare(0, 7, "http://") == 0;
    const std::string host = HostOf(address);
    // An address without a host is refused before any comparison, so it cannot be matched against
    // an empty host on the other side.
    if (host.empty()) return false;
    std::string listed = Configure::instance().GetConfigValue("rpc", "allowed_api_hosts", std::string());
    size_t at = 0;
    // Commas and spaces both separate entries. For "a.example, b.example" the first piece ends at
    // 9, the space at 10 gives an empty piece that the end > at test skips, and the last piece
    // runs from 11 to 20. Then at becomes 21 and the loop ends. An empty setting takes one pass
    // and matches nothing.
    while (at <= listed.size()) {
        size_t end = listed.find_first_of(", ", at);
        if (end == std::string::npos) end = listed.size();
        if (end > at && vpn_reply::SameAuthority(HostOf(listed.substr(at, end - at)), host)) return true;
        at = end + 1;
    }
    // Placed after the configured list and before the built-in sources, so an unencrypted address
    // has to be named in the configuration to be accepted.
    if (plain_http) return false;
    if (vpn_reply::SameAuthority(HostOf(kDefaultAPIAddr), host)) return true;
    if (vpn_reply::SameAuthority(HostOf(GetGlobalString(g_strAPIAddr)), host)) return true;
    CRegionDomainMgr* domains = CRegionDomainMgr::Instance();
    // Without a domain manager the answer is no, like that for an unknown host.
    return domains && domains->HasDomainHost(host);
}

// Makes an address given with a login the one in use, both in the global setting and in the
// client. The whole check comes before the first store, so a refused address changes neither of
// them.
void VPNClientRpcService::ApplyApiAddress(const std::string& address, bool info_level, response& rsp)
{
    // An empty text means the caller gave no address; the one in use stays and no check is needed.
    if (address.empty()) return;
    if (!IsAllowedApiAddress(address)) {
        // The exception leaves the handler at once, so the text for the caller has to be in the
        // reply before it is thrown.
        rsp["message"] = kApiAddressNotAllowed;
        throw std::runtime_error(kApiAddressNotAllowed);
    }
    // The global is set before ClientOrThrow could throw here. The handlers fetch the client ahead
    // of this call, so a missing client has ended the request before the address is stored.
    SetGlobalString(g_strAPIAddr, address);
    ClientOrThrow().SetCustomApiAddress(address);
    if (info_level)
        LOG_INFO("[rpc] api addess is %s", address.c_str());
    else
        LOG_DEBUG("[rpc] api addess is %s", address.c_str());
}

void VPNClientRpcService::LoginByAccount(request& req, response& rsp, session_ptr)
{
    Guard("Login by Account", true, rsp, [&] {
        Params p(req.parameters());
        const std::string user = p.Text("user_name"), pwd = p.Text("pwd"), sn = p.Text("sn");
        const std::string api = p.Text("api_addr");
        const bool md5 = p.Bool("md5");
        // The user name is logged, the password is not; the other logins likewise keep their codes
        // and tokens out of the log.
        LOG_INFO("[rpc] start to Login by account:%s ", user.c_str());
        VpnClientCommon& client = ClientOrThrow();
        // Comes before the login call, so that the new address is in place when the login starts
        // and a refused address prevents the login.
        ApplyApiAddress(api, false, rsp);
        client.LoginByAccount(user, pwd, md5, sn);
        LOG_DEBUG("[rpc] Login by Account %s successfully", user.c_str());
        // Reached when nothing above has thrown. It says that the login call returned; the result
        // of a login is reported by the events OnVPNLoginSuccess and OnVPNLoginError.
        rsp["return"] = true;
    });
}

void VPNClientRpcService::LoginByPhone(request& req, response& rsp, session_ptr)
{
    Guard("Login by phone", true, rsp, [&] {
        Params p(req.parameters());
        const std::string phone = p.Text("phone"), code = p.Text("code"), api = p.Text("api_addr");
        const std::string identity = p.Text("account_identity");
        LOG_INFO("[rpc] start to Login by phone:%s ", phone.c_str());
        VpnClientCommon& client = ClientOrThrow();
        ApplyApiAddress(api, false, rsp);
        // The identity is passed on as it came, so what an empty one means is up to the client,
        // not this handler.
        client.LoginByPhone(phone, code, identity);
        LOG_DEBUG("[rpc] Login by phone %s successfully", phone.c_str());
        rsp["return"] = true;
    });
}

void VPNClientRpcService::LoginByWechat(request& req, response& rsp, session_ptr)
{
    Guard("Login by Wechat", true, rsp, [&] {
        Params p(req.parameters());
        const std::string code = p.Text("wechat_code"), api = p.Text("api_addr");
        const std::string identity = p.Text("account_identity");
        LOG_INFO("[rpc] start to Login by wechat");
        VpnClientCommon& client = ClientOrThrow();
        ApplyApiAddress(api, false, rsp);
        // Takes a code from the caller instead of a password; since the code is a credential, the
        // log lines around it say nothing but that the login began and ended.
        client.LoginByWechat(code, identity);
        LOG_DEBUG("[rpc] Login by Wechat successfully");
        rsp["return"] = true;
    });
}

void VPNClientRpcService::LoginByExplorer(request& req, response& rsp, session_ptr)
{
    Guard("Login by Explorer", false, rsp, [&] {
        Params p(req.parameters());
        const std::string type = p.Text("type"), code = p.Text("code"), api = p.Text("api_addr");
        LOG_INFO("[rpc] start to Login by explorer, type:%s ", type.c_str());
        VpnClientCommon& client = ClientOrThrow();
        ApplyApiAddress(api, false, rsp);
        // The type is passed on and logged as given; no list of known types is kept here, so a new
        // one needs no change in this handler.
        client.LoginByExplorer(type, code);
        LOG_DEBUG("[rpc] Login by Explorer successfully");
        rsp["return"] = true;
    });
}

void VPNClientRpcService::LoginByToken(request& req, response& rsp, session_ptr)
{
    Guard("Login by Token", true, rsp, [&] {
        Params p(req.parameters());
        const bool check_conflict = p.Bool("check_conflict"), security_checked = p.Bool("security_checked");
        const bool manual = p.Bool("manual_login");
        const std::string api = p.Text("api_addr");
        VpnTokenInfo token, zovo;
        // Both access tokens go through DecodeVpnToken, while the refresh tokens are taken as
        // sent.
        token.strToken = DecodeVpnToken(p.Text("token"));
        token.strRefreshToken = p.Text("refresh_token");
        zovo.strToken = DecodeVpnToken(p.Text("zovo_token"));
        zovo.strRefreshToken = p.Text("zovo_refresh_token");
        // Read as signed numbers so that a negative time can still be recognised; see the
        // conversion below.
        const int64_t times[] = {p.Int64("create_token"), p.Int64("refresh_timeout"), p.Int64("zovo_create_token"),
                                 p.Int64("zovo_refresh_timeout")};
        LOG_INFO("[rpc] start to Login by token ,bSecurityChecked = %d, bManualLogin=%d, bCheckConflict=%d",
                 security_checked ? 1 : 0, manual ? 1 : 0, check_conflict ? 1 : 0);
        // The posted login answers nobody, so a set that cannot log in is
        // refused now, before anything is posted.
        bool parsed = times[0] >= 0 && times[1] >= 0 && times[2] >= 0 && times[3] >= 0;
        // The casts are made after the sign test, because -1 as uint64_t would become
        // 18446744073709551615, a time in the far future.
        if (parsed) {
            token.nCreateTime = static_cast<uint64_t>(times[0]);
            token.nRefreshTimeout = static_cast<uint64_t>(times[1]);
            zovo.nCreateTime = static_cast<uint64_t>(times[2]);
            zovo.nRefreshTimeout = static_cast<uint64_t>(times[3]);
            VpnTokenHelper helper;
            VpnZovoTokenHelper zovo_helper;
            // The VPN token is required and must parse. The zovo token may be left out, but one
            // that is given has to parse too, or the whole set is refused.
            parsed = !token.strToken.empty() && helper.Parse(token) && (zovo.strToken.empty() || zovo_helper.Parse(zovo));
        }
        if (!parsed) {
            rsp["message"] = kParseTokenFail;
            throw std::runtime_error(kParseTokenFail);
        }
        VpnClientCommon& client = ClientOrThrow();
        ApplyApiAddress(api, false, rsp);
        // Cleared once the token set and the address have been accepted, so a refused request does
        // not undo an earlier logout.
        m_bLogout = false;
        client.LoginByToken(token, zovo, check_conflict, security_checked, manual);
        LOG_DEBUG("[rpc] Login by Token successfully");
        rsp["return"] = true;
    });
}

void VPNClientRpcService::LoginByCustom(request& req, response& rsp, session_ptr)
{
    Guard("Login by custom", true, rsp, [&] {
        Params p(req.parameters());
        const std::string account = p.Text("account"), package = p.Text("package"), sn = p.Text("sn");
        const std::string api = p.Text("api_addr");
        LOG_INFO("[rpc] start to Login by custom %s ", account.c_str());
        VpnClientCommon& client = ClientOrThrow();
        // Passes true for info_level, so this login records its address at info level where the
        // others use debug.
        ApplyApiAddress(api, true, rsp);
        client.LoginByCustom(account, package, sn);
        LOG_DEBUG("[rpc] Login by custom %s successfully", account.c_str());
        rsp["return"] = true;
    });
}

void VPNClientRpcService::Logout(request& req, response& rsp, session_ptr)
{
    Guard(
        "Logout", false, rsp,
        [&] {
            Params p(req.parameters());
            // The flag appears in the log line and has no influence on what the logout does.
            const std::string flag = p.Text("flag");
            // Takes effect when m_pServiceMain is set. If the reactor does not accept the delayed
            // stop, the stop is requested directly, so the wish to end the service is not lost.
            const bool stop_app = p.Bool("stopapp");
            const Json::Value& reset = p.Raw("reset_token");
            // The token is reset unless the caller clearly says no. A missing value gives true,
            // and so does the text "false", which is neither a boolean nor a whole number; false
            // and 0 give false.
            const bool reset_token = (reset.isBool() || reset.isIntegral()) ? reset.asBool() : true;
            LOG_INFO("[rpc] Logout ...,bStopApp=%d, bResetToken=%d, strFlag=%s", stop_app ? 1 : 0,
                     reset_token ? 1 : 0, flag.c_str());
            VpnClientCommon& client = ClientOrThrow();
            // Set before ForceLogout, so that whatever the logout sets off already finds the flag
            // raised.
            m_bLogout = true;
            client.ForceLogout(reset_token);
            // The stop waits a moment on the service's reactor so that this
            // reply is written before the server closes its connections.
            if (stop_app && m_pServiceMain &&
                !m_reactor.SetTimer(MakeTask([] { RequestServiceStop(); }), kStopAppDelayMs, true))
                RequestServiceStop();
            rsp["return"] = true;
        },
        [&] {
            // Tests the pointer instead of calling ClientOrThrow, so that a missing client does
            // not raise a further exception from this step.
            if (m_pClient) m_pClient->Stop(true);
        });
}

void VPNClientRpcService::Relogin(request& req, response& rsp, session_ptr)
{
    Guard(
        "rpc relogin", true, rsp,
        [&] {
            Params p(req.parameters());
            const std::string flag = p.Text("flag");
            const bool security_checked = p.Bool("security_checked"), manual = p.Bool("manual_login");
            LOG_INFO("[rpc] start to relogin,flag=%s, bSecurityChecked=%d, bManualLogin=%d", flag.c_str(),
                     security_checked ? 1 : 0, manual ? 1 : 0);
            VpnClientCommon& client = ClientOrThrow();
            // Takes back the mark that Logout sets; like there, it happens before the client is
            // told to act.
            m_bLogout = false;
            // Handed over before ForceRelogin, so the relogin starts with this request's value and
            // not with that of an earlier one.
            client.SetSecurityChecked(security_checked);
            client.ForceRelogin(manual);
            rsp["return"] = true;
        },
        [&] {
            if (m_pClient) m_pClient->Stop(true);
        });
}

// Switches the network on or off, depending on "close". Unlike Logout and Relogin it leaves
// m_bLogout alone, so turning the network off here is not recorded as a logout by the user.
void VPNClientRpcService::Network(request& req, response& rsp, session_ptr)
{
    Guard(
        "rpc Network", true, rsp,
        [&] {
            LOG_INFO("[rpc] start to network");
            Params p(req.parameters());
            const bool close = p.Bool("close");
            VpnClientCommon& client = ClientOrThrow();
            // Recorded for both directions and ahead of the branch, so the client knows the latest
            // wish before it starts to act on it.
            client.SetVpnCloseLast(close);
            if (close) {
                client.Logout(false);
            } else {
                // Both marks are set before Network, so the connection starts out as one that was
                // asked for by hand and has its security check behind it.
                client.SetManualNetwork(true);
                client.SetSecurityChecked(true);
                client.Network();
            }
            rsp["return"] = true;
        },
        [&] {
            if (m_pClient) m_pClient->Stop(true);
        });
}

void VPNClientRpcService::GetAPIToken(request&, response& rsp, session_ptr)
{
    Guard("GetToken", false, rsp, [&] {
        LOG_INFO("[rpc] get token");
        VpnClientCommon& client = ClientOrThrow();
        std::string token;
        const bool ok = client.WaitToken(token);
        // Token and status are written whether or not the wait succeeded, so callers must look at
        // "return" before they use the token.
        rsp["token"] = DecodeVpnToken(token);
        rsp["return"] = ok;
        // Read after the wait, so it describes the state that the wait ended in.
        rsp["status"] = client.TokenStatus();
    });
}

namespace {

// The refresh half of a token set is taken only when all three of its keys
// are given; then the token may be refreshed.
bool ReadRefreshHalf(const Params& p, const char* refresh, const char* timeout, const char* created,
                     VpnTokenInfo& info)
{
    // All three tests come before the first assignment, so an incomplete set leaves info
    // untouched. With "refresh_token" and "create_token" but no "refresh_timeout" the result is
    // false and no refresh field is filled.
    if (!p.Has(refresh) || !p.Has(timeout) || !p.Has(created)) return false;
    info.strRefreshToken = p.Text(refresh);
    info.nRefreshTimeout = p.Time(timeout);
    info.nCreateTime = p.Time(created);
    return true;
}

}  // namespace

void VPNClientRpcService::ChangeTokenInfo(request& req, response& rsp, session_ptr)
{
    Guard("ChangeTokenInfo", false, rsp, [&] {
        LOG_INFO("[rpc] Change Token Info");
        Params p(req.parameters());
        VpnClientCommon& client = ClientOrThrow();
        VpnTokenInfo token;
        token.strToken = DecodeVpnToken(p.Text("token"));
        // The answer depends on the keys of the VPN token alone; the zovo fields read further down
        // do not affect it.
        const bool need_refresh = ReadRefreshHalf(p, "refresh_token", "refresh_timeout", "create_token", token);
        VpnTokenInfo zovo;
        // Asks for the type, not for content: an empty text counts as given and is used, while a
        // missing or non-text value leaves the stored zovo set in force.
        const bool zovo_given = p.Raw("zovo_token").isString();
        if (zovo_given) {
            zovo.strToken = DecodeVpnToken(p.Text("zovo_token"));
            zovo.strRefreshToken = p.Text("zovo_refresh_token");
            zovo.nRefreshTimeout = p.Time("zovo_refresh_timeout");
            zovo.nCreateTime = p.Time("zovo_create_token");
        }
        // Told to the client before the new tokens arrive, so that it does not apply the refresh
        // setting of the previous set to them.
        client.SetNeedRefreshToken(need_refresh);
        LOG_DEBUG("[rpc] token info arrived, refreshable=%d", need_refresh ? 1 : 0);
        // The client call takes both sets. When the caller sends no zovo token, the stored one is
        // loaded and passed along, so that changing the VPN token does not replace it with an
        // empty set.
        if (!zovo_given) Configure::instance().GetZovoTokenInfo(zovo);
        std::string message;
        const bool ok = client.ChangeTokenInfo(token, zovo, message);
        rsp["message"] = message;
        rsp["return"] = ok;
    });
}

void VPNClientRpcService::ChangeZovoTokenInfo(request& req, response& rsp, session_ptr)
{
    Guard("ChangeZovoTokenInfo", false, rsp, [&] {
        LOG_INFO("[rpc] Change ZovoToken Info");
        Params p(req.parameters());
        VpnClientCommon& client = ClientOrThrow();
        VpnTokenInfo zovo;
        // Used as sent, without DecodeVpnToken. The refresh fields are read under the plain names
        // "refresh_token", "refresh_timeout" and "create_token", although they belong to the zovo
        // token here.
        zovo.strToken = p.Text("zovo_token");
        const bool need_refresh = ReadRefreshHalf(p, "refresh_token", "refresh_timeout", "create_token", zovo);
        client.SetNeedRefreshToken(need_refresh);
        std::string message;
        const bool ok = client.ChangeZovoTokenInfo(zovo, message);
        rsp["message"] = message;
        rsp["return"] = ok;
    });
}

void VPNClientRpcService::StartWithZovoToken(request& req, response& rsp, session_ptr)
{
    Guard("StartWithZovoToken", false, rsp, [&] {
        LOG_INFO("[rpc] StartWithZovoToken");
        Params p(req.parameters());
        VpnClientCommon& client = ClientOrThrow();
        VpnTokenInfo zovo;
        zovo.strToken = p.Text("zovo_token");
        const bool need_refresh = ReadRefreshHalf(p, "refresh_token", "refresh_timeout", "create_token", zovo);
        const std::string api = p.Text("api_addr");
        // Checked ahead of the first change, so a refused address leaves the refresh setting, the
        // token and the login as they were. ApplyApiAddress repeats the check further down when it
        // stores the address.
        if (!api.empty() && !IsAllowedApiAddress(api)) {
            rsp["message"] = kApiAddressNotAllowed;
            throw std::runtime_error(kApiAddressNotAllowed);
        }
        client.SetNeedRefreshToken(need_refresh);
        ApplyApiAddress(api, false, rsp);
        std::string message;
        // The result is kept and reported after the relogin. "return" therefore tells whether the
        // token was changed; it does not tell whether the relogin worked.
        const bool ok = client.ChangeZovoTokenInfo(zovo, message);
        // The application expects a relogin whatever became of the token.
        client.ForceRelogin(true);
        rsp["message"] = message;
        rsp["return"] = ok;
    });
}

// ---- events ----------------------------------------------------------------------------

void VPNClientRpcService::OnVPNLoginSuccess(const VpnClientSession& session)
{
    // Event 1 is among those with credentials, so the member names WriteLoginSession uses have to
    // agree with the list in WithoutSecrets.
    BuildAndFire("OnVPNLoginSuccess", 1, [&](Json::Value& p) { rpc_records::WriteLoginSession(session, p); });
}

void VPNClientRpcService::OnVPNLoginError(int code, const std::string& cause, bool relogin, int delay,
                                          const std::string& account, const std::string& vpnid,
                                          const std::string& login_account, const std::string& login_code,
                                          const std::string& account_network, const std::string& vpnid_network)
{
    BuildAndFire("OnVPNLoginError", 5, [&](Json::Value& p) {
        p["cause"] = cause;
        p["err_no"] = code;
        p["reconnect"] = relogin;
        p["reconnect_delay"] = delay;
        p["account"] = account;
        p["vpnid"] = vpnid;
        p["login_account"] = login_account;
        // A credential: WithoutSecrets blanks this member of event 5, while the account names
        // beside it go to each queue.
        p["login_code"] = login_code;
        p["account_net"] = account_network;
        p["vpnid_net"] = vpnid_network;
    });
}

void VPNClientRpcService::OnVPNLoginRegisterZovoAccount(const std::string& mobile)
{
    BuildAndFire("OnVPNLoginRegisterZovoAccount", 143, [&](Json::Value& p) { p["mobile"] = mobile; });
}

void VPNClientRpcService::OnVpnNetworkPhase(ERunningPhase phase, ERunningPhaseStatus status)
{
    BuildAndFire("OnVpnNetworkPhase", 6, [&](Json::Value& p) {
        // The enum values go out as plain numbers, so reordering ERunningPhase or
        // ERunningPhaseStatus would change what receivers read.
        p["phase"] = static_cast<int>(phase);
        p["status"] = static_cast<int>(status);
    });
}

void VPNClientRpcService::OnVpnNetworkSuccess(uint32_t, uint16_t)
{
    // Nothing is filled in, and the two arguments are not passed on: the event itself is the
    // message. Other callbacks with an empty function work the same way.
    BuildAndFire("OnVpnNetworkSuccess", 100, [](Json::Value&) {});
}

void VPNClientRpcService::OnVpnNetworkDisconnect(uint32_t reason, bool for_logout, bool reconnect, int delay,
                                                 uint32_t)
{
    BuildAndFire("OnVpnNetworkDisconnect", 104, [&](Json::Value& p) {
        p["reson"] = static_cast<unsigned>(reason);
        p["forlogout"] = for_logout;
        p["reconnect"] = reconnect;
        p["reconnect_delay"] = delay;
        // With no client a default session is written, so the event has its "session" part in
        // either case. Its credentials are blanked for queues that are not authorised.
        p["session"] = rpc_records::NetworkSession(m_pClient ? m_pClient->GetSession() : VpnClientSession());
    });
}

void VPNClientRpcService::OnVNCInit(int result)
{
    BuildAndFire("OnVNCInit", 105, [&](Json::Value& p) { p["result"] = result; });
}

void VPNClientRpcService::OnVNCLoad() { BuildAndFire("OnVNCLoad", 108, [](Json::Value&) {}); }

void VPNClientRpcService::OnVPNGroupInfoUpdate(const VpnGroupItem& group)
{
    BuildAndFire("OnVPNGroupInfoUpdate", 101, [&](Json::Value& p) {
        Json::Value g(Json::objectValue);
        g["id"] = static_cast<int>(group.networkid);
        g["type"] = static_cast<int>(group.type);
        g["name"] = group.name;
        // A single group is sent as a list of one. JsonCpp turns the missing member into an array
        // on the first append.
        p["grps"].append(std::move(g));
    });
}

void VPNClientRpcService::OnVPNBypassChange(const std::vector<BYPASS_ROUTE>& routes)
{
    BuildAndFire("OnVPNBypassChange", 106, [&](Json::Value& p) {
        // An empty route list never reaches the append, so the event then has no "bypass_routes"
        // member; receivers have to read its absence as "no routes".
        for (const BYPASS_ROUTE& r : routes) {
            Json::Value v(Json::objectValue);
            v["id"] = static_cast<unsigned>(r.id);
            v["target"] = r.target;
            v["gateway"] = r.gateway;
            v["netmask"] = r.netmask;
            v["hide"] = r.enabled;
            p["bypass_routes"].append(std::move(v));
        }
    });
}

void VPNClientRpcService::OnVpnUdateStrategies(const std::string& text)
{
    // The strategy goes out as one text and is not parsed here, so its form is a matter between
    // the sender and the receiver.
    BuildAndFire("OnVpnUdateStrategies", 129, [&](Json::Value& p) { p["strategy"] = text; });
}

void VPNClientRpcService::OnVpnNetResouceUpdate(const std::string& text)
{
    BuildAndFire("OnVpnNetResouceUpdate", 139, [&](Json::Value& p) { p["resouce"] = text; });
}

void VPNClientRpcService::OnPromptMessage(uint16_t type, const std::string& title, const std::string& message,
                                          int content_type, int position)
{
    BuildAndFire("OnPromptMessage", 405, [&](Json::Value& p) {
        p["type"] = static_cast<int>(type);
        p["title"] = title;
        p["msg"] = message;
        p["msg_type"] = content_type;
        p["msg_pos"] = position;
    });
}

void VPNClientRpcService::OnAuthLocalServerNeedConfirm()
{
    // The one request an answer of the application may settle.
    const int64_t now = m_pClock ? m_pClock->UnixSeconds() : ClockUnixSeconds();
    // Stored before the event is sent, so that a quick answer already finds the time of its
    // request. A clock reading of 0 or less is kept as 1, which leaves 0 distinct from any
    // recorded request.
    m_consentAskedAt.store(now > 0 ? now : 1);
    BuildAndFire("OnAuthLocalServerNeedConfirm", 151, [](Json::Value&) {});
}

void VPNClientRpcService::OnDomainListUpdated(const std::string& info)
{
    BuildAndFire("OnDomainListUpdated", 409, [&](Json::Value& p) { p["domain_info"] = info; });
}

// ---- member and net-group events -------------------------------------------------------

void VPNClientRpcService::OnVpnAllMemberUpdate(const std::list<MyVPNGrpMbr>& members)
{
    BuildAndFire("OnVpnAllMemberUpdate", 102, [&](Json::Value& p) {
        // As with the bypass routes, an empty list produces no "mbrs" member at all.
        for (const MyVPNGrpMbr& m : members) p["mbrs"].append(rpc_records::Member(m));
    });
}

void VPNClientRpcService::OnMemerInsertEvent(const VPNGroupMember& m)
{
    // Assigning to p puts the member's fields at the top level of the event. The net-group events
    // below nest theirs under "net_group", so receivers cannot read both in one way.
    BuildAndFire("OnMemerInsertEvent", 122, [&](Json::Value& p) { p = rpc_records::Member(m); });
}

void VPNClientRpcService::OnMemerDeleteEvent(const VPNGroupMember& m)
{
    BuildAndFire("OnMemerDeleteEvent", 123, [&](Json::Value& p) { p = rpc_records::Member(m); });
}

void VPNClientRpcService::OnMemerUpdateEvent(const VPNGroupMember& m, uint32_t old_vgrpid, bool moved)
{
    BuildAndFire("OnMemerUpdateEvent", 124, [&](Json::Value& p) {
        // Has to come first: the assignment replaces the whole object and would wipe out the two
        // members added after it.
        p = rpc_records::Member(m);
        p["old_net_group_id"] = static_cast<unsigned>(old_vgrpid);
        p["is_move"] = moved;
    });
}

void VPNClientRpcService::OnVpnAllGroupUpdate(const std::vector<VpnNetGroup>& groups)
{
    BuildAndFire("OnVpnAllGroupUpdate", 118, [&](Json::Value& p) {
        // Created as an array up front, so that having no groups gives an empty "net_group_list"
        // instead of a missing member.
        Json::Value list(Json::arrayValue);
        for (const VpnNetGroup& g : groups) list.append(rpc_records::NetGroup(g));
        p["net_group_list"] = std::move(list);
    });
}

void VPNClientRpcService::OnNetGroupInsertEvent(const VpnNetGroup& g)
{
    BuildAndFire("OnNetGroupInsertEvent", 119, [&](Json::Value& p) { p["net_group"] = rpc_records::NetGroup(g); });
}

void VPNClientRpcService::OnNetGroupDeleteEvent(const VpnNetGroup& g)
{
    BuildAndFire("OnNetGroupDeleteEvent", 120, [&](Json::Value& p) { p["net_group"] = rpc_records::NetGroup(g); });
}

void VPNClientRpcService::OnNetGroupUpdateEvent(const VpnNetGroup& g, uint32_t old_pid, bool moved)
{
    BuildAndFire("OnNetGroupUpdateEvent", 121, [&](Json::Value& p) {
        Json::Value v = rpc_records::NetGroup(g);
        // The previous parent and the move mark are placed inside the group object, whereas event
        // 124 puts its counterparts beside the member's fields and calls the mark "is_move".
        v["old_pid"] = static_cast<unsigned>(old_pid);
        v["is_moved"] = moved;
        p["net_group"] = v;
    });
}

void VPNClientRpcService::OnVPNConnectTypeChanged(int member_id, int force_forward, EConnectType type)
{
    BuildAndFire("OnVPNConnectTypeChanged", 109, [&](Json::Value& p) {
        p["force_forward"] = force_forward;
        p["mbr_id"] = member_id;
        p["connect_type"] = static_cast<int>(type);
    });
}

void VPNClientRpcService::OnUpdateMemberAttribute(const std::string& hex)
{
    BuildAndFire("OnUpdateMemberAttribute", 404, [&](Json::Value& p) { p["msg"] = hex; });
}

// ---- account, push-message and service events ------------------------------------------

void VPNClientRpcService::OnVPNLogout(bool relogin, const std::string& message)
{
    LOG_INFO("[rpc] OnVPNLoginOut  ...");
    // Without a relogin the stored VPN password must not outlive the logout.
    if (!relogin) Configure::instance().SetVPNLoginVPNPwd(std::string());
    // Sent after the stored password has been dealt with, so a receiver that reacts at once no
    // longer finds it. The relogin flag is not part of the event.
    BuildAndFire("OnVPNLogout", 3, [&](Json::Value& p) { p["message"] = message; });
}

void VPNClientRpcService::OnVPNUnbindMobile() { BuildAndFire("OnVPNUnbindMobile", 107, [](Json::Value&) {}); }

void VPNClientRpcService::OnVPNBindMobile(const std::string& mobile)
{
    BuildAndFire("OnVPNBindMobile", 111, [&](Json::Value& p) { p["mobile"] = mobile; });
}

void VPNClientRpcService::OnVPNMemoChanged(const std::string& memo)
{
    BuildAndFire("OnVPNMemoChanged", 112, [&](Json::Value& p) { p["memo"] = memo; });
}

void VPNClientRpcService::OnVPNReset() { BuildAndFire("OnVPNReset", 113, [](Json::Value&) {}); }

void VPNClientRpcService::OnVPNPwdChanged() { BuildAndFire("OnVPNPwdChanged", 114, [](Json::Value&) {}); }

void VPNClientRpcService::OnVPNNetworkNameChanged(const std::string& name)
{
    BuildAndFire("OnVPNNetworkNameChanged", 115, [&](Json::Value& p) { p["name"] = name; });
}

void VPNClientRpcService::OnVPNConfigChanged(const std::string& config)
{
    // The document has to stay a text under this key, because WithoutSecrets looks for it there,
    // parses it and blanks its credentials for queues that are not authorised.
    BuildAndFire("OnVPNConfigChanged", 117, [&](Json::Value& p) { p["config"] = config; });
}

void VPNClientRpcService::OnVPNChangedNotice() { BuildAndFire("OnVPNChangedNotice", 127, [](Json::Value&) {}); }

void VPNClientRpcService::OnVPNChangedResource()
{
    BuildAndFire("OnVPNChangedResource", 128, [](Json::Value&) {});
}

void VPNClientRpcService::OnVPNBindToken(const std::string& vpnid, const std::string& token, const std::string& auth)
{
    BuildAndFire("OnVPNBindToken", 130, [&](Json::Value& p) {
        // Token and auth are the members that WithoutSecrets blanks for event 130; the vpnid
        // reaches the other queues unchanged.
        p["token"] = token;
        p["auth"] = auth;
        p["vpnid"] = vpnid;
    });
}

void VPNClientRpcService::OnVPNVerifyToken(int type, const std::string& vpnid, const std::string& auth,
                                           const std::string& equname, const std::string& mobile,
                                           const std::string& equtoken)
{
    BuildAndFire("OnVPNVerifyToken", 131, [&](Json::Value& p) {
        p["type"] = type;
        p["auth"] = auth;
        p["vpnid"] = vpnid;
        p["equname"] = equname;
        p["mobile"] = mobile;
        // Together with "auth" this is withheld from queues that are not authorised; the device
        // name and the mobile number are sent to them.
        p["equtoken"] = equtoken;
    });
}

void VPNClientRpcService::OnVPNChangedLoginDevice(const std::string& op, int device_id)
{
    BuildAndFire("OnVPNChangedLoginDevice", 132, [&](Json::Value& p) {
        p["op"] = op;
        p["deviceid"] = device_id;
    });
}

void VPNClientRpcService::OnVPNUnbindWechat() { BuildAndFire("OnVPNUnbindWechat", 133, [](Json::Value&) {}); }

void VPNClientRpcService::OnMemberLoginEvent(int platform, const std::string& device)
{
    BuildAndFire("OnMemberLoginEvent", 134, [&](Json::Value& p) {
        p["platform"] = platform;
        p["device"] = device;
    });
}

void VPNClientRpcService::OnVpnCheckProduct(const std::string& vpnid)
{
    BuildAndFire("OnVpnCheckProduct", 135, [&](Json::Value& p) { p["vpnid"] = vpnid; });
}

void VPNClientRpcService::OnOptStatus(int status)
{
    BuildAndFire("OnOptStatus", 136, [&](Json::Value& p) { p["otpstatus"] = status; });
}

void VPNClientRpcService::OnVPNBindWechat(const std::string& nick)
{
    BuildAndFire("OnVPNBindWechat", 138, [&](Json::Value& p) { p["nick"] = nick; });
}

void VPNClientRpcService::OnVersionClosure(VersionClosureInfo& info)
{
    // The record becomes the whole event, so any member added here later has to follow this
    // assignment.
    BuildAndFire("OnVersionClosure", 140, [&](Json::Value& p) { p = rpc_records::VersionClosure(info); });
}

void VPNClientRpcService::OnDnsinfoUpdate(const std::vector<std::string>& domains,
                                          const std::vector<std::string>& servers)
{
    BuildAndFire("OnDnsinfoUpdate", 141, [&](Json::Value& p) {
        // Each name is wrapped in an object of its own: the domain a.example gives
        // "Domain":[{"strDomain":"a.example"}]. The servers follow the same pattern, and an empty
        // list leaves its member out.
        for (const std::string& d : domains) {
            Json::Value v(Json::objectValue);
            v["strDomain"] = d;
            p["Domain"].append(std::move(v));
        }
        for (const std::string& s : servers) {
            Json::Value v(Json::objectValue);
            v["strServer"] = s;
            p["Server"].append(std::move(v));
        }
    });
}

void VPNClientRpcService::OnVPNDisconnectWifi() { BuildAndFire("OnVPNDisconnectWifi", 142, [](Json::Value&) {}); }

void VPNClientRpcService::OnZovoDestoryAccount()
{
    BuildAndFire("OnZovoDestoryAccount", 144, [](Json::Value&) {});
}

void VPNClientRpcService::OnPushConMqttSucess(VpnMqttInfo& info)
{
    // Takes the id alone from info; its other fields do not leave the service with this event.
    BuildAndFire("OnPushConMqttSucess", 145, [&](Json::Value& p) { p["mqttid"] = info.mqttid; });
}

void VPNClientRpcService::OnShowPopupInfo(const VpnPopupInfo& popup)
{
    // Replaces the event object with the record, so the popup's fields stand at the top level.
    BuildAndFire("OnShowPopupInfo", 146, [&](Json::Value& p) { p = rpc_records::Popup(popup); });
}

void VPNClientRpcService::OnVPNRenewWifiInfo() { BuildAndFire("OnVPNRenewWifiInfo", 147, [](Json::Value&) {}); }

void VPNClientRpcService::OnUpgradeResult(int code, const std::string& message)
{
    BuildAndFire("OnUpgradeResult", 148, [&](Json::Value& p) {
        p["code"] = code;
        p["msg"] = message;
    });
}

void VPNClientRpcService::OnVPNConfigUpdateHistory()
{
    BuildAndFire("OnVPNConfigUpdateHistory", 149, [](Json::Value&) {});
}

void VPNClientRpcService::OnVPNOpsChanged(const std::string& sn, const std::string& name, bool online)
{
    BuildAndFire("OnVPNOpsChanged", 150, [&](Json::Value& p) {
        p["sn"] = sn;
        p["name"] = name;
        p["online"] = online;
    });
}

void VPNClientRpcService::OnCustomizedQuite() { BuildAndFire("OnCustomizedQuite", 301, [](Json::Value&) {}); }

void VPNClientRpcService::OnVpnMqttMessage(const std::string& action, const std::string& code,
                                           const std::string& client_id, const std::string& device_name)
{
    BuildAndFire("OnVpnMqttMessage", 401, [&](Json::Value& p) {
        p["action"] = action;
        // The one member of event 401 that WithoutSecrets blanks; action, client id and device
        // name go to each queue.
        p["code"] = code;
        p["clientid"] = client_id;
        p["devicename"] = device_name;
    });
}

void VPNClientRpcService::OnAuthSourceResult(bool result, const std::string& error)
{
    BuildAndFire("OnAuthSourceResult", 402, [&](Json::Value& p) {
        p["error"] = error;
        p["result"] = result;
    });
}

void VPNClientRpcService::OnZovoSafeMessage(bool result, const std::string& threat_type,
                                            const std::string& threat_file)
{
    BuildAndFire("OnZovoSafeMessage", 403, [&](Json::Value& p) {
        p["result"] = result;
        p["threattype"] = threat_type;
        p["threatfile"] = threat_file;
    });
}

void VPNClientRpcService::OnForceRelogin() { BuildAndFire("OnForceRelogin", 407, [](Json::Value&) {}); }

void VPNClientRpcService::OnVPNRefreshZovoDirve(int status, const std::string& error)
{
    BuildAndFire("OnVPNRefreshZovoDirve", 408, [&](Json::Value& p) {
        p["status"] = status;
        // The text is sent under "err_message", unlike event 402, which uses "error", so receivers
        // need the key that belongs to each event.
        p["err_message"] = error;
    });
}
