/*
 * Shows the network tree as a single table fed from a snapshot of rows, and keeps the chosen row
 * as a variant apart from that snapshot. Reports from the VPN facade reach the controller through
 * an observer; they update the view model or the choice, and reloadTable then takes a new snapshot
 * for the table to read. A press on a row first runs the group cell's expand action, then records
 * the choice, tells the delegate and reloads. The view has to be loaded before the view model is
 * used, because viewDidLoad creates it.
 */
#include "app/console/members/ruz_member_list_view_controller.h"

#include "app/console/console_services.h"
#include "app/console/members/ruz_memer_cell.h"
#include "app/widgets/ui_hover_gesture_recognizer.h"

namespace {

// The first member of `list`, else of `all`, with the serial number `sn`.
VpnMemberRef MemberBySn(const VpnListItems& list, const VpnMemberList& all, const std::string& sn)
{
    // The incoming list is tried first, so its object wins over the one in the full member list;
    // the second search catches a member that the list lacks. Null entries are skipped, and null
    // comes back when neither holds the serial number.
    if (list)
        for (const VpnListItem& item : *list)
            if (item.member && item.member->sn == sn) return item.member;
    if (all)
        for (const VpnMemberRef& m : *all)
            if (m && m->sn == sn) return m;
    return nullptr;
}

VgroupRef GroupById(const VpnListItems& list, const VgroupMap& all, const std::string& id)
{
    if (list)
        for (const VpnListItem& item : *list)
            if (item.group && item.group->_id == id) return item.group;
    if (all) {
        auto it = all->find(id);
        if (it != all->end()) return it->second;
    }
    return nullptr;
}

}  // namespace

// The observer is a separate shared object that holds the controller weakly, so a report arriving
// after the controller is destroyed is dropped instead of reaching a dead object.
struct RuzMemberListViewController::Observer : RuzVpnObserverDelegate {
    QPointer<RuzMemberListViewController> owner;
    void memberArrUpdate(const VpnListItems& list) override
    {
        if (owner) owner->memberArrUpdate(list);
    }
    void vynvpnStatusModify(int32_t status, int32_t errType) override
    {
        if (owner) owner->vynvpnStatusModify(status, errType);
    }
    void infoArrUpdate() override
    {
        if (owner) owner->infoArrUpdate();
    }
};

RuzMemberListViewController::RuzMemberListViewController(QObject* parent) : RuzBaseViewController(parent) {}

RuzMemberListViewController::~RuzMemberListViewController()
{
    // The table may outlive the controller, so its two pointers back are cleared here.
    if (tableview_) {
        tableview_->dataSource = nullptr;
        tableview_->delegate = nullptr;
    }
}

void RuzMemberListViewController::setDelegate(QObject* delegate) { delegate_ = delegate; }
RuzMemberListDelegate* RuzMemberListViewController::delegate() const
{
    // A cross-cast from QObject: null comes back when the delegate is gone or does not implement
    // the interface, so callers test the result.
    return dynamic_cast<RuzMemberListDelegate*>(delegate_.data());
}

void RuzMemberListViewController::loadView()
{
    auto* view = new UIView();
    view->setObjectName("memberListView");
    setView(view);
    tableview_ = new UITableView(QRectF(), UITableView::Style::kPlain, view);
    tableview_->setObjectName("memberListTable");
}

void RuzMemberListViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    UITableView* t = tableview_;
    t->dataSource = this;
    t->delegate = this;
    t->setTableFooterView(new UIView());
    t->allowsSelection = true;
    t->setBackgroundColor(DynamicColor());
    t->registerClass<RuzGroupCell>(kGroupCellId);
    t->registerClass<RuzMemerCell>(kMemberCellId);
    t->registerClass("cell", [](const QString& id) { return new UITableViewCell(UITableViewCell::Style::kValue1, id); });
    observer_ = std::make_shared<Observer>();
    observer_->owner = this;
    ConsoleServices::shared()->addVpnObserver(observer_);
    makeViewModel();
    viewDidLayoutSubviews();
}

void RuzMemberListViewController::viewDidLayoutSubviews()
{
    if (tableview_) tableview_->setFrame(QRectF(QPointF(0, 0), QSizeF(view()->size())));
}

void RuzMemberListViewController::makeViewModel()
{
    // The view model receives a function and not a fixed context, so it can ask for the current
    // member data whenever it needs it.
    viewmodel_ = std::make_unique<RuzMemberListViewModel>([] { return ConsoleServices::shared()->memberListContext(); });
}

