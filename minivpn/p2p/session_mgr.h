// The table of sessions by id, shared by the IPv4 and the IPv6 service so
// an id names one session across both. Ids run from 1 to capacity - 1; id 0
// never names a session.
#pragma once

#include <cstdint>
#include <vector>

#include "base/lock.h"
#include "minivpn/p2p/session.h"

class session_mgr {
public:
    static constexpr uint32_t kMaxCapacity = 65535;

    session_mgr() = default;
    session_mgr(const session_mgr&) = delete;
    session_mgr& operator=(const session_mgr&) = delete;

    bool init(uint32_t n);
    bool alloc(const session_ptr& s, uint32_t& id);
    session_ptr find(uint32_t id);
    session_ptr del(uint32_t id);
    void reset();
    uint32_t capacity();
    uint32_t used();

private:
    std::vector<session_ptr> slots_;
    uint32_t capacity_ = 0;
    uint32_t next_ = 1;
    CMutexLock lock_{"session_mgr"};
};
