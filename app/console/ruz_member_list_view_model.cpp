/*
 * Turns a tree of groups into a flat list of visible rows with a parallel list of depths, so that
 * folding a group means inserting or erasing one contiguous run. An update reads a context, sets
 * the `selected` flags of the remembered group ids on the tree's nodes, and then flattens the tree
 * by those flags, so the flags have to be set before the rows are built. Folding one group edits
 * the flat list in place, while focusing a hidden member unfolds its groups and flattens again.
 * Both lists must change together, because a row and its depth share an index.
 */
#include "app/console/ruz_member_list_view_model.h"

#include <algorithm>
#include <unordered_set>

#include "app/api/ruz_acc_mgr.h"
#include "app/foundation/logger/logger_protocol.h"

namespace {

std::string CountedName(const std::string& name, size_t count) { return name + "(" + std::to_string(count) + ")"; }

// The result points into the map, so it holds only while the caller's context keeps that map. A
// null map, an empty or unknown id and a null entry all give null, so callers may dereference
// whatever else they get.
const VgroupRef* GroupIn(const VgroupMap& groups, const std::string& id)
{
    if (!groups || id.empty()) return nullptr;
    const auto it = groups->find(id);
    return it == groups->end() || !it->second ? nullptr : &it->second;
}

// A group never equals a member, even when their ids are the same text, and two empty items are
// not equal either.
bool SameRow(const VpnListItem& a, const VpnListItem& b)
{
    if (a.group || b.group) return a.group && b.group && a.group->_id == b.group->_id;
    return a.member && b.member && a.member->_id == b.member->_id;
}

// Appends `items` and, depth first, the content of every unfolded group
// among them; each row's depth goes to `depths`. Iterative, and a group is
// opened once, whatever its node lists hold.
void AppendOpenRows(const std::vector<VpnListItem>& items, uint32_t depth, std::vector<VpnListItem>& rows,
                    std::vector<uint32_t>& depths)
{
    // `keep` owns a group's content while it is being walked; it is null for the outermost list,
    // which the caller keeps alive.
    struct Frame {
        std::shared_ptr<const std::vector<VpnListItem>> keep;
        const std::vector<VpnListItem>* list;
        size_t next;
        uint32_t depth;
    };
    // With items A, m3 and A unfolded over m1, m2, a start depth of 0 gives the rows A, m1, m2, m3
    // and the depths 0, 1, 1, 0.
    std::vector<Frame> stack{{nullptr, &items, 0, depth}};
    std::unordered_set<const Vgroup*> opened;
    while (!stack.empty()) {
        // This reference is dead after the push below, since a growing stack can move its frames;
        // each round takes it anew.
        Frame& f = stack.back();
        if (f.next >= f.list->size()) {
            stack.pop_back();
            continue;
        }
        // `next` moves on before any descent, so the walk resumes behind the group once its
        // content is done.
        const VpnListItem& item = (*f.list)[f.next++];
        if (!item.member && !item.group) continue;
        rows.push_back(item);
        depths.push_back(f.depth);
        if (!item.group) continue;
        const auto node = item.group->dataIntegrator();
        // The insert comes last, so only groups really opened are recorded. A group met again
        // still gets a row but not its content, which ends a cycle.
        if (!node->selected || !node->members || !opened.insert(item.group.get()).second) continue;
        const uint32_t inner = f.depth + 1;
        std::shared_ptr<const std::vector<VpnListItem>> content = node->members;
        const std::vector<VpnListItem>* list = content.get();
        stack.push_back({std::move(content), list, 0, inner});
    }
}

}  // namespace

RuzMemberListContext RuzMemberListContext::current()
{
    // Without a facade the lists stay null, and without account data the names stay empty; the two
    // are filled independently.
    RuzMemberListContext c;
    if (const auto facade = RuzVpnManager::defaultManager()) {
        const VpnMemberListState& list = facade->memberList();
        c.memberSource = list.memberSource;
        c.originalGroups = list.originalGroups;
        c.rootGroup = list.rootGroup;
        c.sortedMembers = list.sortedMembers;
        c.currVpn = facade->currVpn();
    }
    if (const auto data = RuzAccMgr::shared()->apiData()) {
        c.networkname = data->accountModel.networkname;
        c.networkid = data->accountModel.networkid;
    }
    return c;
}

RuzMemberListViewModel::RuzMemberListViewModel() : RuzMemberListViewModel(&RuzMemberListContext::current) {}

