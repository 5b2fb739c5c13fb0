// The read-mostly actions: status, session, members, groups, traffic, the
// strategy and resource sets, the last login error and the notices.
#include <stdexcept>
#include <utility>

#include "core/client/vpn_client_common.h"
#include "core/other/config.h"
#include "core/startup/rpc_params.h"
#include "core/startup/rpc_records.h"
#include "core/startup/vpn_client_rpc_service.h"

using rpc_params::Params;

// A missing session is passed on as rpc::kUnknownUid, so no null pointer is followed and
// IsAuthorised still decides.
bool VPNClientRpcService::CallerAuthorised(const session_ptr& s)
{
    return IsAuthorised(s ? s->peer_uid() : rpc::kUnknownUid);
}

// The body is a lambda handed to Guard with the action's name. "return" is set last, so a throw
// from ClientOrThrow or GetStatus leaves it unset by this body.
void VPNClientRpcService::GetRunningStatus(request&, response& rsp, session_ptr)
{
    Guard("GetRunningStatus", false, rsp, [&] {
        rsp["status"] = static_cast<int>(ClientOrThrow().GetStatus());
        rsp["return"] = true;
    });
}

void VPNClientRpcService::GetNetworkInfo(request&, response& rsp, session_ptr)
{
    Guard("GetNetworkInfo", false, rsp, [&] {
        const VpnNetworkInfo info = ClientOrThrow().GetNetworkInfo();
        rsp["network_is_connect"] = info.connected;
        // A start time goes out only while connected and above zero. With start_time 1700000000 a
        // connected client sends 1700000000 and a disconnected one sends 0, so a left-over time
        // does not look like a running connection.
        rsp["network_start_timestamp"] =
            static_cast<Json::UInt64>(info.connected && info.start_time > 0 ? info.start_time : 0);
        rsp["return"] = true;
    });
}

void VPNClientRpcService::GetSession(request&, response& rsp, session_ptr s)
{
    Guard("GetSession", false, rsp, [&] {
        LOG_INFO("[rpc] get session info");
        // NetworkSession fills in the password and tokens, which the loop below blanks for other
        // callers while keeping the keys. The names in that loop must match NetworkSession letter
        // for letter: a misspelt one would add an empty member and leave the real value in place.
        // A new secret there needs its key in the loop too.
        Json::Value session = rpc_records::NetworkSession(ClientOrThrow().GetSession(), true);
        // The VPN password and the tokens are for root and the console user.
        if (!CallerAuthorised(s))
            for (const char* k : {"vpnpwd", "token", "refresh_token", "zovo_token", "zovo_refresh_token"})
                session[k] = std::string();
        rsp["session"] = session;
        rsp["return"] = true;
    });
}

void VPNClientRpcService::GetBypassRoutes(request&, response& rsp, session_ptr)
{
    Guard("GetBypassRoutes", false, rsp, [&] {
        LOG_INFO("[rpc] get bypass routes");
        std::vector<BYPASS_ROUTE> routes;
        ClientOrThrow().GetBypassRoutes(routes);
        // Starting as an array makes an empty route table go out as [] and not as null.
        Json::Value list(Json::arrayValue);
        for (const BYPASS_ROUTE& r : routes) {
            Json::Value v(Json::objectValue);
            v["sn"] = r.sn;
            v["target"] = r.target;
            v["gateway"] = r.gateway;
            v["netmask"] = r.netmask;
            v["hide"] = r.enabled;
            list.append(std::move(v));
        }
        rsp["return"] = true;
        rsp["info"] = std::move(list);
    });
}

void VPNClientRpcService::SyncSessionMobile(request& req, response& rsp, session_ptr)
{
    Guard("SyncSessionMobile", false, rsp, [&] {
        LOG_INFO("[rpc] sync session mobile");
        Params p(req.parameters());
        const std::string mobile = p.Text("mobile");
        ClientOrThrow().SyncSessionMobile(mobile);
        rsp["return"] = true;
    });
}

void VPNClientRpcService::SyncSessionWechat(request& req, response& rsp, session_ptr)
{
    Guard("SyncSessionWechat", false, rsp, [&] {
        LOG_INFO("[rpc] sync session wechat");
        Params p(req.parameters());
        // Both parameters are read before the client is touched, so a throw while reading either
        // one leaves the session as it was.
        const bool bound = p.Bool("haswechat");
        const std::string nick = p.Text("wechatnick");
        ClientOrThrow().SyncSessionWechat(bound, nick);
        rsp["return"] = true;
    });
}

void VPNClientRpcService::GetGrps(request&, response& rsp, session_ptr)
{
    GuardLine("[rpc] GetGrps error cause %s", rsp, [&] {
        LOG_INFO("[rpc] GetGrps");
        VpnClientCommon& client = ClientOrThrow();
        const VpnClientSession session = client.GetSession();
        const VpnGroupItem group = client.GetGrouItemp();
        Json::Value list(Json::arrayValue);
        // The answer holds one group at most, and only when the host id, the session's network id
        // and the group's network id are all set. With hostid 7, networkid "12" and a group
        // networkid of 0, "info" is [] and "return" is still true.
        if (session.hostid != 0 && !session.networkid.empty() && group.networkid != 0) {
            Json::Value g(Json::objectValue);
            g["id"] = static_cast<int>(group.networkid);
            g["type"] = static_cast<int>(group.type);
            g["name"] = group.name;
            list.append(std::move(g));
        }
        rsp["return"] = true;
        rsp["info"] = std::move(list);
    });
}

