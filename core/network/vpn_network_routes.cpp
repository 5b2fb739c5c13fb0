// The network core's routes: the bypass routes of the network (from the web
// API once the join succeeds and from the relay server later), merged batch by
// batch into the bypass manager, and the routes toward members and their LAN
// subnets kept as the member table changes. All of it runs on the reactor;
// the gateway query comes from the virtual interface's sender thread.
#include "base/logger/flogger.h"
#include "core/network/route_table.h"
#include "core/network/vpn_network_base.h"
#include "netlibs/http_call/http_callmgr.h"
#include "vpn/vpn_http_session.h"

namespace {

BYPASS_ROUTE LanRoute(const MyVPNGrpMbr& m)
{
    return BYPASS_ROUTE(m.lan_ip_addr & m.lan_mask_addr, m.lan_mask_addr, m.vip);
}

bool HasLan(const MyVPNGrpMbr& m) { return !m.lan_ip.empty() && !m.lan_mask.empty(); }

}  // namespace

// ---- bypass routes ------------------------------------------------------------------------

bool VpnNetworkBase::QueryGatewayByTarget(const unsigned& target, unsigned& gateway)
{
    return m_vpnBypassMgr.GetGatewayByTarget(target, gateway);
}

void VpnNetworkBase::UpdateBypassInfo(const std::vector<BYPASS_ROUTE>& routes, BYPASS_OPTION option, uint32_t value)
{
    m_vpnBypassMgr.MergeBatch(routes, option, value);
}

void VpnNetworkBase::ReLoadBypassRoutes(const std::string& token, const std::string& base,
                                        std::function<void()> loaded)
{
    if (token.empty() || base.empty()) return;
    const uint64_t load = ++m_nBypassLoad;
    CRefObj<CHttpVPNGetBypassRoute> request(new CHttpVPNGetBypassRoute(token));
    request->SetURL(base);
    // The reactor carries the relay session: it does not wait for the web API.
    request->set_async(true);
    std::shared_ptr<Life> life = m_life;
    // The engine holds the request until its completion ran; the task holds
    // none, or the two would keep each other.
    CHttpVPNGetBypassRoute* answer = request.get();
    CRefObj<ITask> done(MakeTask([answer, life, load, loaded = std::move(loaded)] {
        auto routes = std::make_shared<std::vector<BYPASS_ROUTE>>();
        const int result = answer->ReadRoutes(*routes);
        std::lock_guard<std::mutex> l(life->mutex);
        if (!life->core) return;
        life->core->m_reactor.Post([life, load, result, routes, loaded] {
            std::lock_guard<std::mutex> g(life->mutex);
            if (life->core) life->core->_OnBypassRoutesLoaded(load, result, *routes, loaded);
        });
    }));
    http::call3(request.get(), done);
}

void VpnNetworkBase::_OnBypassRoutesLoaded(uint64_t load, int result, const std::vector<BYPASS_ROUTE>& routes,
                                           const std::function<void()>& loaded)
{
    if (load != m_nBypassLoad.load()) {
        LOG_INFO("[VpnNetworkBase] bypass routes of an earlier load dropped");
        return;
    }
    if (result != 0) {
        LOG_ERROR("[VpnNetworkBase] load bypass routes from the web api failed, result = %d", result);
    } else {
        // The member LAN routes follow the member table, and the resource
        // routes the packet filter, not the network's list.
        std::vector<BYPASS_ROUTE> keep = _MbrLanRoutes();
        if (m_filterMgr)
            for (BYPASS_ROUTE& r : m_filterMgr->GetInstalledRoutes()) keep.push_back(std::move(r));
        m_vpnBypassMgr.Clear(keep);
        UpdateBypassInfo(routes, BYPASS_ADD, 0xFFFFFFFF);
    }
    if (loaded) loaded();
}

std::vector<BYPASS_ROUTE> VpnNetworkBase::GetBypassRoutes()
{
    std::vector<BYPASS_ROUTE> out;
    m_vpnBypassMgr.GetBypassRoutes(out);
    return out;
}

// ---- member routes ---------------------------------------------------------------------------

bool VpnNetworkBase::_IsOutsideAddress(uint32_t address)
{
    const VpnClientSession s = GetSession();
    return (s.mask & s.ip) != (s.mask & address) || g_bPreVentRouteConflict.load();
}

