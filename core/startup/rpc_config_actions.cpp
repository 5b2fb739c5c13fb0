// The configuration actions: INI values, the whole store as JSON, the custom
// settings of a customised front end, network and sleep hooks, the log level,
// region domains, custom web-API domains and the login memo.
#include <optional>
#include <stdexcept>

#include "base/json_util.h"
#include "core/client/vpn_client_common.h"
#include "core/other/config.h"
#include "core/other/global.h"
#include "core/startup/rpc_params.h"
#include "core/startup/vpn_client_rpc_service.h"
#include "netlibs/kwstream/sslctx.h"
#include "vpn/package_info.h"

using rpc_params::Params;

namespace {

// The configuration members the running daemon takes over at once.
struct LiveConfig {
    // An empty optional means the document did not name the member, and its global then keeps its
    // value. A member given as false or 0 still counts as given.
    std::optional<bool> certcheck, auto_reconnect, routeconflict;
    std::optional<uint16_t> p2pport, p2ptcpport;
    std::optional<std::string> region;
};

// The range is checked on the wide integer before the cast, because casting 65536 would quietly
// give port 0. Both 0 and 65535 pass. A bool is refused by name, so true cannot become port 1.
uint16_t PortMember(const Json::Value& v, const char* name)
{
    if (!v.isIntegral() || v.isBool() || v.asLargestInt() < 0 || v.asLargestInt() > 65535)
        throw std::invalid_argument(std::string(name) + " is not a port number");
    return static_cast<uint16_t>(v.asLargestInt());
}

// Stricter than Params::Bool, which reads null as false and takes numbers: here 1, null and "true"
// all throw.
bool BoolMember(const Json::Value& v, const char* name)
{
    if (!v.isBool()) throw std::invalid_argument(std::string(name) + " is not a bool");
    return v.asBool();
}

// Reads the six members, or throws naming the wrong one.
LiveConfig ReadLiveConfig(const Json::Value& root)
{
    LiveConfig c;
    // Goes by the names found in the document, so other settings of the store pass through unread.
    // A known name holding null does not count as absent: it reaches its type check and throws.
    for (const std::string& name : root.getMemberNames()) {
        const Json::Value& v = root[name];
        if (name == "certcheck") c.certcheck = BoolMember(v, "certcheck");
        else if (name == "p2pport") c.p2pport = PortMember(v, "p2pport");
        else if (name == "p2ptcpport") c.p2ptcpport = PortMember(v, "p2ptcpport");
        else if (name == "auto_reconnect") c.auto_reconnect = BoolMember(v, "auto_reconnect");
        else if (name == "routeconflict") c.routeconflict = BoolMember(v, "routeconflict");
        else if (name == "region") {
            // asString would turn a number or a bool into text, so the type is checked first.
            if (!v.isString()) throw std::invalid_argument("region is not a text");
            c.region = v.asString();
        }
    }
    return c;
}

}  // namespace

// Judges section and name together: the whole of "history" is secret, "base" has one secret name,
// "account" has the list below and other sections have none. So "token" is secret in "account" but
// not in "base".
bool VPNClientRpcService::IsSecretIniKey(const std::string& section, const std::string& name)
{
    if (section == "history") return true;
    if (section == "base") return name == "collect_key";
    if (section != "account") return false;
    // A new credential kept in "account" has to be added here, or ConfigGetValue hands it to
    // callers that are not authorised.
    static const char* const kSecret[] = {"password",   "vpnpwd",       "token",         "refreshtoken",
                                          "zovo_token", "zovo_refreshtoken", "tesktoken", "teskrefreshtoken"};
    for (const char* k : kSecret)
        if (name == k) return true;
    return false;
}

// Sets no key in the response, not even "return".
void VPNClientRpcService::Placeholder(request&, response&, session_ptr) {}

