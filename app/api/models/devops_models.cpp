/*
 * Sorts a devops plan's members, places them in their group hierarchy and turns that into flat
 * sections or outline trees; it also reads the group and child-device records from JSON. A view
 * call filters and sorts the members of one kind, and its groups then refer to members by position
 * in that sorted list. DevopsForest needs the groups first, then the members, then the marking of
 * groups with members below them; both builders leave unmarked groups out. Two kind types supply
 * the field names, member test, placement rule and node factory to shared templates.
 */
#include "app/api/models/devops_models.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "app/api/vpn_member_source.h"

namespace {


// A missing key gives 0, while a present key, null included, goes through integerValueOf. `dict`
// must be an object or null, because jsoncpp raises an error when another value is searched for a
// key; the callers test isObject first.
int64_t devopsIntegerAt(const Json::Value& dict, const char* key)
{
    return dict.isMember(key) ? RuzUserInfoBaseModel::integerValueOf(dict[key]) : 0;
}

std::string devopsNameAt(const Json::Value& dict, const char* key)
{
    // On a const value jsoncpp's operator[] returns a null value for a missing key and inserts
    // nothing, so a missing key and a value that is not a text both end as "".
    const Json::Value& v = dict[key];
    return v.isString() ? v.asString() : std::string();
}

// An element of a shared list, sharing the list's ownership.
template <class T>
std::shared_ptr<const T> devopsElement(const std::shared_ptr<const std::vector<T>>& list, size_t i)
{
    // The aliasing constructor shares the list's reference count but points at one element, so a
    // single element pointer keeps the whole list alive. `i` must be a valid position in a
    // non-null list.
    return std::shared_ptr<const T>(list, &(*list)[i]);
}

using DevopsMemberList = RuzAccDevopsChannelData::List<RuzDevopsModel>;

bool devopsIsHardware(const RuzDevopsModel& m) { return m.member_type_id() == 0; }
// The two kinds overlap: a member of type 0 with a VPN-id group counts as hardware and as
// software, and so appears in both views.
bool devopsIsSoftware(const RuzDevopsModel& m) { return m.member_type_id() != 0 || !m.member_group_ids.empty(); }

// The members of one kind in member order. The connected index is read once
// and each member's flag taken before sorting, so the order cannot change
// under the sort when the VPN manager replaces its index meanwhile.
std::vector<RuzDevopsModelPtr> devopsSortedMembers(const DevopsMemberList& list, bool (*ofKind)(const RuzDevopsModel&))
{
    std::vector<RuzDevopsModelPtr> out;
    if (!list || list->empty()) return out;
    const VpnMemberIndex index = RuzVpnMemberSource::shared()->memberSource_sn();
    // The sort moves these small keys, not the models. `sn` points at the serial number inside the
    // list's element, which stays valid because the list is immutable and held by the caller; `at`
    // leads back to that element.
    struct Key {
        bool connected;
        bool online;
        const std::string* sn;
        size_t at;
    };
    std::vector<Key> keys;
    keys.reserve(list->size());
    for (size_t i = 0; i < list->size(); ++i) {
        const RuzDevopsModel& m = (*list)[i];
        if (ofKind(m)) keys.push_back({m.isConnectedIn(index), m.is_online(), &m.member(), i});
    }
    // The first field that differs decides, so a connected member that is not online still
    // precedes an online one that is not connected. Serial numbers compare as bytes: "10" comes
    // before "9".
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.connected != b.connected) return a.connected;
        if (a.online != b.online) return a.online;
        return *a.sn < *b.sn;
    });
    out.reserve(keys.size());
    for (const Key& k : keys) out.push_back(devopsElement(list, k.at));
    return out;
}

// The group hierarchy of one kind with the kind's members placed in it; the
// two kinds differ only in their field names and placement rule.
struct DevopsForest {
    using Indices = std::vector<uint32_t>;

