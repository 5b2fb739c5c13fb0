/*
 * Turns flat lists of members and groups into a tree, keeping child lists, paths and counts in the
 * node each group returns from dataIntegrator(). A build indexes the input by id, places groups
 * breadth first from the roots, then counts, prunes and sorts. That order is fixed: counting
 * relies on the placement order, and pruning on the flags counting leaves behind. A group that
 * cannot be reached from a root, because its parent is unknown or its ancestors form a ring, does
 * not appear in the result. The remaining functions query, sort or prune a tree already built, and
 * remember what they visited so that shared or circular links do not trap them.
 */
#include "app/service/vpn/vpn_data_integrator.h"

#include <algorithm>
#include <unordered_set>

#include "app/foundation/platform/seam.h"

namespace {

SeamSlot<VpnDataIntegrator>& IntegratorSlot()
{
    static SeamSlot<VpnDataIntegrator> slot([] { return std::make_shared<VpnDataIntegrator>(); });
    return slot;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The service's network root is group 0 (whose parent is 0 too); every
// other group names its parent. A group without a parent is a root as well.
bool IsRootGroup(const Vgroup& g) { return g.parent.empty() || VpnIntegerOfText(g._id) == 0; }

// A group that has not been through a build may have no child list; the shared empty vector lets
// callers loop without a null check.
const std::vector<VgroupRef>& ChildrenOf(const std::shared_ptr<std::vector<VgroupRef>>& list)
{
    static const std::vector<VgroupRef> none;
    return list ? *list : none;
}

// The groups below `top` (itself first), each once, parents before children.
std::vector<const Vgroup*> SubtreeOf(const Vgroup& top)
{
    std::vector<const Vgroup*> order{&top};
    std::unordered_set<const Vgroup*> seen{&top};
    // The vector grows while it is being walked, so the loop uses an index; an iterator could be
    // invalidated by push_back.
    for (size_t i = 0; i < order.size(); ++i) {
        for (const VgroupRef& c : ChildrenOf(order[i]->dataIntegrator()->memberGroups))
            if (c && seen.insert(c.get()).second) order.push_back(c.get());
    }
    return order;
}

}  // namespace

// ---- the context ----

VpnDataIntegrationContext VpnDataIntegrationContext::initWithMembers(const std::vector<VpnMemberWritable>& members,
                                                                     const std::vector<VgroupWritable>& groups)
{
    VpnDataIntegrationContext c;
    c._buildIndexesWithMembers(members, groups);
    return c;
}

void VpnDataIntegrationContext::_buildIndexesWithMembers(const std::vector<VpnMemberWritable>& members,
                                                         const std::vector<VgroupWritable>& groups)
{
    // Filled completely before the second loop, which needs to know the last holder of every id.
    // If groups A and B both have id 5, the map ends with B, and A is skipped below.
    groupMap.reserve(groups.size());
    for (const VgroupWritable& g : groups)
        if (g && !g->_id.empty()) groupMap[g->_id] = g;
    for (const VgroupWritable& g : groups) {
        if (!g) continue;
        const auto node = g->dataIntegrator();
        // Fresh lists discard what an earlier build left in the same node. They also guarantee
        // non-null lists for the placed groups, which the later build steps dereference unchecked.
        node->members = std::make_shared<std::vector<VpnListItem>>();
        node->memberGroups = std::make_shared<std::vector<VgroupRef>>();
        node->memberItems = std::make_shared<std::vector<VpnMemberRef>>();
        // A group without an id cannot be placed; of one id twice only the
        // later group is, so no group is reached under two parents.
        if (g->_id.empty()) continue;
        // The lookup cannot miss, since the first loop stored every non-empty id.
        const auto it = groupMap.find(g->_id);
        if (it->second != g) continue;
        // The root test comes first because group 0 names itself as parent and would otherwise be
        // filed as its own child. A group whose parent id matches no group is still filed here,
        // but no placed group ever asks for it.
        if (IsRootGroup(*g)) {
            rootGroups.push_back(g);
        } else {
            groupIndex[g->parent].push_back(g);
        }
    }
    // Input order is kept within a group. A member without a group id, or with the id of a group
    // that is not placed, ends up nowhere in the tree.
    for (const VpnMemberWritable& m : members)
        if (m && !m->vgrpid.empty()) memberIndex[m->vgrpid].push_back(m);
}

// ---- the seam ----

std::shared_ptr<VpnDataIntegrator> VpnDataIntegrator::shared() { return IntegratorSlot().Get(); }

std::shared_ptr<VpnDataIntegrator> VpnDataIntegrator::Install(std::shared_ptr<VpnDataIntegrator> integrator)
{
    return IntegratorSlot().Install(std::move(integrator));
}

// ---- the build ----

std::vector<VgroupRef> VpnDataIntegrator::integrateMembers(const std::vector<VpnMemberWritable>& members,
                                                           const std::vector<VgroupWritable>& groups)
{
    // With members but no groups the build still runs and returns an empty list, as there is no
    // root to hang them on.
    if (members.empty() && groups.empty()) return {};
    VpnDataIntegrationContext context = VpnDataIntegrationContext::initWithMembers(members, groups);
    const std::vector<VgroupRef> placed = _integrateDataWithContext(context);
    // The placed list still names groups that pruning later detaches. Sorting reaches below the
    // roots only; the returned roots keep their input order.
    _calculateStatistics(placed);
    _removeEmptyGroups(placed, context);
    _sortGroups(placed);
    return context.rootGroups;
}

std::vector<VgroupRef> VpnDataIntegrator::_integrateDataWithContext(VpnDataIntegrationContext& context)
{
    // The queue doubles as the placement order; the visited set keeps a
    // group from being placed twice whatever the graph.
    std::vector<VgroupRef> queue = context.rootGroups;
    std::unordered_set<const Vgroup*> visited;
    visited.reserve(context.groupMap.size());
    for (const VgroupRef& g : queue) visited.insert(g.get());
    for (size_t next = 0; next < queue.size(); ++next) {
        // Copied rather than referenced, because push_back below may reallocate the queue.
        const VgroupRef g = queue[next];
        const auto node = g->dataIntegrator();
        const std::string holder = _getOrCreatePathForGroup(g, context) + "\\" + g->name;
        // Members are added before child groups, so in the node's mixed list members come first.
        // memberItems gets the same members alone, which is what the counting reads.
        if (auto m = context.memberIndex.find(g->_id); m != context.memberIndex.end()) {
            node->members->reserve(node->members->size() + m->second.size());
            node->memberItems->reserve(m->second.size());
            for (const VpnMemberWritable& member : m->second) {
                member->mutableBusinessInfo().setPath(holder);
                node->members->push_back({member, nullptr});
                node->memberItems->push_back(member);
            }
        }
        if (auto c = context.groupIndex.find(g->_id); c != context.groupIndex.end()) {
            for (const VgroupRef& child : c->second) {
                // Marking on insertion, not on visiting, stops a group from entering the queue a
                // second time while it is still waiting.
                if (!visited.insert(child.get()).second) continue;
                child->dataIntegrator()->path = holder;
                node->members->push_back({nullptr, child});
                node->memberGroups->push_back(child);
                queue.push_back(child);
            }
        }
    }
    // Returned in placement order, parents ahead of their children, which _calculateStatistics
    // depends on.
    return queue;
}

const std::string& VpnDataIntegrator::_getOrCreatePathForGroup(const VgroupRef& group,
                                                               VpnDataIntegrationContext& context)
{
    // Caching by id works because of several groups with one id only the last is placed. With root
    // "Net" cached under "0", a child "Dev" whose parent is "0" gets "Net\Dev".
    auto it = context.pathCache.find(group->_id);
    if (it != context.pathCache.end()) return it->second;
    // A placed group's parent was placed before it, so its path is cached:
    // the same text the walk up the id map gives, without the walk.
    std::string path;
    if (!IsRootGroup(*group)) {
        if (auto p = context.pathCache.find(group->parent); p != context.pathCache.end()) {
            path = p->second + "\\" + group->name;
        } else {
            // Serves a group whose parent has no cached path yet, by walking up the id map.
            path = buildPath(*group, context.groupMap);
        }
    } else {
        path = group->name;
    }
    return context.pathCache.emplace(group->_id, std::move(path)).first->second;
}

std::string VpnDataIntegrator::buildPath(const Vgroup& group,
                                         const std::unordered_map<std::string, VgroupRef>& groupMap)
{
    // Collects names from the group upwards and joins them in reverse. The walk ends at a root, at
    // a parent missing from the map, or at a group already seen. If C's parent is B and B's parent
    // is unknown, the result is "B\C"; if X and Y are each other's parent, starting from X gives
    // "Y\X".
    std::vector<const std::string*> names{&group.name};
    std::unordered_set<const Vgroup*> seen{&group};
    const Vgroup* at = &group;
    while (!IsRootGroup(*at)) {
        const auto p = groupMap.find(at->parent);
        if (p == groupMap.end() || !seen.insert(p->second.get()).second) break;
        at = p->second.get();
        names.push_back(&at->name);
    }
    std::string path;
    for (auto n = names.rbegin(); n != names.rend(); ++n) {
        if (n != names.rbegin()) path += '\\';
        path += **n;
    }
    return path;
}

void VpnDataIntegrator::_calculateStatistics(const std::vector<VgroupRef>& placed)
{
    // Children come after their parents in placement order: the reverse
    // order counts every child before its parent.
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
        const auto node = (*it)->dataIntegrator();
        // Starts with the direct members and adds the finished totals of the children: two direct
        // members and children with 3 and 1 give 6. needShow becomes true as soon as the group or
        // one of its children has something to show.
        int64_t count = static_cast<int64_t>(node->memberItems->size());
        bool show = !node->memberItems->empty();
        for (const VgroupRef& c : *node->memberGroups) {
            const auto child = c->dataIntegrator();
            count += child->memberCount;
            show = show || child->needShow;
        }
        node->memberCount = count;
        node->needShow = show;
    }
}