void VPNClientRpcService::ConfigGetValue(request& req, response& rsp, session_ptr s)
{
    Guard("ConfigGetValue", false, rsp, [&] {
        LOG_INFO("[rpc] ConfigGetValue");
        Params p(req.parameters());
        const int type = p.Int("type");
        const std::string section = p.Text("section"), name = p.Text("name");
        // The type selects the kind of value: 0 text, 1 bool, 2 integer. Any other number is
        // answered with false before the store is asked.
        if (type < 0 || type > 2) {
            rsp["return"] = false;
            return;
        }
        // Comes before the read, so a refused caller learns neither the value nor whether one is
        // stored.
        if (IsSecretIniKey(section, name) && !CallerAuthorised(s)) {
            rsp["return"] = false;
            rsp["message"] = kPermissionDenied;
            return;
        }
        Configure& store = Configure::instance();
        // The type of the third argument picks the overload of GetConfigValue, so each branch
        // reads "value" with the matching reader. A missing "value" passes an empty text, false or
        // 0.
        if (type == 0) {
            rsp["value"] = store.GetConfigValue(section, name, p.Text("value"));
        } else if (type == 1) {
            rsp["value"] = store.GetConfigValue(section, name, p.Bool("value"));
        } else {
            // The cast to long picks the integer overload. The answer keeps the low 32 bits, so
            // where long has 64 bits a stored 4294967297 is answered as 1.
            const long v = store.GetConfigValue(section, name, static_cast<long>(p.Int("value")));
            rsp["value"] = static_cast<int>(static_cast<int32_t>(v));
        }
        rsp["return"] = true;
    });
}

void VPNClientRpcService::ConfigSetValue(request& req, response& rsp, session_ptr)
{
    Guard("ConfigSetValue", false, rsp, [&] {
        LOG_INFO("[rpc] ConfigSetValue");
        Params p(req.parameters());
        const int type = p.Int("type");
        const std::string section = p.Text("section"), name = p.Text("name");
        Configure& store = Configure::instance();
        bool ok = true;
        // "value" is read inside the chosen branch, so an unknown type ends with false without
        // looking at it. An integer passes the range check of Int first: 3000000000 throws and the
        // store is not called.
        if (type == 0) ok = store.SetConfigValue(section, name, p.Text("value"));
        else if (type == 1) ok = store.SetConfigValue(section, name, p.Bool("value"));
        else if (type == 2) ok = store.SetConfigValue(section, name, static_cast<long>(p.Int("value")));
        else ok = false;
        rsp["return"] = ok;
    });
}

void VPNClientRpcService::ConfigGetConfigWithJson(request&, response& rsp, session_ptr s)
{
    Guard("ConfigGetConfigWithJson", false, rsp, [&] {
        LOG_INFO("[rpc] ConfigGetConfigWithJson");
        std::string text;
        Configure::instance().GetConfigWithJson(text);
        if (!CallerAuthorised(s)) {
            // The same blanking as the configuration event's for other users.
            Json::Value p(Json::objectValue);
            // WithoutSecrets works on an event's object, not on bare text, so the dump is wrapped
            // under "config", filtered and taken out again.
            p["config"] = text;
            text = WithoutSecrets(117, p)["config"].asString();
        }
        rsp["value"] = text;
        rsp["return"] = true;
    });
}

void VPNClientRpcService::ConfigSetConfigWithJson(request& req, response& rsp, session_ptr)
{
    Guard("ConfigSetConfigWithJson", false, rsp, [&] {
        LOG_INFO("[rpc] ConfigSetConfigWithJson");
        Params p(req.parameters());
        const std::string text = p.Text("config");
        // Everything is checked before anything changes: a document that is
        // wrong anywhere leaves both the store and the globals as they were.
        Json::Value root;
        std::string error;
        // An array or a bare number can be valid JSON, but ReadLiveConfig needs an object whose
        // members it can list.
        if (!ZvParseJson(text, root, &error) || !root.isObject()) {
            rsp["message"] = "config is not a JSON object";
            throw std::invalid_argument("config is not a JSON object");
        }
        LiveConfig live;
        // Copies the reader's reason into the answer, then throws the same exception on so that
        // the action still ends as failed.
        try {
            live = ReadLiveConfig(root);
        } catch (const std::invalid_argument& e) {
            rsp["message"] = e.what();
            throw;
        }
        // The store is the last step that can refuse the document. Its throw comes before the
        // first global is assigned, so a refusal leaves the daemon running on its old values.
        if (!Configure::instance().SetConfigWithJson(text, &error)) {
            rsp["message"] = error;
            throw std::invalid_argument(error.empty() ? "config refused by the store" : error);
        }
        // Asks whether the member was given, not whether it is true: {"auto_reconnect": false}
        // switches g_bReconnect off, and a document without the member leaves it alone. The tests
        // below work the same way.
        if (live.auto_reconnect) {
            g_bReconnect = *live.auto_reconnect;
            LOG_INFO("[rpc] ConfigSetConfigWithJson, set g_bReconnect:%d", *live.auto_reconnect ? 1 : 0);
        }
        if (live.certcheck) {
            // The global and CSSLctx take the same value together; changing one alone would leave
            // them in disagreement.
            g_bSslAuthCheck = *live.certcheck;
            CSSLctx::SetAuthMode(*live.certcheck);
        }
        if (live.p2pport) g_nP2PLocalPort = *live.p2pport;
        if (live.p2ptcpport) g_nP2PTCPLocalPort = *live.p2ptcpport;
        if (live.region) SetGlobalString(g_strRegion, *live.region);
        if (live.routeconflict) g_bPreVentRouteConflict = *live.routeconflict;
        rsp["return"] = true;
    });
}

