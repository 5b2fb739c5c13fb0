// The rows of the member tab's list: a root row for the network, then the
// members and groups of the group tree the VPN facade publishes, a group's
// content shown only while the group is unfolded. The fold state survives
// list updates (by group id), the own member's groups are unfolded on the
// first fill, and a member chosen in the search is made visible.
//
// Main thread only. Rows are compared by their id, never by object: every
// update brings new member and group objects.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/api/vpn_group_data_integrator.h"
#include "app/service/vpn/ruz_vpn_manager.h"

// The model of the root row.
class RuzMemerRootModel {
public:
    // Unfolded: the rows below the root are shown.
    bool selected = true;
    // The label: the network's name (in group mode the root group's) and
    // the count, "name(count)".
    std::string name;
    std::string servicename;
    std::string serviceid;
    int64_t membercount = 0;
};

// One row of the table: the root row, or a member or group row.
struct RuzMemberListRow {
    std::shared_ptr<RuzMemerRootModel> root;
    VpnListItem item;

    bool isRoot() const { return root != nullptr; }
};
using RuzMemberListRows = std::shared_ptr<const std::vector<RuzMemberListRow>>;

// What one update reads of the facade and the signed-in account: the
// published list with the groups, root group and sorted members of the
// rebuild that made it, this device's member, the account's network.
struct RuzMemberListContext {
    VpnListItems memberSource;
    VgroupMap originalGroups;
    VgroupRef rootGroup;
    VpnMemberList sortedMembers;
    VpnMemberRef currVpn;
    std::string networkname;
    std::string networkid;

    // The facade's published list and the account manager's account now.
    static RuzMemberListContext current();
};

class RuzMemberListViewModel {
public:
    using ContextSource = std::function<RuzMemberListContext()>;

    // Reads the facade and the account manager.
    RuzMemberListViewModel();
    // Reads `source` instead (tests, tools).
    explicit RuzMemberListViewModel(ContextSource source);

    // The table's rows: the root row first, then, while the root is
    // unfolded, the visible rows; none before the first update and after a
    // clear.
    RuzMemberListRows dataSource();
    // The facade's new list (the root group's display list in group mode,
    // the sorted members otherwise), or none: the rows are refilled.
    void memberArrUpdate(const VpnListItems& list);
    // `group`'s node flag `selected` has just been toggled by the caller:
    // its rows are inserted or removed.
    void foldGroup(const VgroupRef& group);
    // Makes `member` visible (unfolding its groups) and answers its index
    // among the rows below the root, or -1; the caller adds 1 for the root.
    int64_t focuseIndexWithMember(const VpnMemberRef& member);

    // Made on first read, unfolded; dropped by an update with none.
    const std::shared_ptr<RuzMemerRootModel>& root();
    // The list is a group tree: the facade holds a group map.
    bool isGroup() const;
    // The visible rows below the root; none before the first update.
    const std::optional<std::vector<VpnListItem>>& vpnMembersArray() const { return vpnMembersArray_; }
    // The ids of the unfolded groups.
    const std::set<std::string>& selectedGroupids() const { return selectedGroupids_; }

private:
    // Marks the groups of the remembered ids unfolded; drops ids of gone groups.
    void _applyFolds(const RuzMemberListContext& context);
    // Unfolds the member's group and its parents.
    void _openMemberSelectedPath(const RuzMemberListContext& context, const VpnMemberRef& member);
    // The rows of `list`, every unfolded group followed by its content.
    void _openGroupsRecursive(const std::vector<VpnListItem>& list);
    // Removes the rows of the group at `at` (up to `end`); `foldInner`
    // folds the unfolded groups among them.
    void _closeGroupRecursive(size_t at, size_t end, bool foldInner);
    std::optional<size_t> _rowOf(const VpnListItem& item) const;
    // The end of the run of rows below the row at `at`.
    size_t _runEnd(size_t at) const;

    ContextSource source_;
    std::shared_ptr<RuzMemerRootModel> root_;
    std::optional<std::vector<VpnListItem>> vpnMembersArray_;
    // Each row's depth below the root's list: a group's rows are the run
    // deeper than it that follows it.
    std::vector<uint32_t> depths_;
    std::set<std::string> selectedGroupids_;
};
