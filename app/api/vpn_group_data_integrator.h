// The node each network group carries in the member screens' group tree: its
// own members, its child groups and the display list of both, the count and
// the display path the tree builder assigns, and the screens' selection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/api/vpn_member.h"

// One row of a display list: a member, or a child group with its node.
struct VpnListItem {
    std::shared_ptr<const VpnMember> member;
    std::shared_ptr<const Vgroup> group;

    bool isGroup() const { return group != nullptr; }
};

class VpnGroupDataIntegrator {
public:
    // A node with three empty lists (none for a null group).
    static std::shared_ptr<VpnGroupDataIntegrator> initWithGroup(const Vgroup* group);
    // Gives each missing list a new empty one; a null group changes nothing.
    void updateWithGroup(const Vgroup* group);
    std::string description() const;

    bool selected = false;
    bool needShow = false;
    // Own members in list order, then the child groups; null until updated.
    std::shared_ptr<std::vector<VpnListItem>> members;
    std::shared_ptr<std::vector<std::shared_ptr<const Vgroup>>> memberGroups;
    std::shared_ptr<std::vector<std::shared_ptr<const VpnMember>>> memberItems;
    int64_t memberCount = 0;
    std::string path;
};