void VpnDataIntegrator::_removeEmptyGroups(const std::vector<VgroupRef>& placed, VpnDataIntegrationContext& context)
{
    // After the statistics a placed group is empty exactly when it has
    // nothing to show.
    const auto empty = [](const VgroupRef& g) { return !g->dataIntegrator()->needShow; };
    for (const VgroupRef& g : placed) {
        const auto node = g->dataIntegrator();
        auto& children = *node->memberGroups;
        // Leaves both lists untouched when no child is empty, the cheap case.
        if (std::none_of(children.begin(), children.end(), empty)) continue;
        children.erase(std::remove_if(children.begin(), children.end(), empty), children.end());
        // A child group is listed twice, in memberGroups and in the mixed list, so it has to leave
        // both. Entries without a group are members and stay.
        auto& items = *node->members;
        items.erase(std::remove_if(items.begin(), items.end(),
                                   [&](const VpnListItem& i) { return i.group && empty(i.group); }),
                    items.end());
    }
    auto& roots = context.rootGroups;
    roots.erase(std::remove_if(roots.begin(), roots.end(), empty), roots.end());
}

void VpnDataIntegrator::_sortGroups(const std::vector<VgroupRef>& placed)
{
    for (const VgroupRef& g : placed) {
        auto& children = *g->dataIntegrator()->memberGroups;
        // Only memberGroups is reordered; the groups inside the mixed members list keep their
        // placement order. Being stable, the sort keeps input order for ids that compare equal,
        // such as "01" and "1".
        std::stable_sort(children.begin(), children.end(),
                         [](const VgroupRef& a, const VgroupRef& b) { return idLess(a->_id, b->_id); });
    }
}