    // ids[g] and parents[g] belong to the group at position g of the source list. The builders use
    // the same g to fetch the group itself, so these vectors must keep the list's order.
    std::vector<int64_t> ids, parents;
    std::unordered_map<int64_t, Indices> byId;      // a group id's groups, in list order
    // Parent ids are stored as received: key 0 holds the top-level groups, and a key may be an id
    // that no listed group has.
    std::unordered_map<int64_t, Indices> children;  // parent id -> groups, ascending id
    std::unordered_map<int64_t, Indices> own;       // group id -> its members (sorted positions)
    Indices ungrouped;
    std::unordered_set<int64_t> passing;  // ids with a member in their subtree
    // The group that takes members whose own group id is zero or negative; 0 means there is no
    // such group.
    int64_t root = 0;

    bool listed(int64_t id) const { return byId.find(id) != byId.end(); }
    bool passes(int64_t id) const { return passing.find(id) != passing.end(); }
    const Indices* childrenOf(int64_t id) const
    {
        auto it = children.find(id);
        return it == children.end() ? nullptr : &it->second;
    }
    const Indices* ownOf(int64_t id) const
    {
        auto it = own.find(id);
        return it == own.end() ? nullptr : &it->second;
    }

    // Must run once, before any placement, because placement reads `root` and `byId`. Both vectors
    // need the same length, since they are read in step.
    void setGroups(std::vector<int64_t> groupIds, std::vector<int64_t> parentIds)
    {
        ids = std::move(groupIds);
        parents = std::move(parentIds);
        for (uint32_t g = 0; g < ids.size(); ++g) {
            byId[ids[g]].push_back(g);
            children[parents[g]].push_back(g);
            // Only the first group with parent 0, in list order, is considered. With top-level ids
            // -3 and then 7, root becomes 0 and stays 0, because rootTaken is already set when 7
            // is reached.
            if (!rootTaken && parents[g] == 0) {
                root = std::max<int64_t>(ids[g], 0);
                rootTaken = true;
            }
        }
        for (auto& [parent, list] : children)
            std::stable_sort(list.begin(), list.end(), [this](uint32_t a, uint32_t b) { return ids[a] < ids[b]; });
    }

    // The subtree test, as marks spread from each group holding members up
    // its parent links: a group passes when any group below it holds one. A
    // mark is set once, so a cycle of parent links ends the walk.
    void markPassing()
    {
        // With groups 1 (parent 0), 2 and 3 (both parent 1) and one member in 2, the walk marks 2,
        // then its parent 1, and 3 stays unmarked.
        std::vector<int64_t> stack;
        for (const auto& [id, members] : own)
            if (!members.empty()) stack.push_back(id);
        while (!stack.empty()) {
            const int64_t id = stack.back();
            stack.pop_back();
            if (!passing.insert(id).second) continue;
            // Only listed ids reach the stack, so byId[id] finds an entry and does not add an
            // empty one. When several groups share an id, the mark goes up to the parent of each.
            for (uint32_t g : byId[id])
                if (listed(parents[g]) && !passes(parents[g])) stack.push_back(parents[g]);
        }
    }

    // Every group by ascending id (list order among equal ids).
    Indices allByAscendingId() const
    {
        Indices all(ids.size());
        for (uint32_t g = 0; g < all.size(); ++g) all[g] = g;
        std::stable_sort(all.begin(), all.end(), [this](uint32_t a, uint32_t b) { return ids[a] < ids[b]; });
        return all;
    }

private:
    bool rootTaken = false;
};

// A box goes into one group at most. With root 4, a device_group_id of 0 lands in group 4; an id
// of 99 that is not listed goes to `ungrouped`, not to the root. Positions are appended in
// ascending order, which keeps each group's members in member order.
void devopsPlaceHardware(DevopsForest& f, const std::vector<RuzDevopsModelPtr>& sorted)
{
    for (uint32_t i = 0; i < sorted.size(); ++i) {
        int64_t id = sorted[i]->device_group_id;
        if (id <= 0) id = f.root;
        if (id == 0 || !f.listed(id))
            f.ungrouped.push_back(i);
        else
            f.own[id].push_back(i);
    }
}

