// links: app_member_list
// The member group tree and the member list's rows over any graph: the
// bytes make groups (ids from a small set, so duplicates, self-parents and
// cycles are common, with a few texts among them) and members in them, run
// the builder, then drive the view model with updates, folds, focus and
// clears. The builder must finish (a hang is a finding), count what it
// placed, place no group twice, and the rows must agree with the folds.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/console/ruz_member_list_view_model.h"
#include "app/service/vpn/vpn_data_integrator.h"

namespace {

// Reads the fuzz input front to back. Past the end next() returns 0 instead of failing, so a short
// input still yields a complete graph; callers that must stop at the end test empty().
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Bytes below 250 give "0" to "23", so 1 and 25 both give "1". From 250 up the odd texts come out:
// 250 % 6 = 4 gives "-1", 251 the number too long for 64 bits, 252 the empty id.
std::string IdText(uint8_t b)
{
    static const char* texts[] = {"", "00", "x", "1a", "-1", "99999999999999999999"};
    if (b >= 250) return texts[b % 6];
    return std::to_string(b % 24);
}

struct Graph {
    // groupIds, parents and names run in parallel, one entry per group at the same index.
    // memberGroups is separate: its index is the member's, its value the group id that member
    // claims.
    std::vector<std::string> groupIds, parents, names, memberGroups;
};

struct Built {
    std::vector<VpnMemberWritable> members;
    std::vector<VgroupWritable> groups;
    RuzMemberListContext context;
};

// Makes new group and member objects on every call, runs the integrator over them, checks the
// resulting tree, then fills the context the view model reads. Only a graph with no groups takes
// the early return with a flat list.
Built Build(const Graph& g, bool withRoot)
{
    Built b;
    for (size_t i = 0; i < g.groupIds.size(); ++i) {
        auto v = std::make_shared<Vgroup>();
        v->_id = g.groupIds[i], v->parent = g.parents[i], v->name = g.names[i];
        b.groups.push_back(v);
    }
    for (size_t i = 0; i < g.memberGroups.size(); ++i) {
        auto m = std::make_shared<VpnMember>();
        // Members 6, 13, 20 and so on get an empty id; the others use their index, so non-empty
        // member ids never repeat within a build.
        m->_id = i % 7 == 6 ? "" : std::to_string(i);
        m->name = "m" + std::to_string(i);
        m->vgrpid = g.memberGroups[i];
        m->setBusinessInfo(VpnMemberBusinessInfo());
        b.members.push_back(m);
    }
    const std::vector<VgroupRef> roots = VpnDataIntegrator().integrateMembers(b.members, b.groups);
    // Every root holds members, and nothing is placed twice.
    size_t placedMembers = 0;
    std::unordered_set<const Vgroup*> seen;
    // Breadth-first walk over a vector that grows while it is read, hence the index: push_back
    // would invalidate iterators.
    std::vector<VgroupRef> walk(roots.begin(), roots.end());
    for (size_t i = 0; i < walk.size(); ++i) {
        // Trapping on a repeated pointer also ends the walk if the tree has a cycle, which would
        // otherwise append nodes forever.
        if (!seen.insert(walk[i].get()).second) __builtin_trap();
        const auto node = walk[i]->dataIntegrator();
        if (!node->needShow || node->memberCount <= 0) __builtin_trap();
        // A node's count must equal its direct members plus its children's counts: 2 direct
        // members and children counting 3 and 1 require memberCount 6.
        int64_t below = static_cast<int64_t>(node->memberItems->size());
        for (const VgroupRef& c : *node->memberGroups) {
            below += c->dataIntegrator()->memberCount;
            walk.push_back(c);
        }
        if (below != node->memberCount) __builtin_trap();
        // The display list holds one entry per direct member and one per child group, so its
        // length is the sum of both lists.
        if (node->members->size() != node->memberItems->size() + node->memberGroups->size()) __builtin_trap();
        placedMembers += node->memberItems->size();
    }
    // An upper bound, not an equality, so members left out of the tree do not trap.
    if (placedMembers > b.members.size()) __builtin_trap();
    for (size_t i = 1; i < walk.size(); ++i) {
        const auto& kids = *walk[i]->dataIntegrator()->memberGroups;
        // Traps only when a group sorts strictly before its left neighbour, so siblings with equal
        // ids pass.
        for (size_t k = 1; k < kids.size(); ++k)
            if (VpnDataIntegrator::idLess(kids[k]->_id, kids[k - 1]->_id)) __builtin_trap();
    }

    RuzMemberListContext& c = b.context;
    c.networkname = "net";
    c.sortedMembers = std::make_shared<const std::vector<VpnMemberRef>>(b.members.begin(), b.members.end());
    if (!b.members.empty()) c.currVpn = b.members.front();
    if (b.groups.empty()) {
        auto flat = std::make_shared<std::vector<VpnListItem>>();
        for (const auto& m : b.members) flat->push_back({m, nullptr});
        c.memberSource = flat;
        return b;
    }
    // With duplicate ids the last group in b.groups wins, and groups with an empty id get no
    // entry.
    auto byId = std::make_shared<std::map<std::string, VgroupRef>>();
    for (const auto& v : b.groups)
        if (!v->_id.empty()) (*byId)[v->_id] = v;
    c.originalGroups = byId;
    // Without withRoot the context keeps a member source but no root group, a combination the view
    // model has to accept.
    if (!roots.empty() && withRoot) c.rootGroup = roots.front();
    c.memberSource = roots.empty() ? std::make_shared<std::vector<VpnListItem>>() : roots.front()->dataIntegrator()->members;
    return b;
}

// The rows below the root agree with the flags: no group row twice, and an
// unfolded group is followed by its display list's first row.
void CheckRows(RuzMemberListViewModel& model)
{
    const auto& rows = model.vpnMembersArray();
    const RuzMemberListRows shown = model.dataSource();
    if (!rows) {
        if (shown) __builtin_trap();
        return;
    }
    if (!shown || shown->empty() || !shown->front().isRoot()) __builtin_trap();
    // With the root unfolded, dataSource() is the root row followed by all rows: 5 rows must show
    // as 6.
    if (model.root()->selected && shown->size() != rows->size() + 1) __builtin_trap();
    // Keyed by id rather than pointer, so two different group objects sharing an id also trap if
    // both have rows.
    std::unordered_set<std::string> groups;
    for (size_t i = 0; i < rows->size(); ++i) {
        const VpnListItem& r = (*rows)[i];
        if (!r.group) continue;
        if (!groups.insert(r.group->_id).second) __builtin_trap();
        const auto node = r.group->dataIntegrator();
        if (node->selected && node->members && !node->members->empty()) {
            if (i + 1 >= rows->size()) __builtin_trap();
            const VpnListItem& first = node->members->front();
            const VpnListItem& next = (*rows)[i + 1];
            // The next row must be of the same kind as the first display entry, group or member,
            // and carry the same id.
            const bool same = first.group ? next.group && next.group->_id == first.group->_id
                                          : next.member && next.member->_id == first.member->_id;
            if (!same) __builtin_trap();
        }
    }
}

}  // namespace

