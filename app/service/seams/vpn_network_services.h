// What the facade's member list and network data use of the console and the
// network-settings layers: the group-tree builder, the zero-trust strategy
// store (its own header; tests install a factory for a fake), and the
// resource and bypass-route records. The screens' layers install their
// builder; until then the stand-in below builds no tree.
#pragma once

#include <json/json.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/api/vpn_group_data_integrator.h"
#include "app/service/zerotrust/zerotrust_mgr.h"

class VpnDataIntegrator {
public:
    virtual ~VpnDataIntegrator() = default;
    static std::shared_ptr<VpnDataIntegrator> shared();
    static std::shared_ptr<VpnDataIntegrator> Install(std::shared_ptr<VpnDataIntegrator> integrator);

    // The roots of the group tree over `members` (already sorted); fills
    // the groups' nodes. The stand-in builds no tree and answers none.
    virtual std::vector<std::shared_ptr<const Vgroup>> integrateMembers(
        const std::vector<std::shared_ptr<const VpnMember>>& members,
        const std::vector<std::shared_ptr<const Vgroup>>& groups);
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