// A software member can go into several groups, once in each. With root 5 and groups 5 and 8
// listed, the ids {0, 5, 8} place it in 5 and 8: the 0 turns into 5, and the second 5 is dropped
// as a repeat.
void devopsPlaceSoftware(DevopsForest& f, const std::vector<RuzDevopsModelPtr>& sorted)
{
    std::vector<int64_t> placedIn;
    for (uint32_t i = 0; i < sorted.size(); ++i) {
        const std::vector<int64_t>& ids = sorted[i]->member_group_ids;
        placedIn.clear();
        // Having no ids differs from having only unknown ones: an empty list falls back to the
        // root group, while {99} with 99 not listed leaves placedIn empty and the member
        // ungrouped.
        if (ids.empty()) {
            if (f.root > 0 && f.listed(f.root)) placedIn.push_back(f.root);
        } else {
            for (int64_t id : ids) {
                if (id <= 0) id = f.root;
                if (id == 0 || !f.listed(id)) continue;
                if (std::find(placedIn.begin(), placedIn.end(), id) != placedIn.end()) continue;
                placedIn.push_back(id);
            }
        }
        if (placedIn.empty())
            f.ungrouped.push_back(i);
        else
            for (int64_t id : placedIn) f.own[id].push_back(i);
    }
}

// The rules for hardware: groups linked by groupId and pid, and at most one group for each member.
// The shared templates reach these functions by name, so both kind types must offer the same set.
struct DevopsDeviceKind {
    using Group = RuzDevopsDeviceGroupModel;
    static int64_t id(const Group& g) { return g.groupId; }
    static int64_t parent(const Group& g) { return g.pid; }
    static bool member(const RuzDevopsModel& m) { return devopsIsHardware(m); }
    static void place(DevopsForest& f, const std::vector<RuzDevopsModelPtr>& s) { devopsPlaceHardware(f, s); }
    static void setGroup(RuzDevopsGroupedSection& s, std::shared_ptr<const Group> g) { s.deviceGroup = std::move(g); }
    static RuzDevopsOutlineNodePtr node(std::shared_ptr<const Group> g, int64_t depth,
                                        std::vector<RuzDevopsOutlineNodePtr> children)
    {
        return RuzDevopsOutlineNode::subgroupWithDeviceGroup(std::move(g), depth, std::move(children));
    }
};

// The software counterpart, with groups linked by group_id and parent_id and a placement that
// allows several groups for one member.
struct DevopsVpnidKind {
    using Group = RuzDevopsVpnidGroupModel;
    static int64_t id(const Group& g) { return g.group_id; }
    static int64_t parent(const Group& g) { return g.parent_id; }
    static bool member(const RuzDevopsModel& m) { return devopsIsSoftware(m); }
    static void place(DevopsForest& f, const std::vector<RuzDevopsModelPtr>& s) { devopsPlaceSoftware(f, s); }
    static void setGroup(RuzDevopsGroupedSection& s, std::shared_ptr<const Group> g) { s.vpnidGroup = std::move(g); }
    static RuzDevopsOutlineNodePtr node(std::shared_ptr<const Group> g, int64_t depth,
                                        std::vector<RuzDevopsOutlineNodePtr> children)
    {
        return RuzDevopsOutlineNode::subgroupWithVpnidGroup(std::move(g), depth, std::move(children));
    }
};

