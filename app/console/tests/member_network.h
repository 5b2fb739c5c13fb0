// A network as one rebuild of the facade publishes it to the member list,
// fresh objects every time, for the member list's suites: the list's
// context from group specs "id:pid:name" and member specs
// "name:groupid[:ip[:sn[:lan]]]" through the real tree builder.
#pragma once

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/console/ruz_member_list_view_model.h"
#include "app/service/vpn/vpn_data_integrator.h"

// One network as a rebuild of the facade publishes it, fresh objects every
// time: groups "id:pid:name", members "name:groupid[:ip[:sn[:lan]]]".
struct MemberNetworkSpec {
    std::vector<std::string> groups;
    std::vector<std::string> members;
    std::string me;
};

inline RuzMemberListContext PublishMemberNetwork(const MemberNetworkSpec& n, const std::string& networkname,
                                                 bool withRoot = true)
{
    std::vector<VgroupWritable> groups;
    for (const std::string& spec : n.groups) {
        auto g = std::make_shared<Vgroup>();
        std::istringstream in(spec);
        std::getline(in, g->_id, ':');
        std::getline(in, g->parent, ':');
        std::getline(in, g->name);
        groups.push_back(g);
    }
    std::vector<VpnMemberWritable> members;
    int index = 0;
    for (const std::string& spec : n.members) {
        std::vector<std::string> parts;
        std::istringstream in(spec);
        for (std::string p; std::getline(in, p, ':');) parts.push_back(p);
        auto m = std::make_shared<VpnMember>();
        ++index;
        m->name = parts[0];
        m->_id = "id-" + m->name;
        m->vgrpid = parts.size() > 1 ? parts[1] : "0";
        m->setIp(parts.size() > 2 && !parts[2].empty() ? parts[2] : "10.26.0." + std::to_string(index + 1));
        m->sn = parts.size() > 3 && !parts[3].empty() ? parts[3] : "SN-" + m->name;
        if (parts.size() > 4) m->setLanIp(parts[4]);
        m->devType = "1";
        m->setStatus("1");
        m->connect_type = "1";
        m->setBusinessInfo(VpnMemberBusinessInfo());
        members.push_back(m);
    }
    RuzMemberListContext c;
    c.networkname = networkname;
    c.networkid = "5001";
    c.sortedMembers = std::make_shared<const std::vector<VpnMemberRef>>(members.begin(), members.end());
    for (const auto& m : members)
        if (m->name == n.me) c.currVpn = m;
    if (groups.empty()) {
        auto flat = std::make_shared<std::vector<VpnListItem>>();
        for (const auto& m : members) flat->push_back({m, nullptr});
        c.memberSource = flat;
        return c;
    }
    const std::vector<VgroupRef> roots = VpnDataIntegrator().integrateMembers(members, groups);
    auto byId = std::make_shared<std::map<std::string, VgroupRef>>();
    for (const auto& g : groups) (*byId)[g->_id] = g;
    c.originalGroups = byId;
    if (!roots.empty() && withRoot) c.rootGroup = roots.front();
    c.memberSource =
        roots.empty() ? std::make_shared<std::vector<VpnListItem>>() : roots.front()->dataIntegrator()->members;
    return c;
}