void RuzMemberListViewController::reloadTable()
{
    // The view model builds its rows on each read: read once per reload.
    rows_ = viewmodel_ ? viewmodel_->dataSource() : nullptr;
    // The snapshot is replaced before this call because the row count and the cells are answered
    // from rows_ alone.
    if (tableview_) tableview_->reloadData();
}

void RuzMemberListViewController::focuseMember(const VpnMemberRef& member)
{
    if (!member || !viewmodel_) return;
    viewmodel_->root()->selected = true;
    const int64_t index = viewmodel_->focuseIndexWithMember(member);
    const auto& below = viewmodel_->vpnMembersArray();
    if (index < 0 || !below || size_t(index) >= below->size()) return;
    // The first reload gives the table the rows that the lookup produced, so the scroll below has
    // a valid target; the second one paints the new choice.
    reloadTable();
    // Table row 0 is the root, so index 4 among the rows below it is table row 5.
    tableview_->scrollToRowAtIndexPath(NSIndexPath::indexPathForRow(index + 1, 0), UITableView::ScrollPosition::kMiddle,
                                       true);
    selectItem_ = (*below)[size_t(index)].member ? (*below)[size_t(index)].member : member;
    reloadTable();
}

void RuzMemberListViewController::memberArrUpdate(const VpnListItems& list)
{
    // Called for its effect: an update can come before the page is shown, and loading the view
    // creates the view model and the table used below.
    view();
    // A null list swaps in a fresh view model and leaves selectItem_ alone; the delegate is not
    // told.
    if (!list) {
        makeViewModel();
        reloadTable();
        return;
    }
    viewmodel_->memberArrUpdate(list);
    RuzMemberListDelegate* d = delegate();
    if (const auto* member = std::get_if<VpnMemberRef>(&selectItem_); member && *member) {
        const RuzMemberListContext context = ConsoleServices::shared()->memberListContext();
        // When the serial number is found nowhere, the old object stays chosen and is still
        // reported, so the delegate hears of the member on each non-null update.
        if (VpnMemberRef now = MemberBySn(list, context.sortedMembers, (*member)->sn)) selectItem_ = now;
        if (d) d->chooseMember(std::get<VpnMemberRef>(selectItem_));
    } else if (const auto* group = std::get_if<VgroupRef>(&selectItem_); group && *group) {
        const RuzMemberListContext context = ConsoleServices::shared()->memberListContext();
        if (VgroupRef now = GroupById(list, context.originalGroups, (*group)->_id)) selectItem_ = now;
        if (d) d->chooseGroup(std::get<VgroupRef>(selectItem_));
    } else if (std::holds_alternative<std::monostate>(selectItem_)) {
        // With nothing chosen the delegate is given the root and the list returns to its top,
        // while selectItem_ stays empty. A root that was chosen by a press matches none of these
        // branches and just gets the reload at the end.
        if (d) d->chooseRoot(viewmodel_->root());
        reloadTable();
        tableview_->setContentOffset(QPointF(0, 0), false);
    }
    reloadTable();
}

void RuzMemberListViewController::vynvpnStatusModify(int32_t status, int32_t)
{
    // Status 0 forgets the choice, so the next non-null member list takes the branch that reports
    // the root and scrolls to the top.
    if (status == 0) selectItem_ = std::monostate{};
}

void RuzMemberListViewController::infoArrUpdate() { reloadTable(); }

void RuzMemberListViewController::selectedGroupClick(const VgroupRef& group, RuzGroupCell*)
{
    // The delegate is not told here; for a press on the row, didSelectRowAtIndexPath reports the
    // group after the expand action has returned.
    selectItem_ = group;
    viewmodel_->foldGroup(group);
    reloadTable();
}

void RuzMemberListViewController::selectedRootClick(const std::shared_ptr<RuzMemerRootModel>& root, RuzGroupCell*)
{
    selectItem_ = root;
    reloadTable();
}

bool RuzMemberListViewController::isRowSelected(const RuzMemberListRow& row) const
{
    // The root is compared by pointer, members by serial number and groups by id, so member and
    // group rows keep their colour when an update brings new objects.
    if (row.isRoot()) {
        const auto* root = std::get_if<std::shared_ptr<RuzMemerRootModel>>(&selectItem_);
        return root && *root == row.root;
    }
    if (row.item.member) {
        const auto* m = std::get_if<VpnMemberRef>(&selectItem_);
        return m && *m && (*m)->sn == row.item.member->sn;
    }
    if (row.item.group) {
        const auto* g = std::get_if<VgroupRef>(&selectItem_);
        return g && *g && (*g)->_id == row.item.group->_id;
    }
    return false;
}

