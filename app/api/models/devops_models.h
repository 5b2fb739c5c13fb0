// What the devops views are built from: the plan's two kinds of member group
// (device groups of hardware boxes, VPN-id groups of software members), the
// flat display section, the outline tree's node with the walk that turns
// trees into table rows, the child device behind a box, and the channel data
// that orders, sections and outlines a devops plan's members under their
// groups. Every record is a value; lists of them are shared immutable vectors.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/api/models/network_models.h"

class RuzDevopsDeviceGroupModel {
public:
    // From the "group" object of a device-group answer's entry; anything but
    // an object keeps the defaults. Integers are read as the provider's
    // clients read them (a text's leading integer, else 0); a name that is
    // not a text is "".
    static RuzDevopsDeviceGroupModel initWithGroupDictionary(const Json::Value& dict);

    int64_t groupId = 0;
    int64_t userId = 0;
    std::string name;
    int64_t pid = 0;  // 0: a top-level group
    int64_t createTime = 0;
    int64_t updateTime = 0;
};

class RuzDevopsVpnidGroupModel {
public:
    // From an entry of the VPN-id-group answer; anything but an object keeps
    // the defaults. The times are kept only when they are texts.
    static RuzDevopsVpnidGroupModel initWithDictionary(const Json::Value& dict);

    int64_t group_id = 0;
    int64_t parent_id = 0;  // 0: a top-level group
    std::string name;
    std::optional<std::string> create_time;
    std::optional<std::string> update_time;
};

// Members and groups inside the views point into the channel data's shared
// lists (aliasing pointers): a view keeps its lists alive, nothing is copied.
using RuzDevopsModelPtr = std::shared_ptr<const RuzDevopsModel>;
using RuzDevopsDeviceGroupPtr = std::shared_ptr<const RuzDevopsDeviceGroupModel>;
using RuzDevopsVpnidGroupPtr = std::shared_ptr<const RuzDevopsVpnidGroupModel>;

// One display section: a group's own members, or (neither group) the
// members of no group.
class RuzDevopsGroupedSection {
public:
    RuzDevopsDeviceGroupPtr deviceGroup;
    RuzDevopsVpnidGroupPtr vpnidGroup;
    std::vector<RuzDevopsModelPtr> members;
};

class RuzDevopsOutlineNode;
using RuzDevopsOutlineNodePtr = std::shared_ptr<const RuzDevopsOutlineNode>;

// A node of an outline tree: a subgroup (kind 0) with its subgroups and then
// its members as children, or a member (kind 1). A subgroup row is known
// across rebuilds by its group's id; a member row by where it is placed (the
// anchor), since a software member can sit under several groups.
class RuzDevopsOutlineNode {
public:
    enum : int64_t { kSubgroup = 0, kMember = 1 };

    static RuzDevopsOutlineNodePtr subgroupWithDeviceGroup(RuzDevopsDeviceGroupPtr group, int64_t depth,
                                                           std::vector<RuzDevopsOutlineNodePtr> children = {});
    static RuzDevopsOutlineNodePtr subgroupWithVpnidGroup(RuzDevopsVpnidGroupPtr group, int64_t depth,
                                                          std::vector<RuzDevopsOutlineNodePtr> children = {});
    static RuzDevopsOutlineNodePtr memberWithModel(RuzDevopsModelPtr member, int64_t depth,
                                                   int64_t anchorSubgroupDepth, int64_t anchorSubgroupStableId);
    // The rows to show, in display order: every root, and below each subgroup
    // whose id is in `expandedGroupIds` its children in their order. A
    // collapsed subgroup hides its whole subtree; member nodes are never
    // entered. No set (nullptr) counts as an empty one. Iterative: a tree of
    // any depth costs the result and one stack.
    static std::vector<RuzDevopsOutlineNodePtr> visibleRowsFromRoots(
        const std::vector<RuzDevopsOutlineNodePtr>& roots, const std::unordered_set<int64_t>* expandedGroupIds);

    int64_t kind = kSubgroup;
    int64_t depth = 0;
    int64_t stableGroupId = 0;  // the group's id; 0 for a member
    RuzDevopsDeviceGroupPtr deviceGroup;
    RuzDevopsVpnidGroupPtr vpnidGroup;
    RuzDevopsModelPtr member;
    int64_t memberAnchorSubgroupDepth = 0;     // -1: a top-level member
    int64_t memberAnchorSubgroupStableId = 0;  // -1: a top-level member
    std::vector<RuzDevopsOutlineNodePtr> children;
};

// One device in a box's LAN, from the box's detail answer. Every field holds
// its key's text form (a number's decimal text); other keys are ignored, and
// so is a key whose value is null.
class vpnChildMember {
public:
    static vpnChildMember initWithDictionary(const Json::Value& dict);

    const std::string& iface() const { return iface_; }
    const std::string& ip() const { return ip_; }
    const std::string& name() const { return name_; }
    const std::string& mac() const { return mac_; }

private:
    std::string iface_, ip_, name_, mac_;
};

// What the post-logon information fetched for a devops plan: its members and
// both group lists, and the orderings the screens show, recomputed on every
// call from the lists and one read of the VPN manager's connected index.
// Member order: connected first, then online, then serial number ascending
// (byte order); members that tie keep their stored order. A setter stores a
// new shared list; a holder that has read a list keeps it unchanged.
class RuzAccDevopsChannelData {
public:
    template <class T>
    using List = std::shared_ptr<const std::vector<T>>;

    const std::vector<RuzDevopsModel>& members() const { return orEmpty(members_); }
    const std::vector<RuzDevopsDeviceGroupModel>& deviceGroupList() const { return orEmpty(device_groups_); }
    const std::vector<RuzDevopsVpnidGroupModel>& vpnidGroupList() const { return orEmpty(vpnid_groups_); }
    void setMembers(std::vector<RuzDevopsModel> members);
    void setDeviceGroupList(std::vector<RuzDevopsDeviceGroupModel> groups);
    void setVpnidGroupList(std::vector<RuzDevopsVpnidGroupModel> groups);

    // Members of kind 0 (boxes), in member order.
    std::vector<RuzDevopsModelPtr> hardwareSortedMembers() const;
    // Members of another kind, and boxes in at least one VPN-id group.
    std::vector<RuzDevopsModelPtr> softwareSortedMembers() const;
    // Sections in pre-order of the group trees (children by ascending id),
    // then groups whose parent is not listed, then the ungrouped members;
    // groups without a member anywhere below them give none.
    std::vector<RuzDevopsGroupedSection> hardwareDisplaySections() const;
    std::vector<RuzDevopsGroupedSection> softwareDisplaySections() const;
    // The group trees with their members, then one top-level node per
    // ungrouped member. Every group shows once: a tree whose top group's
    // parent is not listed starts at its top-most listed ancestor.
    std::vector<RuzDevopsOutlineNodePtr> hardwareOutlineRoots() const;
    std::vector<RuzDevopsOutlineNodePtr> softwareOutlineRoots() const;

private:
    template <class T>
    static const std::vector<T>& orEmpty(const List<T>& list)
    {
        static const std::vector<T> kEmpty;
        return list ? *list : kEmpty;
    }

    List<RuzDevopsModel> members_;
    List<RuzDevopsDeviceGroupModel> device_groups_;
    List<RuzDevopsVpnidGroupModel> vpnid_groups_;
};

using RuzAccDevopsChannelDataPtr = std::shared_ptr<const RuzAccDevopsChannelData>;
