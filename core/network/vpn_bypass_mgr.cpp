/*
 * Keeps a network's bypass routes in two records: the wanted list with its prefix index, and what
 * was really put into the host's route table. Routes pass NormalizeRoute before they are listed or
 * installed, so numbers and texts agree. MergeBatch works on a copy of the list, changes the host
 * table route by route and stores the copy at the end, so two merges at once would lose one
 * another's changes. Calls into the host table are made with neither lock held, and a route is
 * recorded as installed only after the table took it.
 */
#include "core/network/vpn_bypass_mgr.h"

#include <algorithm>

#include "base/logger/flogger.h"
#include "base/reference.h"
#include "core/network/route_table.h"
#include "core/other/global.h"
#include "platform/route/route_system.h"
#include "platform/tun/tun_device.h"
#include "vpn/vpn_http_session.h"

namespace {

std::string KeyOf(const BYPASS_ROUTE& r) { return r.target + r.netmask + r.gateway; }

// The same network through the same gateway, named by one side only: the web
// API and the member table give a route no id, the relay server gives one.
bool SameUnnamedRoute(const BYPASS_ROUTE& a, const BYPASS_ROUTE& b)
{
    // The first test holds when exactly one side has an id. Two routes with ids, or two without,
    // are not matched here.
    return (a.id == 0) != (b.id == 0) && a.target_ip == b.target_ip && a.netmask_ip == b.netmask_ip &&
           a.gateway_ip == b.gateway_ip;
}

}  // namespace

bool VpnBypassMgr::NormalizeRoute(BYPASS_ROUTE& r)
{
    auto target = zv::platform::ParseIpv4(r.target);
    auto mask = zv::platform::ParseIpv4(r.netmask);
    auto gateway = zv::platform::ParseIpv4(r.gateway);
    // A mask that does not parse gets -1, so the one test below refuses it together with a mask
    // that is not contiguous. Nothing is written to the route before that test, so a refused route
    // keeps its values.
    const int prefix = mask ? zv::platform::MaskPrefixLength(*mask) : -1;
    if (!target || !gateway || prefix < 0) {
        LOG_ERROR("[VpnBypassMgr] bypass route refused, id=%u, target=%s, netmask=%s, gateway=%s: not an IPv4 "
                  "network with a contiguous mask and a gateway",
                  r.id, r.target.c_str(), r.netmask.c_str(), r.gateway.c_str());
        return false;
    }
    r.target_ip = *target & *mask;
    r.netmask_ip = *mask;
    r.gateway_ip = *gateway;
    if (r.target_ip != *target) r.target = zv::platform::Ipv4Text(r.target_ip);
    return true;
}

void VpnBypassMgr::NormalizeRoutes(std::vector<BYPASS_ROUTE>& routes)
{
    // The predicate does two jobs: it rewrites a usable route in place and drops one that is
    // refused.
    std::erase_if(routes, [](BYPASS_ROUTE& r) { return !NormalizeRoute(r); });
}

// Needs m_listLock held and normalized routes, as the prefix length is computed from the numeric
// mask. Routes go in by list order, on which the first-listed rule for equal networks rests.
void VpnBypassMgr::RebuildIndexLocked()
{
    m_index.Clear();
    for (const BYPASS_ROUTE& r : m_routes)
        m_index.Add(r.target_ip, zv::platform::MaskPrefixLength(r.netmask_ip), r.gateway_ip);
}

int VpnBypassMgr::LoadBypassRoutes(const std::string& token, const std::string& base)
{
    CRefObj<CHttpVPNGetBypassRoute> request(new CHttpVPNGetBypassRoute(token));
    request->SetURL(base);
    std::vector<BYPASS_ROUTE> routes;
    const int r = request->ParseHttpResponse(routes);
    if (r != 0) return r;
    NormalizeRoutes(routes);
    // Locked only now, so the sender thread's gateway lookups do not wait for the web request.
    CAutoLock guard(m_listLock);
    m_routes.swap(routes);
    RebuildIndexLocked();
    return 0;
}