// The three steps depend on each other: placement looks ids up in what setGroups built, and
// markPassing starts from the groups that placement filled.
template <class Kind>
DevopsForest devopsForest(const std::vector<typename Kind::Group>& groups,
                          const std::vector<RuzDevopsModelPtr>& sorted)
{
    DevopsForest f;
    std::vector<int64_t> ids, parents;
    ids.reserve(groups.size());
    parents.reserve(groups.size());
    for (const auto& g : groups) {
        ids.push_back(Kind::id(g));
        parents.push_back(Kind::parent(g));
    }
    f.setGroups(std::move(ids), std::move(parents));
    Kind::place(f, sorted);
    f.markPassing();
    return f;
}

// Turns sorted positions back into members. A null `at`, which ownOf returns for a group without
// members of its own, gives an empty list.
template <class Kind>
std::vector<RuzDevopsModelPtr> devopsMembersAt(const DevopsForest::Indices* at,
                                               const std::vector<RuzDevopsModelPtr>& sorted)
{
    std::vector<RuzDevopsModelPtr> out;
    if (!at) return out;
    out.reserve(at->size());
    for (uint32_t i : *at) out.push_back(sorted[i]);
    return out;
}

// Without members there are no sections at all, and without groups all members share one section
// that names no group. Otherwise the trees are walked from the top-level groups, followed by a
// pass over all groups for those not reached.
template <class Kind>
std::vector<RuzDevopsGroupedSection> devopsSections(const DevopsMemberList& members,
                                                    const RuzAccDevopsChannelData::List<typename Kind::Group>& groups)
{
    std::vector<RuzDevopsGroupedSection> out;
    const std::vector<RuzDevopsModelPtr> sorted = devopsSortedMembers(members, &Kind::member);
    if (sorted.empty()) return out;
    if (!groups || groups->empty()) {
        out.push_back(RuzDevopsGroupedSection{nullptr, nullptr, sorted});
        return out;
    }
    const DevopsForest f = devopsForest<Kind>(*groups, sorted);
    std::unordered_set<int64_t> visited;
    std::vector<uint32_t> stack;
    auto visit = [&](uint32_t start) {
        stack.assign(1, start);
        // Children are pushed in reverse so that the smallest id comes off first. If 1 has
        // children 2 and 3, and 2 has child 4, the sections come out as 1, 2, 4, 3.
        while (!stack.empty()) {
            const uint32_t g = stack.back();
            stack.pop_back();
            const int64_t id = f.ids[g];
            // `visited` works by id, so it ends parent cycles and gives groups that share an id a
            // single section. An unmarked group can be dropped with its whole subtree, since a
            // member below it would have marked it.
            if (!f.passes(id) || !visited.insert(id).second) continue;
            RuzDevopsGroupedSection s;
            Kind::setGroup(s, devopsElement(groups, g));
            // A group that is marked only because of a subgroup still gets its section, with an
            // empty member list.
            s.members = devopsMembersAt<Kind>(f.ownOf(id), sorted);
            out.push_back(std::move(s));
            if (const auto* kids = f.childrenOf(id)) stack.insert(stack.end(), kids->rbegin(), kids->rend());
        }
    };
    if (const auto* top = f.childrenOf(0))
        for (uint32_t g : *top) visit(g);
    // This reaches groups whose parent is not listed and groups in a parent cycle, neither of
    // which hang below 0. Groups already written are skipped through `visited`.
    for (uint32_t g : f.allByAscendingId()) visit(g);
    if (!f.ungrouped.empty()) out.push_back(RuzDevopsGroupedSection{nullptr, nullptr, devopsMembersAt<Kind>(&f.ungrouped, sorted)});
    return out;
}