RuzMemberListViewModel::RuzMemberListViewModel(ContextSource source) : source_(std::move(source)) {}

const std::shared_ptr<RuzMemerRootModel>& RuzMemberListViewModel::root()
{
    if (!root_) root_ = std::make_shared<RuzMemerRootModel>();
    return root_;
}

bool RuzMemberListViewModel::isGroup() const { return source_().originalGroups != nullptr; }

RuzMemberListRows RuzMemberListViewModel::dataSource()
{
    // Null means there is no list at all, while a folded root still gives one row. The hidden rows
    // stay in `vpnMembersArray_` for the next unfold.
    if (!vpnMembersArray_) return nullptr;
    auto rows = std::make_shared<std::vector<RuzMemberListRow>>();
    const auto& top = root();
    if (!top->selected) {
        rows->push_back({top, {}});
        return rows;
    }
    rows->reserve(vpnMembersArray_->size() + 1);
    rows->push_back({top, {}});
    for (const VpnListItem& item : *vpnMembersArray_) rows->push_back({nullptr, item});
    return rows;
}

void RuzMemberListViewModel::memberArrUpdate(const VpnListItems& update)
{
    // The remembered group ids are kept here, so the next group list gets its folds back. That
    // list also counts as a first fill again.
    if (!update) {
        root_.reset();
        vpnMembersArray_.reset();
        depths_.clear();
        return;
    }
    const RuzMemberListContext context = source_();
    // The facade may have published a newer list since this one was sent:
    // the rows follow the list its groups and counts belong to.
    const VpnListItems& list = context.memberSource ? context.memberSource : update;
    const auto& top = root();
    if (context.originalGroups) {
        // Counted from the members, not from the visible rows, so folding does not change the
        // label: 12 members under "office" read "office(12)".
        top->membercount = context.sortedMembers ? static_cast<int64_t>(context.sortedMembers->size()) : 0;
        // Without a root group the network's own name labels the row.
        const std::string name = context.rootGroup ? context.rootGroup->name : context.networkname;
        top->name = CountedName(name, static_cast<size_t>(top->membercount));
        top->servicename = name;
        top->serviceid = context.networkid;
        _applyFolds(context);
        // Only a first fill opens this path, so a later update does not by itself unfold a group
        // the user has folded.
        if (!vpnMembersArray_) _openMemberSelectedPath(context, context.currVpn);
        _openGroupsRecursive(*list);
    } else {
        vpnMembersArray_ = *list;
        // All depths are equal here, so no row has a run below it.
        depths_.assign(list->size(), 0);
        top->name = CountedName(context.networkname, list->size());
        top->membercount = static_cast<int64_t>(list->size());
        top->servicename = context.networkname;
        top->serviceid = context.networkid;
    }
}

void RuzMemberListViewModel::foldGroup(const VgroupRef& group)
{
    if (!group || group->_id.empty()) return;
    const auto node = group->dataIntegrator();
    // The id is recorded before the row is looked up, so the choice is kept even for a group that
    // is not visible.
    if (node->selected) {
        selectedGroupids_.insert(group->_id);
    } else {
        selectedGroupids_.erase(group->_id);
    }
    // A group that is no row keeps its new state for the next update only.
    const std::optional<size_t> at = _rowOf({nullptr, group});
    if (!at) return;
    // The row may be another object of the same group (another rebuild's):
    // the row's own node holds the content, and its arrow follows the
    // state the caller set.
    const auto row = (*vpnMembersArray_)[*at].group->dataIntegrator();
    row->selected = node->selected;
    const size_t end = _runEnd(*at);
    if (row->selected) {
        // Its rows replace whatever run it had, opened as deep as the
        // descendants' own flags say, so every arrow matches its rows.
        _closeGroupRecursive(*at, end, false);
        if (!row->members) return;
        std::vector<VpnListItem> rows;
        std::vector<uint32_t> depths;
        // Content starts one level below its group: for a group at depth 1 the direct children get
        // 2.
        AppendOpenRows(*row->members, depths_[*at] + 1, rows, depths);
        vpnMembersArray_->insert(vpnMembersArray_->begin() + static_cast<std::ptrdiff_t>(*at + 1), rows.begin(), rows.end());
        depths_.insert(depths_.begin() + static_cast<std::ptrdiff_t>(*at + 1), depths.begin(), depths.end());
    } else {
        _closeGroupRecursive(*at, end, true);
    }
}

