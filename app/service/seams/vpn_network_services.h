// What the facade's member list and network data use of the console and the
// network-settings layers: the group-tree builder (vpn_data_integrator.h),
// the zero-trust strategy store (zerotrust_mgr.h; tests install a factory
// for a fake), and the resource and bypass-route records.
#pragma once

#include <json/json.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/api/vpn_group_data_integrator.h"
#include "app/service/vpn/vpn_data_integrator.h"
#include "app/service/zerotrust/zerotrust_mgr.h"

// One network resource a member offers.
struct VpnNetsourceModel {
    std::string _id;
    std::string scheme;  // "general", "http", "https", "ftp", "tcp", "smb", "udp" or empty
    std::vector<std::string> strategyids;
    std::string hostid;
    // The element as the service sent it, for the screens' other fields.
    Json::Value raw;

    // An element of a "res" array; members that are not texts or numbers
    // read as empty.
    static VpnNetsourceModel initWithDictionary(const Json::Value& dict);
};

// One bypass route of the bypass event.
struct VpnBypassRoute {
    bool hide = false;
    Json::Value raw;

    static VpnBypassRoute initWithDictionary(const Json::Value& dict);
};