// Input layout: a group count (0 to 47), three bytes per group, a member count (0 to 63), one byte
// per member, then up to 64 steps of an operation and an argument byte. Operation 2 may read one
// more.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes in(data, size);
    Graph graph;
    const size_t groups = in.next() % 48;
    for (size_t i = 0; i < groups; ++i) {
        graph.groupIds.push_back(IdText(in.next()));
        const uint8_t p = in.next();
        // 249 is an extra way to get an empty parent, besides 252 through IdText, which makes
        // top-level groups more common.
        graph.parents.push_back(p == 249 ? std::string() : IdText(p));
        graph.names.push_back(std::string(1, static_cast<char>('A' + in.next() % 6)));
    }
    const size_t members = in.next() % 64;
    for (size_t i = 0; i < members; ++i) graph.memberGroups.push_back(IdText(in.next()));

    Built current = Build(graph, true);
    // The lambda captures current by reference, so the model sees the context of the latest
    // rebuild. current is declared first and therefore outlives the model.
    RuzMemberListViewModel model([&current] { return current.context; });
    model.memberArrUpdate(current.context.memberSource);
    CheckRows(model);
    for (int step = 0; step < 64 && !in.empty(); ++step) {
        const uint8_t op = in.next();
        const uint8_t arg = in.next();
        switch (op % 6) {
        case 0: {  // a toggled arrow, on a row or on any group
            const auto& rows = model.vpnMembersArray();
            VgroupRef g;
            if (rows && !rows->empty() && (*rows)[arg % rows->size()].group) g = (*rows)[arg % rows->size()].group;
            if (!g && !current.groups.empty()) g = current.groups[arg % current.groups.size()];
            if (g) {
                // The flag is flipped before foldGroup, and CheckRows after the switch holds the
                // rows to the new flag.
                g->dataIntegrator()->selected = !g->dataIntegrator()->selected;
                model.foldGroup(g);
            }
            break;
        }
        case 1:  // a search hit
            if (!current.members.empty()) {
                const VpnMemberRef m = current.members[arg % current.members.size()];
                const int64_t at = model.focuseIndexWithMember(m);
                // Rows are fetched after the focus call, which may have changed them. A negative
                // index is accepted as no hit; any other must point at a member row with the same
                // id.
                const auto& rows = model.vpnMembersArray();
                if (at >= 0 && (!rows || static_cast<size_t>(at) >= rows->size() || !(*rows)[at].member ||
                                (*rows)[at].member->_id != m->_id))
                    __builtin_trap();
            }
            break;
        case 2:  // the next rebuild, some members moved
            if (!graph.memberGroups.empty()) graph.memberGroups[arg % graph.memberGroups.size()] = IdText(in.next());
            // One argument in five rebuilds without a root group. Groups stay the same; only one
            // member's group id changes.
            current = Build(graph, arg % 5 != 0);
            model.memberArrUpdate(current.context.memberSource);
            break;
        case 3:  // the list cleared
            model.memberArrUpdate(nullptr);
            break;
        case 4:
            // No fold call follows, so the next dataSource() has to reflect the flag by itself.
            model.root()->selected = !model.root()->selected;
            break;
        default: {  // the queries
            const std::vector<VgroupRef> all(current.groups.begin(), current.groups.end());
            if (!all.empty()) {
                const VgroupRef g = all[arg % all.size()];
                (void)VpnDataIntegrator::getGroupPath(g, all);
                (void)VpnDataIntegrator::calculateMemberCount(g);
                // The two answers must be opposites for any group, so equal results trap.
                if (VpnDataIntegrator::isGroupEmpty(g) == VpnDataIntegrator::shouldShowGroup(g)) __builtin_trap();
            }
            if (current.context.memberSource)
                (void)VpnDataIntegrator::getCurrentGroupWithDataSource(*current.context.memberSource, IdText(arg));
            break;
        }
        }
        CheckRows(model);
    }
    return 0;
}