int64_t RuzMemberListViewModel::focuseIndexWithMember(const VpnMemberRef& member)
{
    if (!member || member->_id.empty()) return -1;
    // A member already visible is answered without touching the folds or rebuilding the rows.
    if (const auto at = _rowOf({member, nullptr})) return static_cast<int64_t>(*at);
    const RuzMemberListContext context = source_();
    if (!GroupIn(context.originalGroups, member->vgrpid) || !context.memberSource) return -1;
    _applyFolds(context);
    _openMemberSelectedPath(context, member);
    _openGroupsRecursive(*context.memberSource);
    // Searched again because the list may lack the member although its group exists; the groups
    // stay unfolded even when the answer is -1.
    const auto at = _rowOf({member, nullptr});
    return at ? static_cast<int64_t>(*at) : -1;
}

void RuzMemberListViewModel::_applyFolds(const RuzMemberListContext& context)
{
    // Flags are only ever set here, not cleared. Both callers have made sure of a group map, since
    // without one every id would be dropped.
    for (auto it = selectedGroupids_.begin(); it != selectedGroupids_.end();) {
        if (const VgroupRef* g = GroupIn(context.originalGroups, *it)) {
            (*g)->dataIntegrator()->selected = true;
            ++it;
        } else {
            it = selectedGroupids_.erase(it);
        }
    }
}

void RuzMemberListViewModel::_openMemberSelectedPath(const RuzMemberListContext& context, const VpnMemberRef& member)
{
    if (!member) return;
    if (const auto log = Logger::logger()) log->logInfo(member->businessInfo().path());
    // The member's own group and its parents, by id: a name shared by
    // groups elsewhere in the tree opens nothing there.
    std::unordered_set<const Vgroup*> seen;
    const VgroupRef* g = GroupIn(context.originalGroups, member->vgrpid);
    // `seen` ends the walk if the parent links form a loop.
    while (g && seen.insert(g->get()).second) {
        (*g)->dataIntegrator()->selected = true;
        selectedGroupids_.insert((*g)->_id);
        // Tested after marking, so the topmost group is unfolded too: for group 5 under 2, with no
        // parent above 2, both are marked.
        if ((*g)->parent.empty() || VpnIntegerOfText((*g)->_id) == 0) break;
        g = GroupIn(context.originalGroups, (*g)->parent);
    }
}

void RuzMemberListViewModel::_openGroupsRecursive(const std::vector<VpnListItem>& list)
{
    std::vector<VpnListItem> rows;
    std::vector<uint32_t> depths;
    rows.reserve(list.size());
    depths.reserve(list.size());
    AppendOpenRows(list, 0, rows, depths);
    vpnMembersArray_ = std::move(rows);
    depths_ = std::move(depths);
}

std::optional<size_t> RuzMemberListViewModel::_rowOf(const VpnListItem& item) const
{
    if (!vpnMembersArray_) return std::nullopt;
    const auto it = std::find_if(vpnMembersArray_->begin(), vpnMembersArray_->end(),
                                 [&](const VpnListItem& row) { return SameRow(row, item); });
    if (it == vpnMembersArray_->end()) return std::nullopt;
    return static_cast<size_t>(it - vpnMembersArray_->begin());
}

size_t RuzMemberListViewModel::_runEnd(size_t at) const
{
    // With depths 0, 1, 2, 1, 0 the run of row 0 ends at 4 and that of row 1 at 3. A row with
    // nothing deeper behind it gives `at` + 1, an empty run.
    size_t end = at + 1;
    while (end < depths_.size() && depths_[end] > depths_[at]) ++end;
    return end;
}

void RuzMemberListViewModel::_closeGroupRecursive(size_t at, size_t end, bool foldInner)
{
    // This has to come before the erase, as the inner groups are reached through their rows.
    if (foldInner) {
        // The unfolded groups inside fold with it; their ids stay among the
        // unfolded ones, so an update marks them again under the folded group.
        for (size_t i = at + 1; i < end; ++i)
            if (const VgroupRef& g = (*vpnMembersArray_)[i].group) g->dataIntegrator()->selected = false;
    }
    // The group's own row at `at` stays; the same range leaves both lists.
    vpnMembersArray_->erase(vpnMembersArray_->begin() + static_cast<std::ptrdiff_t>(at + 1),
                            vpnMembersArray_->begin() + static_cast<std::ptrdiff_t>(end));
    depths_.erase(depths_.begin() + static_cast<std::ptrdiff_t>(at + 1), depths_.begin() + static_cast<std::ptrdiff_t>(end));
}
