// The network core's routes: the bypass routes of the network (from the web
// API once the join succeeds and from the relay server later), merged batch by
// batch into the bypass manager, and the routes toward members and their LAN
// subnets kept as the member table changes. All of it runs on the reactor;
// the gateway query comes from the virtual interface's sender thread.
#include "base/logger/flogger.h"
#include "core/network/route_table.h"
#include "core/network/vpn_network_base.h"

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

void VpnNetworkBase::ReLoadBypassRoutes(const std::string& token, const std::string& base)
{
    if (token.empty() || base.empty()) return;
    m_vpnBypassMgr.Clear();
    const int r = m_vpnBypassMgr.LoadBypassRoutes(token, base);
    if (r != 0) LOG_ERROR("[VpnNetworkBase] load bypass routes from the web api failed, result = %d", r);
    m_vpnBypassMgr.SetBypassRoutes(0xFFFFFFFF);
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