void VPNClientRpcService::SetCustomConfig(request& req, response& rsp, session_ptr)
{
    Guard("SetCustomConfig", false, rsp, [&] {
        LOG_INFO("[rpc] SetCustomConfig");
        Params p(req.parameters());
        const int64_t type = p.Int64("apptype");
        const std::string server_text = p.Text("apiserver"), key = p.Text("appkey");
        const bool auto_login = p.Bool("autologin");
        // The address is checked with its scheme and before anything is stored, so a refused one
        // leaves the settings as they were. An empty address passes and is handled by type further
        // down.
        if (!server_text.empty() && !IsAllowedApiAddress(server_text)) {
            rsp["message"] = kApiAddressNotAllowed;
            throw std::runtime_error(kApiAddressNotAllowed);
        }
        // Starts from the current record, so fields that are not set here survive the Set below.
        PackageInfo::Record info = g_AppInfo.Get();
        info.app_type = static_cast<int16_t>(type);
        const size_t scheme = server_text.find("://");
        // Without a scheme the text is taken whole and https is assumed.
        if (scheme == std::string::npos) {
            info.api_server = server_text;
            info.https = true;
        } else {
            // With an https prefix find gives 5, so the host starts at index 8. With http it gives
            // 4, the flag becomes false and the host starts at index 7.
            info.https = server_text.compare(0, scheme, "https") == 0;
            info.api_server = server_text.substr(scheme + 3);
        }
        info.package = key;
        info.auto_login = auto_login;
        g_AppInfo.Set(info);
        LOG_INFO("[rpc] SetCustomConfig type(%d), api(%s), package(%s), autologin(%d)", static_cast<int>(info.app_type),
                 info.api_server.c_str(), info.package.c_str(), info.auto_login ? 1 : 0);
        // A private deployment (type 2) takes its address as given, even an
        // empty one; its certificate is checked like any other server's (its
        // CA comes through the trust file), so the checks stay as they are.
        if (info.app_type == 2) {
            SetGlobalString(g_strAPIAddr, info.api_server);
            g_bUseHttps = info.https;
        } else if (!info.api_server.empty()) {
            // For types other than 2 an empty address never gets here: the global address and
            // https flag stay, although the record above has already taken the empty text.
            SetGlobalString(g_strAPIAddr, info.api_server);
            g_bUseHttps = info.https;
        }
        // Having no client is no failure here: the globals keep the setting and the answer is
        // true. An empty address is not passed to a running client, even for type 2.
        if (m_pClient && !info.api_server.empty()) {
            m_pClient->SetCustomApiAddress(GetGlobalString(g_strAPIAddr));
            m_pClient->SetUseHttps(g_bUseHttps.load());
        }
        rsp["return"] = true;
    });
}

void VPNClientRpcService::SetNetWorkStatus(request& req, response& rsp, session_ptr)
{
    Guard("SetNetWorkStatus", false, rsp, [&] {
        Params p(req.parameters());
        const int status = p.Int("status");
        LOG_INFO("[rpc] SetNetWorkStatus %d", status);
        VpnClientCommon& client = ClientOrThrow();
        // Status 0 forces a logout and 1 a new login, unless m_bLogout is set. Any other status
        // changes nothing and is still answered with true.
        if (status == 0) client.ForceLogout(false);
        else if (status == 1 && !m_bLogout) client.ForceRelogin(false);
        rsp["return"] = true;
    });
}