void VpnBypassMgr::SetBypassInfo(std::vector<BYPASS_ROUTE>& routes)
{
    NormalizeRoutes(routes);
    CAutoLock guard(m_listLock);
    m_routes.swap(routes);
    // Rebuilt under the same lock as the swap, so no lookup meets the new list with the old index.
    RebuildIndexLocked();
}

void VpnBypassMgr::SetBypassRoutes(uint32_t unused)
{
    std::vector<BYPASS_ROUTE> routes;
    {
        CAutoLock guard(m_listLock);
        // Installs work from a copy, which keeps the list lock free during host table calls and
        // never nests the install lock inside it.
        routes = m_routes;
    }
    for (const BYPASS_ROUTE& r : routes) AddOneBypassRouter(unused, r);
}

void VpnBypassMgr::AddOneBypassRouter(uint32_t, const BYPASS_ROUTE& route)
{
    BYPASS_ROUTE r = route;
    if (!NormalizeRoute(r)) return;
    if (CRouteTableMgr::CheckRouteConflictWithHostIPs(r.target, r.netmask)) {
        LOG_ERROR("[VpnBypassMgr] bypass route Conflict target:%s net mask:%s", r.target.c_str(), r.netmask.c_str());
        return;
    }
    // A refused insert leaves no record, so a later Clear does not remove a row this manager did
    // not add.
    if (!CRouteTableMgr::Insert(0, r.target, r.netmask, r.gateway, g_strVncName, false, 0)) return;
    CAutoLock guard(m_installLock);
    // The normalized copy is stored, as removal has to name the same texts that were given to
    // Insert.
    if (r.id != 0)
        m_installedIds.emplace_back(r.id, r);
    else
        m_installedKeys.emplace_back(KeyOf(r), r);
}

void VpnBypassMgr::Uninstall(const BYPASS_ROUTE& installed)
{
    CRouteTableMgr::Remove(0, installed.target, installed.netmask, installed.gateway, std::string());
}

void VpnBypassMgr::DelOneBypassRouter(const BYPASS_ROUTE& route)
{
    BYPASS_ROUTE r = route;
    // An id names the route whatever its addresses; without one the addresses
    // must be read the way they were when it was installed.
    if (r.id == 0 && !NormalizeRoute(r)) return;
    BYPASS_ROUTE installed;
    bool found = false;
    {
        CAutoLock guard(m_installLock);
        if (r.id != 0) {
            auto it = std::find_if(m_installedIds.begin(), m_installedIds.end(),
                                   [&](const auto& e) { return e.first == r.id; });
            if (it != m_installedIds.end()) {
                // The stored route is what gets removed, not the caller's: a delete by id may
                // carry other addresses or none. The record is taken out under the lock and the
                // host table is called after it is released.
                installed = it->second;
                m_installedIds.erase(it);
                found = true;
            }
        } else {
            const std::string key = KeyOf(r);
            auto it = std::find_if(m_installedKeys.begin(), m_installedKeys.end(),
                                   [&](const auto& e) { return e.first == key; });
            if (it != m_installedKeys.end()) {
                installed = it->second;
                m_installedKeys.erase(it);
                found = true;
            }
        }
    }
    if (found) Uninstall(installed);
}

void VpnBypassMgr::Clear(const std::vector<BYPASS_ROUTE>& keep)
{
    // With an empty `keep` this holds for every route, which makes the default call a full clear.
    auto gone = [&keep](const BYPASS_ROUTE& r) { return std::find(keep.begin(), keep.end(), r) == keep.end(); };
    {
        CAutoLock guard(m_listLock);
        std::erase_if(m_routes, gone);
        RebuildIndexLocked();
    }
    std::vector<std::pair<uint32_t, BYPASS_ROUTE>> ids;
    std::vector<std::pair<std::string, BYPASS_ROUTE>> keys;
    {
        CAutoLock guard(m_installLock);
        auto split = [&gone](auto& installed, auto& out) {
            // Kept records move to the front and both halves hold their install order. With A B C
            // D installed and B and D kept, the result is B D A C; A and C move to `out` and are
            // cut from the record.
            auto stay = std::stable_partition(installed.begin(), installed.end(),
                                              [&gone](const auto& e) { return !gone(e.second); });
            out.assign(std::make_move_iterator(stay), std::make_move_iterator(installed.end()));
            installed.erase(stay, installed.end());
        };
        split(m_installedIds, ids);
        split(m_installedKeys, keys);
    }
    // Everything installed but the kept routes goes, listed or not: a route
    // left behind would outlive the network that served it.
    for (const auto& [id, r] : ids) Uninstall(r);
    for (const auto& [key, r] : keys) Uninstall(r);
}

