// The member list's group tree: the daemon reports the members and the net
// groups of a network as two flat lists, each group naming its parent; the
// builder places every member under its group and every group under its
// parent, counts each subtree's members, drops the groups with no member
// below them, orders child groups by id and writes each placed member's and
// child group's path of group names.
//
// A run keeps its indexes in a context of its own and writes only into the
// members and group nodes it is given: the facade hands it copies made for
// that rebuild, so it may run off the main thread. Malformed graphs (a
// group id twice, a group its own parent, parent cycles) never hang it: a
// group that no root reaches is left unplaced.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/api/vpn_group_data_integrator.h"
#include "app/api/vpn_member.h"

using VpnMemberWritable = std::shared_ptr<VpnMember>;
using VgroupWritable = std::shared_ptr<Vgroup>;

// One run's working indexes, built at once from the inputs.
class VpnDataIntegrationContext {
public:
    VpnDataIntegrationContext() = default;
    static VpnDataIntegrationContext initWithMembers(const std::vector<VpnMemberWritable>& members,
                                                     const std::vector<VgroupWritable>& groups);

    // The groups placed at the top, in input order.
    std::vector<VgroupRef> rootGroups;
    // Every group with an id; of two with one id the later one, which is
    // then the only one of the two the run places.
    std::unordered_map<std::string, VgroupRef> groupMap;
    // Members by their group id, in input order.
    std::unordered_map<std::string, std::vector<VpnMemberWritable>> memberIndex;
    // Non-root groups by their parent id, in input order.
    std::unordered_map<std::string, std::vector<VgroupRef>> groupIndex;
    // The full path of every group the placement visited.
    std::unordered_map<std::string, std::string> pathCache;

private:
    void _buildIndexesWithMembers(const std::vector<VpnMemberWritable>& members,
                                  const std::vector<VgroupWritable>& groups);
};

class VpnDataIntegrator {
public:
    virtual ~VpnDataIntegrator() = default;
    // The builder the facade calls: the installed one, else this default.
    static std::shared_ptr<VpnDataIntegrator> shared();
    static std::shared_ptr<VpnDataIntegrator> Install(std::shared_ptr<VpnDataIntegrator> integrator);

    // The roots of the tree over `members` (their order is the display
    // order within each group) and `groups`; fills the groups' nodes and
    // the placed members' paths. Both empty: none, nothing touched.
    virtual std::vector<VgroupRef> integrateMembers(const std::vector<VpnMemberWritable>& members,
                                                    const std::vector<VgroupWritable>& groups);

    // Queries on a built tree.
    // The first group of `groups` whose id is `groupId`; none for an empty id.
    static VgroupRef findGroupById(const std::string& groupId, const std::vector<VgroupRef>& groups);
    // The group's full path of names ("Net\Sales") over the id map of
    // `groups`; "" for no group.
    static std::string getGroupPath(const VgroupRef& group, const std::vector<VgroupRef>& groups);
    // Members of the group and of every group below it; 0 for no group.
    static int64_t calculateMemberCount(const VgroupRef& group);
    // The group or a group below it holds a member.
    static bool shouldShowGroup(const VgroupRef& group);
    // Orders the list and every `memberGroups` below it by id, runs of
    // digits by their value ("2" before "10").
    static void sortGroups(std::vector<VgroupRef>& groups);
    // Drops the empty groups below each group of the list, then the empty
    // groups of the list.
    static void removeEmptyGroups(std::vector<VgroupRef>& groups);
    // No member in the group nor in any group below it.
    static bool isGroupEmpty(const VgroupRef& group);
    // The group with `groupId` among the groups of `dataSource`, else the
    // first found in their display lists, depth first; none for an empty id.
    static VgroupRef getCurrentGroupWithDataSource(const std::vector<VpnListItem>& dataSource,
                                                   const std::string& groupId);

    // The id order of the sort: a strict weak order where runs of digits
    // compare by value and everything else byte by byte.
    static bool idLess(const std::string& a, const std::string& b);
    // A group's full path over an id map, walked from the group up; a
    // parent chain that meets itself ends there.
    static std::string buildPath(const Vgroup& group, const std::unordered_map<std::string, VgroupRef>& groupMap);

private:
    // Breadth-first placement; answers the placed groups in placement order.
    static std::vector<VgroupRef> _integrateDataWithContext(VpnDataIntegrationContext& context);
    static const std::string& _getOrCreatePathForGroup(const VgroupRef& group, VpnDataIntegrationContext& context);
    static void _calculateStatistics(const std::vector<VgroupRef>& placed);
    static void _removeEmptyGroups(const std::vector<VgroupRef>& placed, VpnDataIntegrationContext& context);
    static void _sortGroups(const std::vector<VgroupRef>& placed);
};
