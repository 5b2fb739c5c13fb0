/*
 * Keeps one member and key per peer address in a map, with every access under the same lock.
 * Lookups by address use the map's order, while those by member walk all entries, since a member
 * may have several addresses.
 */
#include "minivpn/p2p/stun_mgr.h"

#include "base/clock.h"

bool stun_mgr::add(const std::string& address_key, uint32_t member_id, const p2p_key& key, bool overwrite)
{
    CAutoLockEx<CMutexLock> g(lock_);
    auto it = units_.find(address_key);
    // The check and the store share one lock hold, so of two concurrent adds without overwrite for
    // a new address, only the first stores.
    if (it != units_.end() && !overwrite) return false;
    // Overwriting replaces the whole unit, so `added_at` restarts as well.
    units_[address_key] = stun_unit{member_id, key, ClockUnixSeconds()};
    return true;
}

bool stun_mgr::del(const std::string& address_key)
{
    CAutoLockEx<CMutexLock> g(lock_);
    return units_.erase(address_key) != 0;
}

size_t stun_mgr::del(uint32_t member_id)
{
    CAutoLockEx<CMutexLock> g(lock_);
    size_t n = 0;
    for (auto it = units_.begin(); it != units_.end();) {
        if (it->second.member_id == member_id) {
            // Erasing invalidates the current iterator, so the walk continues from the one `erase`
            // returns.
            it = units_.erase(it);
            ++n;
        } else {
            ++it;
        }
    }
    return n;
}

bool stun_mgr::find(const std::string& address_key, uint32_t& member_id, p2p_key& key)
{
    CAutoLockEx<CMutexLock> g(lock_);
    auto it = units_.find(address_key);
    // On a miss both outputs keep the caller's values.
    if (it == units_.end()) return false;
    member_id = it->second.member_id;
    key = it->second.key;
    return true;
}

bool stun_mgr::has_member(uint32_t member_id)
{
    CAutoLockEx<CMutexLock> g(lock_);
    for (const auto& [k, u] : units_)
        if (u.member_id == member_id) return true;
    return false;
}

size_t stun_mgr::size()
{
    CAutoLockEx<CMutexLock> g(lock_);
    return units_.size();
}

void stun_mgr::clear()
{
    CAutoLockEx<CMutexLock> g(lock_);
    units_.clear();
}