std::vector<BYPASS_ROUTE> VpnNetworkBase::_MbrLanRoutes()
{
    std::vector<BYPASS_ROUTE> out;
    std::list<MyVPNGrpMbr> members;
    m_memberMgr->GetMbrs(members);
    for (const MyVPNGrpMbr& m : members)
        if (m.id != GetMemberID() && HasLan(m)) out.push_back(LanRoute(m));
    return out;
}

void VpnNetworkBase::_AddMbrLanRoute(const MyVPNGrpMbr& m)
{
    if (m.id == GetMemberID() || !HasLan(m)) return;
    if (CRouteTableMgr::CheckRouteConflictWithHostIPs(m.lan_ip, m.lan_mask)) return;
    UpdateBypassInfo({LanRoute(m)}, BYPASS_ADD, 0xFFFFFFFF);
}

void VpnNetworkBase::_InsertMbrRouter(const MyVPNGrpMbr& m)
{
    if (m_nVncMode == 2) return;
    LOG_INFO("[VpnNetworkBase] insert mbr route, id=%d, ip=%s, lan_ip=%s, lan_mask=%s, online=%d",
             static_cast<int>(m.id), m.ip.c_str(), m.lan_ip.c_str(), m.lan_mask.c_str(), m.online ? 1 : 0);
    if (_IsOutsideAddress(m.vip)) CRouteTableMgr::Insert(1, m.ip, "", m_strVirtualIp, "", false, 0);
    _AddMbrLanRoute(m);
}

void VpnNetworkBase::_ChangeMbrRouter(const MyVPNGrpMbr& old, const MyVPNGrpMbr& now)
{
    if (m_nVncMode == 2) return;
    LOG_INFO("[VpnNetworkBase] client props changed old(id=%d, ip=%s, lan_ip=%s, lan_mask=%s, online=%d), new(id=%d, "
             "ip=%s, lan_ip=%s, lan_mask=%s, online=%d)",
             static_cast<int>(old.id), old.ip.c_str(), old.lan_ip.c_str(), old.lan_mask.c_str(), old.online ? 1 : 0,
             static_cast<int>(now.id), now.ip.c_str(), now.lan_ip.c_str(), now.lan_mask.c_str(), now.online ? 1 : 0);
    const bool lan_changed = old.lan_ip != now.lan_ip || old.lan_mask != now.lan_mask;
    const bool address_changed = old.ip != now.ip || old.vip != now.vip;
    if (!now.online || !(lan_changed || address_changed || !old.online)) return;
    // The old routes go first: a changed subnet or address must not leave a
    // route to where the member no longer is.
    if (old.id != GetMemberID() && HasLan(old) && (lan_changed || address_changed))
        UpdateBypassInfo({LanRoute(old)}, BYPASS_DELETE, 0xFFFFFFFF);
    if (address_changed && _IsOutsideAddress(old.vip)) CRouteTableMgr::Remove(1, old.ip, "", "", g_strVncName);
    if (_IsOutsideAddress(now.vip)) CRouteTableMgr::Insert(1, now.ip, "", "", g_strVncName, false, 0);
    _AddMbrLanRoute(now);
}

void VpnNetworkBase::_DeleteMbrRouter(const MyVPNGrpMbr& m)
{
    if (m_nVncMode == 2) return;
    LOG_INFO("[VpnNetworkBase] delete mbr route, id=%d, ip=%s, lan_ip=%s, lan_mask=%s, online=%d",
             static_cast<int>(m.id), m.ip.c_str(), m.lan_ip.c_str(), m.lan_mask.c_str(), m.online ? 1 : 0);
    if (m.id != GetMemberID() && HasLan(m)) UpdateBypassInfo({LanRoute(m)}, BYPASS_DELETE, 0xFFFFFFFF);
    if (_IsOutsideAddress(m.vip)) CRouteTableMgr::Remove(1, m.ip, "", "", g_strVncName);
}

void VpnNetworkBase::SetWebApiBase(const std::string& base)
{
    std::lock_guard<std::mutex> l(m_apiBaseMutex);
    m_strWebApiBase = base;
}