void VPNClientRpcService::GetGrpMbrs(request&, response& rsp, session_ptr)
{
    GuardLine("[rpc] GetGrpMbrs error cause %s", rsp, [&] {
        LOG_INFO("[rpc] GetGrpMbrs");
        VpnClientCommon& client = ClientOrThrow();
        std::vector<VPNGroupMember> members;
        client.GetMbrs(members);
        Json::Value list(Json::arrayValue);
        for (const VPNGroupMember& m : members) list.append(rpc_records::Member(m));
        // Here "status" is the answer of GetMbrsFinished, not the client status that
        // GetRunningStatus sends under the same key.
        rsp["status"] = client.GetMbrsFinished();
        rsp["return"] = true;
        rsp["info"] = std::move(list);
    });
}

void VPNClientRpcService::GetNetGroupList(request&, response& rsp, session_ptr)
{
    // This action's failure line has always read as the token query's.
    Guard("GetToken", false, rsp, [&] {
        LOG_INFO("[rpc] GetNetGroupList");
        std::vector<VpnNetGroup> groups;
        ClientOrThrow().GetNetGroups(groups);
        Json::Value list;  // null when there is no net group
        // The first append turns the null value into an array, so one group gives an array of one
        // while none gives null. Callers must accept both.
        for (const VpnNetGroup& g : groups) list.append(rpc_records::NetGroup(g));
        rsp["net_group_list"] = std::move(list);
        rsp["return"] = true;
    });
}

void VPNClientRpcService::GetTraffics(request&, response& rsp, session_ptr)
{
    GuardLine("[rpc] GetTraffics error cause %s", rsp, [&] {
        VpnClientCommon& client = ClientOrThrow();
        const VpnClientSession session = client.GetSession();
        uint64_t saved_recv = 0, saved_sent = 0;
        // Fetches the saved totals for this VPN id. A true result is treated as a reset: the
        // client's counters are cleared before they are read below.
        const bool reset = Configure::instance().GetTrafficData(session.vpnid, saved_recv, saved_sent);
        if (reset) {
            LOG_INFO("[traffics] traffics data is reset");
            client.ClearTrafficData();
        }
        uint64_t recv = 0, sent = 0;
        client.GetTotalTraffic(recv, sent);
        std::vector<MyVPNGrpMbr> members;
        client.GetMbrs(members);
        Json::Value list(Json::arrayValue);
        for (const MyVPNGrpMbr& m : members) {
            // The caller's own host and offline members are left out of the per-member list.
            if (m.id == static_cast<uint32_t>(session.hostid) || !m.online) continue;
            Json::Value v(Json::objectValue);
            v["id"] = static_cast<int>(m.id);
            // Negative counts are raised to 0 before the unsigned cast; -5 would otherwise go out
            // as 18446744073709551611.
            v["recv"] = static_cast<Json::UInt64>(m.traffic.recv_bytes < 0 ? 0 : m.traffic.recv_bytes);
            v["send"] = static_cast<Json::UInt64>(m.traffic.sent_bytes < 0 ? 0 : m.traffic.sent_bytes);
            list.append(std::move(v));
        }
        // The totals sent are saved plus current: 500 saved and 200 current give 700. After a
        // reset all four parts are zeroed, so that answer reports 0 both ways.
        if (reset) saved_recv = saved_sent = recv = sent = 0;
        rsp["return"] = true;
        rsp["info"] = std::move(list);
        rsp["recv"] = static_cast<Json::UInt64>(recv + saved_recv);
        rsp["send"] = static_cast<Json::UInt64>(sent + saved_sent);
    });
}

void VPNClientRpcService::GetZeroTrustStrategy(request&, response& rsp, session_ptr)
{
    Guard("GetZeroTrustStrategy", false, rsp, [&] {
        LOG_INFO("[rpc] GetZeroTrustStrategy");
        rsp["strategy"] = ClientOrThrow().GetZeroTrustStrategy();
        rsp["return"] = true;
    });
}

void VPNClientRpcService::GetNetResource(request&, response& rsp, session_ptr)
{
    Guard("GetNetResource", false, rsp, [&] {
        LOG_INFO("[rpc] GetNetResource");
        rsp["resource"] = ClientOrThrow().GetNetResource();
        rsp["return"] = true;
    });
}

void VPNClientRpcService::GetLoginError(request&, response& rsp, session_ptr)
{
    Guard("GetLoginError", false, rsp, [&] {
        LOG_INFO("[rpc] GetLoginError");
        // These starting values go out if the client leaves them alone. "return" says that the
        // query worked, not that the login did.
        int code = 0;
        std::string cause;
        ClientOrThrow().GetLoginErroInfo(code, cause);
        rsp["errno"] = code;
        rsp["cause"] = cause;
        rsp["return"] = true;
    });
}

// Uses neither Guard nor the client, so it answers true even before a client exists.
void VPNClientRpcService::CheckRpcServerInit(request&, response& rsp, session_ptr) { rsp["return"] = true; }

void VPNClientRpcService::GetServiceInitInfo(request&, response& rsp, session_ptr)
{
    Guard("GetServiceInitInfo", false, rsp, [&] {
        Json::Value list(Json::arrayValue);
        // Entries keep the client's order, and an empty set goes out as [].
        for (const ServerInitInfo& n : ClientOrThrow().GetServiceInitInfo()) {
            Json::Value v(Json::objectValue);
            v["type"] = n.type;
            v["content"] = n.content;
            v["content_type"] = n.content_type;
            v["pos"] = n.position;
            list.append(std::move(v));
        }
        rsp["init_infos"] = std::move(list);
        rsp["return"] = true;
    });
}
