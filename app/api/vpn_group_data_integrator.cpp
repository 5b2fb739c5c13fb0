/*
 * Gives each group one lazily made tree node. Vgroup::dataIntegrator makes it under nodeMu_ on the
 * first call, through initWithGroup, and hands the same shared node to later callers until the
 * group drops it, so what one caller writes the others see.
 */
#include "app/api/vpn_group_data_integrator.h"

#include <cstdio>

std::shared_ptr<VpnGroupDataIntegrator> VpnGroupDataIntegrator::initWithGroup(const Vgroup* group)
{
    auto node = std::make_shared<VpnGroupDataIntegrator>();
    node->updateWithGroup(group);
    return node;
}

void VpnGroupDataIntegrator::updateWithGroup(const Vgroup* group)
{
    if (!group) return;
    // A list that is already there keeps its rows, so a second update does not empty a filled
    // node.
    if (!members) members = std::make_shared<std::vector<VpnListItem>>();
    if (!memberGroups) memberGroups = std::make_shared<std::vector<std::shared_ptr<const Vgroup>>>();
    if (!memberItems) memberItems = std::make_shared<std::vector<std::shared_ptr<const VpnMember>>>();
}

std::string VpnGroupDataIntegrator::description() const
{
    char head[64];
    std::snprintf(head, sizeof head, "<VpnGroupDataIntegrator: %p>", static_cast<const void*>(this));
    return std::string(head) + " selected:" + std::to_string(selected ? 1 : 0) +
           " memberCount:" + std::to_string(memberCount) + " path:" + path +
           " needShow:" + std::to_string(needShow ? 1 : 0);
}

std::shared_ptr<VpnGroupDataIntegrator> Vgroup::dataIntegrator() const
{
    std::lock_guard<std::mutex> g(nodeMu_);
    if (!dataIntegrator_) dataIntegrator_ = VpnGroupDataIntegrator::initWithGroup(this);
    return dataIntegrator_;
}
