// The stun table: peer address key -> the member expected there and the
// 16-byte key this side presents to it, filled by the P2P negotiation and
// the punching, read when a session to that address comes up.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "base/lock.h"

using p2p_key = std::array<uint8_t, 16>;

struct stun_unit {
    uint32_t member_id = 0;
    p2p_key key{};
    int64_t added_at = 0;  // seconds since the epoch
};

class stun_mgr {
public:
    // overwrite false inserts only when absent; true when it stored.
    bool add(const std::string& address_key, uint32_t member_id, const p2p_key& key, bool overwrite);
    bool del(const std::string& address_key);
    // Every entry of the member.
    size_t del(uint32_t member_id);
    bool find(const std::string& address_key, uint32_t& member_id, p2p_key& key);
    bool has_member(uint32_t member_id);
    size_t size();
    void clear();

private:
    std::map<std::string, stun_unit> units_;
    CMutexLock lock_{"stun_mgr"};
};