int64_t RuzMemberListViewController::numberOfRowsInSection(UITableView*, int64_t)
{
    return rows_ ? int64_t(rows_->size()) : 0;
}

UITableViewCell* RuzMemberListViewController::cellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath)
{
    // An index outside the snapshot gets a plain cell, which keeps the row lookup below within
    // bounds.
    if (!rows_ || indexPath.row < 0 || size_t(indexPath.row) >= rows_->size())
        return tableView->dequeueReusableCellWithIdentifier("cell", indexPath);
    const RuzMemberListRow& row = (*rows_)[size_t(indexPath.row)];
    UITableViewCell* cell = nullptr;
    if (row.isRoot()) {
        // The static casts here rely on viewDidLoad having registered exactly these classes under
        // these identifiers.
        auto* c = static_cast<RuzGroupCell*>(tableView->dequeueReusableCellWithIdentifier(kGroupCellId, indexPath));
        c->setRoot(row.root);
        c->setDelegate(this);
        cell = c;
    } else if (row.item.member) {
        auto* c = static_cast<RuzMemerCell*>(tableView->dequeueReusableCellWithIdentifier(kMemberCellId, indexPath));
        c->setModel(row.item.member);
        cell = c;
    } else {
        auto* c = static_cast<RuzGroupCell*>(tableView->dequeueReusableCellWithIdentifier(kGroupCellId, indexPath));
        c->setModel(row.item.group);
        c->setDelegate(this);
        cell = c;
    }
    addHoverIfNeeded(cell);
    // Cells are reused, so the background is set for unselected rows too; otherwise an old
    // selection colour would stay.
    applyBackground(cell, isRowSelected(row));
    return cell;
}

qreal RuzMemberListViewController::heightForRowAtIndexPath(UITableView*, const NSIndexPath&) { return kRowHeight; }

void RuzMemberListViewController::applyBackground(UITableViewCell* cell, bool selected)
{
    // The property lets hover() know whether the cell is selected without finding its row again.
    cell->setProperty("rowSelected", selected);
    cell->setBackgroundColor(selected ? DynamicColor(selectionColor()) : DynamicColor());
}

void RuzMemberListViewController::addHoverIfNeeded(UITableViewCell* cell)
{
    // A reused cell already carries its recognizer; without this test each reuse would add
    // another.
    if (!UIHoverGestureRecognizer::recognizersOf(cell).isEmpty()) return;
    cell->selectionStyle = UITableViewCell::SelectionStyle::kNone;
    auto* hover = new UIHoverGestureRecognizer([this](UIHoverGestureRecognizer* r) { this->hover(r); });
    hover->addToView(cell);
}

void RuzMemberListViewController::hover(UIHoverGestureRecognizer* recognizer)
{
    auto* cell = qobject_cast<UITableViewCell*>(recognizer->view());
    // A selected row keeps its selection colour while the pointer enters and leaves.
    if (!cell || cell->property("rowSelected").toBool()) return;
    if (recognizer->state() == UIGestureRecognizer::kBegan) cell->setBackgroundColor(hoverColor());
    else if (recognizer->state() == UIGestureRecognizer::kEnded) cell->setBackgroundColor(DynamicColor());
}

void RuzMemberListViewController::didSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath)
{
    // What the row shows now: a fold below changes the rows.
    const RuzMemberListRows rows = rows_;
    if (!rows || indexPath.row < 0 || size_t(indexPath.row) >= rows->size()) return;
    const RuzMemberListRow row = (*rows)[size_t(indexPath.row)];
    // Root and group rows share one cell class, so both run their expand action first. That can
    // replace rows_, so the code below works from the copied row.
    if (auto* group = qobject_cast<RuzGroupCell*>(tableView->cellForRowAtIndexPath(indexPath))) group->expandAction();
    RuzMemberListDelegate* d = delegate();
    if (indexPath.row == 0) {
        selectItem_ = viewmodel_->root();
        if (d) d->chooseRoot(viewmodel_->root());
        reloadTable();
        return;
    }
    if (row.item.group) {
        selectItem_ = row.item.group;
        if (d) d->chooseGroup(row.item.group);
        reloadTable();
    } else if (row.item.member) {
        selectItem_ = row.item.member;
        if (d) d->chooseMember(row.item.member);
        reloadTable();
    }
}