// ---- the id order ----

bool VpnDataIntegrator::idLess(const std::string& a, const std::string& b)
{
    // Compares ids run by run, digits against digits and text against text, so "g2" comes before
    // "g10", where plain byte order would put "g10" first.
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            // A run of digits against a run of digits: by value, that is by
            // length without leading zeros, then digit by digit.
            size_t ie = i, je = j;
            while (ie < a.size() && IsDigit(a[ie])) ++ie;
            while (je < b.size() && IsDigit(b[je])) ++je;
            // Skips leading zeros but keeps the last digit, so "0" and "000" both reduce to "0"
            // and count as equal.
            size_t is = i, js = j;
            while (is + 1 < ie && a[is] == '0') ++is;
            while (js + 1 < je && b[js] == '0') ++js;
            // With the zeros gone, the longer number is the larger: "007" shrinks to one digit and
            // precedes "12". No conversion to an integer takes place, so long digit runs cannot
            // overflow.
            if (ie - is != je - js) return ie - is < je - js;
            for (size_t k = 0; k < ie - is; ++k)
                if (a[is + k] != b[js + k]) return a[is + k] < b[js + k];
            i = ie;
            j = je;
            continue;
        }
        // Can be true only at the very start of the ids: after two equal runs both sides stand at
        // the same kind of run, or one has ended.
        if (IsDigit(a[i]) != IsDigit(b[j])) {
            // A digit and a non-digit never compare equal: by byte.
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        }
        // Two runs of non-digits compare byte by byte, run against run.
        size_t ie = i, je = j;
        while (ie < a.size() && !IsDigit(a[ie])) ++ie;
        while (je < b.size() && !IsDigit(b[je])) ++je;
        // Whole runs are compared, and a run that is a prefix of the other comes first. So "a1"
        // precedes "a-", because "a" is shorter than "a-", although the byte '-' is lower than
        // '1'.
        const int c = a.compare(i, ie - i, b, j, je - j);
        if (c != 0) return c < 0;
        i = ie;
        j = je;
    }
    // Equal so far: the one with runs left over comes after.
    return i == a.size() && j < b.size();
}

