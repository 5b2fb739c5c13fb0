/*
 * Keeps, per member id, a list of peer addresses and lets callers add, look up, list and remove
 * them. Each method holds the one lock for its whole run, so a check and the change after it
 * cannot be split by another thread. An id stays in the map only while its list has entries, which
 * lets a plain key lookup answer whether a member has a path.
 */
#include "minivpn/p2p/p2p_mgr.h"

bool p2p_mgr::add(uint32_t member_id, const std::string& ip, uint16_t port, bool allow_several)
{
    CAutoLockEx<CMutexLock> g(lock_);
    auto it = members_.find(member_id);
    if (it == members_.end()) {
        members_[member_id].push_back({ip, port});
        return true;
    }
    // With allow_several false a known member is refused even for a new address, so the first path
    // stays.
    if (!allow_several) return false;
    for (const p2p_unit& u : it->second)
        if (u.ip == ip && u.port == port) return false;
    it->second.push_back({ip, port});
    return true;
}

bool p2p_mgr::del(uint32_t member_id, const std::string& ip, uint16_t port)
{
    CAutoLockEx<CMutexLock> g(lock_);
    auto it = members_.find(member_id);
    if (it == members_.end()) return false;
    for (auto u = it->second.begin(); u != it->second.end(); ++u) {
        if (u->ip == ip && u->port == port) {
            it->second.erase(u);
            // Dropping the emptied list keeps has() truthful and lets a later add() without
            // allow_several succeed.
            if (it->second.empty()) members_.erase(it);
            return true;
        }
    }
    return false;
}

bool p2p_mgr::find(uint32_t member_id, std::string& ip, uint16_t& port)
{
    CAutoLockEx<CMutexLock> g(lock_);
    auto it = members_.find(member_id);
    if (it == members_.end() || it->second.empty()) return false;
    ip = it->second.front().ip;
    port = it->second.front().port;
    return true;
}

bool p2p_mgr::find_and_del(uint32_t member_id, std::list<std::pair<std::string, uint16_t>>& out)
{
    CAutoLockEx<CMutexLock> g(lock_);
    auto it = members_.find(member_id);
    if (it == members_.end()) return false;
    const bool any = !it->second.empty();
    // Appends to out without clearing it, so earlier entries survive.
    for (const p2p_unit& u : it->second) out.emplace_back(u.ip, u.port);
    members_.erase(it);
    return any;
}

void p2p_mgr::get(std::vector<p2p_connection>& out)
{
    CAutoLockEx<CMutexLock> g(lock_);
    for (const auto& [id, units] : members_)
        for (const p2p_unit& u : units) out.push_back({id, u.ip, u.port});
}

bool p2p_mgr::has(uint32_t member_id)
{
    CAutoLockEx<CMutexLock> g(lock_);
    return members_.count(member_id) != 0;
}

void p2p_mgr::clear()
{
    CAutoLockEx<CMutexLock> g(lock_);
    members_.clear();
}