// Builds the trees below parent 0 first, then trees for marked groups that were not reached, then
// single nodes for ungrouped members. `placed` collects the ids already in some tree; `path` holds
// only the ids from the current start down to the group being built.
template <class Kind>
std::vector<RuzDevopsOutlineNodePtr> devopsOutline(const DevopsMemberList& members,
                                                   const RuzAccDevopsChannelData::List<typename Kind::Group>& groups)
{
    std::vector<RuzDevopsOutlineNodePtr> roots;
    const std::vector<RuzDevopsModelPtr> sorted = devopsSortedMembers(members, &Kind::member);
    if (sorted.empty()) return roots;
    // Depth 0 with both anchors at -1 tells a top-level member from one inside a group, whose
    // anchors hold that group's depth and id.
    auto topLevelMember = [&](uint32_t i) { return RuzDevopsOutlineNode::memberWithModel(sorted[i], 0, -1, -1); };
    if (!groups || groups->empty()) {
        for (uint32_t i = 0; i < sorted.size(); ++i) roots.push_back(topLevelMember(i));
        return roots;
    }
    const DevopsForest f = devopsForest<Kind>(*groups, sorted);
    std::unordered_set<int64_t> placed, path;

    // Post-order with an explicit stack, so a deep chain of groups costs heap,
    // not call stack. The path set ends any cycle of parent links.
    struct Frame {
        // A group whose subtree is being built: `next` is the position of the next child to try,
        // and `kids` gathers the finished nodes until the group's own node can be made.
        uint32_t group;
        int64_t depth;
        size_t next = 0;
        std::vector<RuzDevopsOutlineNodePtr> kids;
    };
    std::vector<Frame> frames;
    auto build = [&](uint32_t start) -> RuzDevopsOutlineNodePtr {
        if (path.count(f.ids[start]) || !f.passes(f.ids[start])) return nullptr;
        path.insert(f.ids[start]);
        frames.push_back(Frame{start, 0, 0, {}});
        for (;;) {
            // `top` refers into `frames`, and a push_back may move the frames, so it is fetched
            // anew on each turn and not used after a push.
            Frame& top = frames.back();
            const int64_t id = f.ids[top.group];
            const auto* kids = f.childrenOf(id);
            if (kids && top.next < kids->size()) {
                const uint32_t c = (*kids)[top.next++];
                const int64_t cid = f.ids[c];
                if (!path.count(cid) && f.passes(cid)) {
                    path.insert(cid);
                    const int64_t depth = top.depth + 1;
                    frames.push_back(Frame{c, depth, 0, {}});
                }
                continue;
            }
            // Own members are added once all subgroups are done, so they follow them in the
            // children. Under group 7 at depth 1 a member gets depth 2, anchor depth 1 and anchor
            // id 7.
            if (const auto* mine = f.ownOf(id))
                for (uint32_t i : *mine)
                    top.kids.push_back(RuzDevopsOutlineNode::memberWithModel(sorted[i], top.depth + 1, top.depth, id));
            // The node is complete here and becomes immutable, as its children were moved in. It
            // is held in a local because pop_back destroys the frame that `top` refers to.
            RuzDevopsOutlineNodePtr node = Kind::node(devopsElement(groups, top.group), top.depth, std::move(top.kids));
            placed.insert(id);
            path.erase(id);
            frames.pop_back();
            if (frames.empty()) return node;
            frames.back().kids.push_back(std::move(node));
        }
    };
    if (const auto* top = f.childrenOf(0))
        for (uint32_t g : *top)
            if (auto node = build(g)) roots.push_back(std::move(node));
    // A group no top-level tree reached: its tree starts at its top-most
    // listed ancestor, so the group is not shown twice.
    std::unordered_set<int64_t> seen;
    for (uint32_t g : f.allByAscendingId()) {
        if (placed.count(f.ids[g])) continue;
        uint32_t start = g;
        seen.clear();
        seen.insert(f.ids[g]);
        // Climbs until the parent is not listed or was already seen. In a cycle where 4 has parent
        // 5 and 5 has parent 4, starting at 4 moves to 5 and stops there, so the tree begins at 5
        // with 4 below it.
        for (;;) {
            const int64_t parent = f.parents[start];
            auto it = f.byId.find(parent);
            if (it == f.byId.end() || !seen.insert(parent).second) break;
            start = it->second.front();
        }
        // A group without members never enters `placed`, so it gets this far even when its tree is
        // already built. For an empty group 3 below a placed group 1, the climb ends at 1, and
        // this test prevents a second copy of that tree.
        if (placed.count(f.ids[start])) continue;
        if (auto node = build(start)) roots.push_back(std::move(node));
    }
    for (uint32_t i : f.ungrouped) roots.push_back(topLevelMember(i));
    return roots;
}

}  // namespace