// ---- queries on a built tree ----

VgroupRef VpnDataIntegrator::findGroupById(const std::string& groupId, const std::vector<VgroupRef>& groups)
{
    // An empty id matches nothing, not even a group whose own id is empty. Only the given list is
    // searched, not the groups beneath it, and the first match wins.
    if (groupId.empty()) return nullptr;
    for (const VgroupRef& g : groups)
        if (g && g->_id == groupId) return g;
    return nullptr;
}

std::string VpnDataIntegrator::getGroupPath(const VgroupRef& group, const std::vector<VgroupRef>& groups)
{
    if (!group) return "";
    // The groups argument has to contain the ancestors themselves, since child lists are not
    // followed; a missing one cuts the path short at that point. The group itself need not be in
    // it.
    std::unordered_map<std::string, VgroupRef> byId;
    for (const VgroupRef& g : groups)
        if (g && !g->_id.empty()) byId[g->_id] = g;
    return buildPath(*group, byId);
}

int64_t VpnDataIntegrator::calculateMemberCount(const VgroupRef& group)
{
    if (!group) return 0;
    int64_t count = 0;
    // Counts from the current lists instead of the stored memberCount, so edits made after the
    // build are included. A subgroup reachable by two ways is counted once.
    for (const Vgroup* g : SubtreeOf(*group)) {
        const auto items = g->dataIntegrator()->memberItems;
        count += items ? static_cast<int64_t>(items->size()) : 0;
    }
    return count;
}

bool VpnDataIntegrator::shouldShowGroup(const VgroupRef& group)
{
    if (!group) return false;
    // Walks the subtree like calculateMemberCount but stops at the first group with a direct
    // member.
    for (const Vgroup* g : SubtreeOf(*group)) {
        const auto items = g->dataIntegrator()->memberItems;
        if (items && !items->empty()) return true;
    }
    return false;
}