void VPNClientRpcService::SetSleepStatus(request& req, response& rsp, session_ptr)
{
    Guard("SetSleepStatus", false, rsp, [&] {
        Params p(req.parameters());
        const int status = p.Int("status");
        LOG_INFO("[rpc] SetSleepStatus=%d", status);
        VpnClientCommon& client = ClientOrThrow();
        // Unlike SetNetWorkStatus, status 0 calls Logout rather than ForceLogout. The way back is
        // the same, and m_bLogout holds the new login back here too.
        if (status == 0) client.Logout(false);
        else if (status == 1 && !m_bLogout) client.ForceRelogin(false);
        rsp["return"] = true;
    });
}

void VPNClientRpcService::SetLogInfoLevel(request& req, response& rsp, session_ptr)
{
    Guard("SetLogInfoLevel", false, rsp, [&] {
        LOG_INFO("[rpc] SetLogInfoLevel");
        Params p(req.parameters());
        const int64_t status = p.Int64("status");
        // The masks differ in one bit: 0xFFFFFFFF minus 8 is 0xFFFFFFF7, so status 0 clears bit 3
        // and any other number sets it again.
        flogger::GetInitance()->Flag(status != 0 ? 0xFFFFFFFFul : 0xFFFFFFF7ul);
        rsp["return"] = true;
    });
}

void VPNClientRpcService::GetRegionDomainInfo(request& req, response& rsp, session_ptr)
{
    Guard("GetRegionDomainInfo", false, rsp, [&] {
        LOG_INFO("[rpc] GetRegionDomainInfo");
        Params p(req.parameters());
        const std::string region = p.Text("region");
        const bool refresh = p.Bool("need_refresh");
        CRegionDomainMgr* domains = CRegionDomainMgr::Instance();
        if (!domains) throw std::runtime_error("no region domain manager");
        // Read before the asynchronous request below, so the answer carries the domains known at
        // this moment, not the refreshed ones.
        const std::string info = domains->GetRegionDomainInfo();
        const std::string current = domains->GetCurrentRegion();
        // A request goes out when a refresh is wanted and the region is a different one or its
        // type is still unknown. For the current region with a known type, need_refresh has no
        // effect.
        if (region == current && domains->GetRegionType(current) != CRegionDomainMgr::REGION_UNKNOWN)
            LOG_INFO("[rpc] GetRegionDomainInfo, no need to request");
        else if (refresh)
            domains->AsyncRequsetRegionDomain(region, 30000);
        rsp["domaininfo"] = info;
        // The key is present when the region is empty and absent otherwise. Without a client its
        // text is empty.
        if (region.empty()) rsp["custom_domaininfo"] = m_pClient ? m_pClient->GetCustomDomainInfo() : std::string();
        rsp["return"] = true;
    });
}

void VPNClientRpcService::SetCustomAllApiAddress(request& req, response& rsp, session_ptr)
{
    Guard("SetCustomAllApiAddress", false, rsp, [&] {
        Params p(req.parameters());
        const std::string address = p.Text("api_addr");
        // An empty address skips the check and is passed on for each domain type like any other.
        if (!address.empty() && !IsAllowedApiAddress(address)) {
            rsp["message"] = kApiAddressNotAllowed;
            throw std::runtime_error(kApiAddressNotAllowed);
        }
        VpnClientCommon& client = ClientOrThrow();
        // Covers both ends and relies on the enumerators between them being consecutive. A new
        // domain type is reached only if its value lies inside this range.
        for (int t = CRegionDomainMgr::DOMAIN_RUZ_API; t <= CRegionDomainMgr::DOMAIN_PERSONAL_SDWAN; ++t)
            client.SetCustomApiTypeAddress(static_cast<CRegionDomainMgr::DomainType>(t), address);
        rsp["return"] = true;
        LOG_INFO("[rpc service] set custom all api address success: %s", address.c_str());
    });
}

void VPNClientRpcService::SetLoginMemo(request& req, response& rsp, session_ptr)
{
    Guard("SetLoginMemo", false, rsp, [&] {
        Params p(req.parameters());
        const std::string memo = p.Text("memo");
        // A missing memo is read as an empty text and passed on as such.
        ClientOrThrow().SetLoginMemo(memo);
        rsp["return"] = true;
        LOG_INFO("[rpc service] set login memo success: %s", memo.c_str());
    });
}