RuzDevopsDeviceGroupModel RuzDevopsDeviceGroupModel::initWithGroupDictionary(const Json::Value& dict)
{
    RuzDevopsDeviceGroupModel g;
    // This test has to come before the reads, because the key lookups below do not accept arrays,
    // texts or numbers.
    if (!dict.isObject()) return g;
    g.groupId = devopsIntegerAt(dict, "id");
    g.userId = devopsIntegerAt(dict, "userid");
    g.name = devopsNameAt(dict, "name");
    g.pid = devopsIntegerAt(dict, "pid");
    g.createTime = devopsIntegerAt(dict, "create_time");
    g.updateTime = devopsIntegerAt(dict, "update_time");
    return g;
}

RuzDevopsVpnidGroupModel RuzDevopsVpnidGroupModel::initWithDictionary(const Json::Value& dict)
{
    RuzDevopsVpnidGroupModel g;
    if (!dict.isObject()) return g;
    g.group_id = devopsIntegerAt(dict, "group_id");
    g.parent_id = devopsIntegerAt(dict, "parent_id");
    g.name = devopsNameAt(dict, "name");
    // A time that is missing or not a text leaves the optional unset, which keeps it distinct from
    // an empty text.
    if (dict["create_time"].isString()) g.create_time = dict["create_time"].asString();
    if (dict["update_time"].isString()) g.update_time = dict["update_time"].asString();
    return g;
}

RuzDevopsOutlineNodePtr RuzDevopsOutlineNode::subgroupWithDeviceGroup(RuzDevopsDeviceGroupPtr group, int64_t depth,
                                                                      std::vector<RuzDevopsOutlineNodePtr> children)
{
    auto n = std::make_shared<RuzDevopsOutlineNode>();
    n->kind = kSubgroup;
    n->depth = depth;
    // The id is read before the pointer is moved away in the next step; a null group gives id 0.
    // vpnidGroup stays null, which tells the two sorts of subgroup apart.
    n->stableGroupId = group ? group->groupId : 0;
    n->deviceGroup = std::move(group);
    n->children = std::move(children);
    return n;
}

RuzDevopsOutlineNodePtr RuzDevopsOutlineNode::subgroupWithVpnidGroup(RuzDevopsVpnidGroupPtr group, int64_t depth,
                                                                     std::vector<RuzDevopsOutlineNodePtr> children)
{
    auto n = std::make_shared<RuzDevopsOutlineNode>();
    n->kind = kSubgroup;
    n->depth = depth;
    n->stableGroupId = group ? group->group_id : 0;
    n->vpnidGroup = std::move(group);
    n->children = std::move(children);
    return n;
}

RuzDevopsOutlineNodePtr RuzDevopsOutlineNode::memberWithModel(RuzDevopsModelPtr member, int64_t depth,
                                                              int64_t anchorSubgroupDepth,
                                                              int64_t anchorSubgroupStableId)
{
    // stableGroupId keeps its default of 0, so a member is located by the two anchor values
    // instead.
    auto n = std::make_shared<RuzDevopsOutlineNode>();
    n->kind = kMember;
    n->depth = depth;
    n->member = std::move(member);
    n->memberAnchorSubgroupDepth = anchorSubgroupDepth;
    n->memberAnchorSubgroupStableId = anchorSubgroupStableId;
    return n;
}