bool VpnDataIntegrator::isGroupEmpty(const VgroupRef& group) { return !shouldShowGroup(group); }

void VpnDataIntegrator::sortGroups(std::vector<VgroupRef>& groups)
{
    if (groups.empty()) return;
    const auto less = [](const VgroupRef& a, const VgroupRef& b) {
        // A null entry compares as an empty id and therefore sorts to the front.
        return idLess(a ? a->_id : std::string(), b ? b->_id : std::string());
    };
    std::stable_sort(groups.begin(), groups.end(), less);
    std::unordered_set<const Vgroup*> seen;
    for (const VgroupRef& top : groups) {
        if (!top) continue;
        // SubtreeOf returns a finished list, so reordering children here does not disturb the
        // walk. The seen set spans the whole call, and a subtree shared by two top groups is
        // sorted once.
        for (const Vgroup* g : SubtreeOf(*top)) {
            if (!seen.insert(g).second) continue;
            if (auto children = g->dataIntegrator()->memberGroups)
                std::stable_sort(children->begin(), children->end(), less);
        }
    }
}

void VpnDataIntegrator::removeEmptyGroups(std::vector<VgroupRef>& groups)
{
    if (groups.empty()) return;
    // Null entries count as empty and are removed too. Emptiness is worked out afresh from the
    // member lists, not read from needShow, so the result fits a tree changed since its build.
    const auto empty = [](const VgroupRef& g) { return !g || isGroupEmpty(g); };
    std::unordered_set<const Vgroup*> seen;
    for (const VgroupRef& top : groups) {
        if (!top) continue;
        for (const Vgroup* g : SubtreeOf(*top)) {
            if (!seen.insert(g).second) continue;
            const auto node = g->dataIntegrator();
            if (node->memberGroups) {
                auto& c = *node->memberGroups;
                c.erase(std::remove_if(c.begin(), c.end(), empty), c.end());
            }
            if (node->members) {
                auto& m = *node->members;
                m.erase(std::remove_if(m.begin(), m.end(), [&](const VpnListItem& i) { return i.group && empty(i.group); }),
                        m.end());
            }
        }
    }
    // The caller's own list comes last, after the levels below it have been pruned.
    groups.erase(std::remove_if(groups.begin(), groups.end(), empty), groups.end());
}

VgroupRef VpnDataIntegrator::getCurrentGroupWithDataSource(const std::vector<VpnListItem>& dataSource,
                                                           const std::string& groupId)
{
    if (dataSource.empty() || groupId.empty()) return nullptr;
    // Depth first with a stack of lists: each list's own groups are looked
    // at before any group's content, and every list is looked at once.
    struct Frame {
        const std::vector<VpnListItem>* list;
        size_t next;
    };
    std::vector<Frame> stack;
    std::unordered_set<const void*> seen;
    // Checks a list's own groups and, without a match, queues it for descent. A list already seen
    // is neither searched nor pushed again, so a circular tree still ends the search.
    const auto enter = [&](const std::vector<VpnListItem>& list) -> VgroupRef {
        if (!seen.insert(&list).second) return nullptr;
        for (const VpnListItem& i : list)
            if (i.group && i.group->_id == groupId) return i.group;
        stack.push_back({&list, 0});
        return nullptr;
    };
    if (VgroupRef hit = enter(dataSource)) return hit;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next >= f.list->size()) {
            stack.pop_back();
            continue;
        }
        // The position advances before descending, so coming back to this frame continues with the
        // next entry instead of repeating this one.
        const VpnListItem& item = (*f.list)[f.next++];
        if (!item.group) continue;
        const auto node = item.group->dataIntegrator();
        if (!node->members) continue;
        // Copy the pointer out first: enter() may grow the stack under `f`.
        const std::shared_ptr<std::vector<VpnListItem>> list = node->members;
        if (VgroupRef hit = enter(*list)) return hit;
    }
    return nullptr;
}
