// What the facade's member list and network data use of the console and the
// network-settings layers: the group-tree builder (vpn_data_integrator.h),
// the zero-trust strategy store, and the resource and bypass-route records.
// The network-settings layer installs its store; until then the stand-in
// below answers (no strategy lets anything through).
#pragma once

#include <json/json.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/api/vpn_group_data_integrator.h"
#include "app/service/vpn/vpn_data_integrator.h"

// The zero-trust strategies of the current network. Called from the main
// thread and the re-evaluation queue: implementations lock themselves.
class ZerotrustMgr {
public:
    virtual ~ZerotrustMgr() = default;
    // A new store (the installed factory's, else the stand-in).
    static std::shared_ptr<ZerotrustMgr> create();
    using Factory = std::function<std::shared_ptr<ZerotrustMgr>()>;
    static void InstallFactory(Factory factory);

    // Applies one strategy update (UTF-8 JSON).
    virtual void receiveZerotrustData(const std::string& data) { (void)data; }
    // The first active strategy naming the member decides.
    virtual bool allowPassWithDstid(const std::string& dstid) { (void)dstid; return false; }
    // The highest-order strategy among `strategyids` active now decides.
    virtual bool alllPassWithStrategyids(const std::vector<std::string>& strategyids)
    {
        (void)strategyids;
        return false;
    }
};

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