void VpnBypassMgr::GetBypassRoutes(std::vector<BYPASS_ROUTE>& out)
{
    CAutoLock guard(m_listLock);
    out = m_routes;
}

bool VpnBypassMgr::GetGatewayByTarget(uint32_t address, uint32_t& gateway)
{
    CAutoLock guard(m_listLock);
    const uint32_t* g = m_index.Find(address);
    if (!g) return false;
    // Copied while the lock is held, because the pointer leads into the index and a rebuild could
    // invalidate it. On a miss `gateway` is left as it was.
    gateway = *g;
    return true;
}

std::vector<BYPASS_ROUTE> VpnBypassMgr::GetInstalledRoutes()
{
    CAutoLock guard(m_installLock);
    std::vector<BYPASS_ROUTE> out;
    for (const auto& [id, r] : m_installedIds) out.push_back(r);
    for (const auto& [key, r] : m_installedKeys) out.push_back(r);
    return out;
}

void VpnBypassMgr::MergeBatch(const std::vector<BYPASS_ROUTE>& batch, BYPASS_OPTION option, uint32_t value)
{
    std::vector<BYPASS_ROUTE> work;
    GetBypassRoutes(work);
    for (BYPASS_ROUTE r : batch) {
        // A relay id names a route to delete whatever its texts say; anything
        // else must be a usable network (NormalizeRoute logs what is not).
        if (!(option == BYPASS_DELETE && r.id != 0) && !NormalizeRoute(r)) continue;
        if (option == BYPASS_ADD0 || option == BYPASS_ADD) {
            // `work` already holds what this batch added, so a route repeated within the batch is
            // found here too.
            auto same = std::find_if(work.begin(), work.end(),
                                     [&](const BYPASS_ROUTE& w) { return w == r || SameUnnamedRoute(w, r); });
            if (same != work.end() && r.id != 0 && same->id == 0) {
                // The relay names a route the web API or a member gave: one
                // route, kept under the relay's id so its later changes find it.
                if (r.sn.empty()) r.sn = same->sn;
                // The old entry goes first. Removal names a row by its addresses, which both
                // versions share, so in the other order it could take out the route just
                // installed.
                DelOneBypassRouter(*same);
                AddOneBypassRouter(value, r);
                *same = r;
                continue;
            }
            if (same != work.end()) {
                LOG_WARN("[VpnNetworkBase] add bypass conflict, id=%u, target=%s, netmask=%s, gateway=%s, oper=%d",
                         r.id, r.target.c_str(), r.netmask.c_str(), r.gateway.c_str(), static_cast<int>(option));
                continue;
            }
            // Listed whether or not the install succeeds: a route refused for a conflict with an
            // attached network still counts for gateway lookups.
            work.push_back(r);
            AddOneBypassRouter(value, r);
        } else if (option == BYPASS_MODIFY) {
            // A modify that matches no listed route changes nothing and is not logged.
            for (BYPASS_ROUTE& w : work) {
                if (!(w == r)) continue;
                DelOneBypassRouter(w);
                AddOneBypassRouter(value, r);
                w = r;
            }
        } else if (option == BYPASS_DELETE) {
            auto it = std::find(work.begin(), work.end(), r);
            if (it == work.end()) {
                LOG_WARN("[VpnNetworkBase] del bypass but not found, id=%u, target=%s, netmask=%s, gateway=%s", r.id,
                         r.target.c_str(), r.netmask.c_str(), r.gateway.c_str());
                continue;
            }
            work.erase(it);
            DelOneBypassRouter(r);
        }
    }
    // Until this point lookups still see the old list, although the host table has already
    // changed. After the swap `work` holds the previous list.
    SetBypassInfo(work);
    LOG_INFO("[VpnNetworkBase] load bypass ok oper %d", static_cast<int>(option));
}