std::vector<RuzDevopsOutlineNodePtr> RuzDevopsOutlineNode::visibleRowsFromRoots(
    const std::vector<RuzDevopsOutlineNodePtr>& roots, const std::unordered_set<int64_t>* expandedGroupIds)
{
    std::vector<RuzDevopsOutlineNodePtr> rows;
    if (roots.empty()) return rows;
    // The stack holds addresses of the pointers inside `roots` and the children lists, which
    // avoids reference counting. This relies on `roots` and the trees staying unchanged during the
    // walk.
    std::vector<const RuzDevopsOutlineNodePtr*> stack;
    stack.reserve(roots.size());
    for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back(&*it);
    while (!stack.empty()) {
        const RuzDevopsOutlineNodePtr& node = *stack.back();
        stack.pop_back();
        if (!node) continue;
        rows.push_back(node);
        // Children go on the stack in reverse to come off in display order. An expanded id has no
        // effect below a collapsed parent: with 2 under 1 and only 2 in the set, the row for 1
        // shows and 2 is never reached.
        if (node->kind == kSubgroup && expandedGroupIds && expandedGroupIds->count(node->stableGroupId))
            for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(&*it);
    }
    return rows;
}

vpnChildMember vpnChildMember::initWithDictionary(const Json::Value& dict)
{
    vpnChildMember c;
    if (!dict.isObject()) return c;
    // A null or missing value leaves the field at its empty default instead of being passed to
    // textOf.
    auto take = [&dict](const char* key, std::string& field) {
        const Json::Value& v = dict[key];
        if (!v.isNull()) field = RuzUserInfoBaseModel::textOf(v);
    };
    take("iface", c.iface_);
    take("ip", c.ip_);
    take("name", c.name_);
    take("mac", c.mac_);
    return c;
}

void RuzAccDevopsChannelData::setMembers(std::vector<RuzDevopsModel> members)
{
    // The old list is released, not altered, so element pointers handed out earlier stay valid and
    // still show the old members.
    members_ = std::make_shared<const std::vector<RuzDevopsModel>>(std::move(members));
}

void RuzAccDevopsChannelData::setDeviceGroupList(std::vector<RuzDevopsDeviceGroupModel> groups)
{
    device_groups_ = std::make_shared<const std::vector<RuzDevopsDeviceGroupModel>>(std::move(groups));
}

void RuzAccDevopsChannelData::setVpnidGroupList(std::vector<RuzDevopsVpnidGroupModel> groups)
{
    vpnid_groups_ = std::make_shared<const std::vector<RuzDevopsVpnidGroupModel>>(std::move(groups));
}

std::vector<RuzDevopsModelPtr> RuzAccDevopsChannelData::hardwareSortedMembers() const
{
    return devopsSortedMembers(members_, &devopsIsHardware);
}

// The result is empty until members have been set. A box that is in a VPN-id group is returned
// here as well as by hardwareSortedMembers.
std::vector<RuzDevopsModelPtr> RuzAccDevopsChannelData::softwareSortedMembers() const
{
    return devopsSortedMembers(members_, &devopsIsSoftware);
}

std::vector<RuzDevopsGroupedSection> RuzAccDevopsChannelData::hardwareDisplaySections() const
{
    return devopsSections<DevopsDeviceKind>(members_, device_groups_);
}

std::vector<RuzDevopsGroupedSection> RuzAccDevopsChannelData::softwareDisplaySections() const
{
    return devopsSections<DevopsVpnidKind>(members_, vpnid_groups_);
}

// The members are sorted again with a fresh read of the connected index, so this order can differ
// from that of a sections call made just before.
std::vector<RuzDevopsOutlineNodePtr> RuzAccDevopsChannelData::hardwareOutlineRoots() const
{
    return devopsOutline<DevopsDeviceKind>(members_, device_groups_);
}

std::vector<RuzDevopsOutlineNodePtr> RuzAccDevopsChannelData::softwareOutlineRoots() const
{
    return devopsOutline<DevopsVpnidKind>(members_, vpnid_groups_);
}
