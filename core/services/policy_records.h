// Records that the network core hands between the zero-trust strategy store
// and the packet filter, and the results of the connection-diagnosis steps.
// A new record starts with empty texts, zero numbers and false flags.
#pragma once

#include <cstdint>
#include <string>

#include "vpn/net_resource_strategy.h"
#include "vpn/zero_trust_strategy.h"

// The strategy and resource records of the zero-trust stores (vpn/), as the
// network core hands them to the packet filter.
using access_strategy = zero_trust_strategy::access_strategy;
// Member id -> the resources it offers.
using VpnNetResourceTable = net_resource_strategy::Table;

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
