// The bypass routes of one network run: the current list (from the web API at
// start, changed by the relay server and by member LAN routes), the routes
// this manager put into the host's table, and the gateway that serves an
// address. Installs go through CRouteTableMgr into the virtual interface.
//
// Two locks, never held together except one after the other in Clear: the
// list lock guards the list and its longest-prefix index (read per frame by
// the interface's sender thread); the install lock guards what was installed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/lock.h"
#include "core/network/ipv4_prefix_table.h"
#include "vpn/vpn_records.h"

class VpnBypassMgr {
public:
    // Loads the network's routes from the web API; a non-zero result leaves
    // the list as it was. Unusable routes are dropped (logged).
    int LoadBypassRoutes(const std::string& token, const std::string& base);
    // Exchanges `routes` with the list (unusable routes are not taken in).
    void SetBypassInfo(std::vector<BYPASS_ROUTE>& routes);
    // Installs every route of the list, in list order.
    void SetBypassRoutes(uint32_t unused);
    // Installs one route unless it meets a network the machine is attached to
    // or the table refuses it; only an installed route is remembered.
    void AddOneBypassRouter(uint32_t unused, const BYPASS_ROUTE& route);
    // Removes the installed route that is the same route as `route` (by id, or
    // by its addresses for id 0), with the addresses it was installed with.
    void DelOneBypassRouter(const BYPASS_ROUTE& route);
    // Removes every route this manager installed and empties the list, but
    // for the routes the same as one of `keep`, which stay listed and installed.
    void Clear(const std::vector<BYPASS_ROUTE>& keep = {});
    void GetBypassRoutes(std::vector<BYPASS_ROUTE>& out);
    // The gateway of the longest route network that holds `address`; among
    // equal networks the one listed first. Per frame: no allocation.
    bool GetGatewayByTarget(uint32_t address, uint32_t& gateway);

    // Merges a batch into the list: add (0, 1) the routes not listed yet,
    // modify (2) the listed ones, delete (3) them; other options change
    // nothing. Installs and removals follow each route; the list is stored
    // once at the end. Writers are serialised by the caller (the reactor).
    void MergeBatch(const std::vector<BYPASS_ROUTE>& batch, BYPASS_OPTION option, uint32_t value);

    // What this manager installed and has not removed: routes with an id
    // first, then those without, each in install order.
    std::vector<BYPASS_ROUTE> GetInstalledRoutes();

    // Makes `route` usable or says it is not: target, netmask and gateway must
    // be dotted IPv4 texts and the mask contiguous; the target's host bits are
    // cleared and the numbers rewritten from the texts. False (logged) otherwise.
    static bool NormalizeRoute(BYPASS_ROUTE& route);
    // Drops the unusable routes of `routes` and normalizes the rest.
    static void NormalizeRoutes(std::vector<BYPASS_ROUTE>& routes);

private:
    void RebuildIndexLocked();
    void Uninstall(const BYPASS_ROUTE& installed);

    CMutexLock m_listLock{"bypass list"};
    std::vector<BYPASS_ROUTE> m_routes;
    Ipv4PrefixTable<uint32_t> m_index;  // route network -> gateway

    CMutexLock m_installLock{"bypass install"};
    // Installed routes with a relay id, and those without one by their key
    // (target, netmask and gateway texts joined), each with what was installed.
    std::vector<std::pair<uint32_t, BYPASS_ROUTE>> m_installedIds;
    std::vector<std::pair<std::string, BYPASS_ROUTE>> m_installedKeys;
};
