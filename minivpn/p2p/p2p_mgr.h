// A table of established member paths: member id (ascending) -> the peer
// addresses of its paths, in the order they came up.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/lock.h"
#include "core/services/p2p_records.h"

struct p2p_unit {
    std::string ip;
    uint16_t port = 0;
};


class p2p_mgr {
public:
    bool add(uint32_t member_id, const std::string& ip, uint16_t port, bool allow_several);
    bool del(uint32_t member_id, const std::string& ip, uint16_t port);
    bool find(uint32_t member_id, std::string& ip, uint16_t& port);
    bool find_and_del(uint32_t member_id, std::list<std::pair<std::string, uint16_t>>& out);
    void get(std::vector<p2p_connection>& out);
    bool has(uint32_t member_id);
    void clear();

private:
    std::map<uint32_t, std::list<p2p_unit>> members_;
    CMutexLock lock_{"p2p_mgr"};
};
