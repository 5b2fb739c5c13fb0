// Records that the network core hands between the zero-trust strategy store
// and the packet filter, and the results of the connection-diagnosis steps.
// A new record starts with empty texts, zero numbers and false flags.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// One access strategy of a zero-trust network. Windows are seconds of the
// day, both ends inclusive; weekday index 0 is Sunday.
struct access_strategy {
    int32_t strategy_id = 0;
    int32_t order_id = 0;
    std::string name;
    std::vector<uint32_t> targets;
    int32_t action = 0;  // 1 allow, 0 deny
    uint8_t weeks[7] = {};
    std::vector<std::pair<int32_t, int32_t>> day_windows;
    std::vector<std::pair<int32_t, int32_t>> overnight_windows;
    Json::Value raw;
};

namespace net_resource_strategy {

// Protocol 0 any protocol and port, 1 ICMP, 6 TCP, 17 UDP.
struct VpnNetResourceRule {
    uint8_t protocol = 0;
    uint16_t lowest = 0;
    uint16_t highest = 0;
};

// A service a member offers to the network.
struct VpnNetResource {
    uint32_t host_id = 0;
    int32_t id = 0;
    std::string name;
    std::string address;
    int32_t scheme = 0;
    std::string url;
    std::string ports;
    bool open_icmp = false;
    std::set<int32_t> strategy_ids;
    std::set<uint32_t> addresses;  // IPv4, network byte order
    std::vector<VpnNetResourceRule> rules;
};

}  // namespace net_resource_strategy

// Member id -> the resources it offers.
using VpnNetResourceTable = std::unordered_multimap<uint32_t, net_resource_strategy::VpnNetResource>;

// Kinds of diagnosis step.
enum EDumpType : int32_t {
    EDUMP_API_SERVER = 0,
    EDUMP_VPN_SERVER = 1,
    EDUMP_P2P_FORWARD_SERVER = 2,
    EDUMP_MEMBER_IP_CONFLICT = 3,
    EDUMP_BYPASS_CONFLICT = 4,
};

// The result of one diagnosis step.
struct DUMP_RESULT {
    std::string name;
    bool success = false;
    std::string description;
};

// The step name for types 0 to 4 ("API服务器" ...); any other type answers
// false and leaves `name` untouched.
bool GetDumpName(int type, std::string& name);
// Splits at the first colon: the host before it, the port after it read as
// atoi reads a number and cut to 16 bits. False (outputs untouched) without a colon.
bool SplitAddressToHostAndPort(const std::string& address, std::string& host, uint16_t& port);
