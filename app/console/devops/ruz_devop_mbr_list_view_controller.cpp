/*
 * Feeds a two-section fold-out table and reacts to taps and hovers in it. The table's callbacks
 * read a flattened row list per section, which is built on first use from the account's outline
 * roots and the set of open group ids. A change of fold state or of member data drops that list
 * before the table reloads, since the callbacks would otherwise answer from old rows. A tap
 * changes the fold or selection state here and is also passed to the delegate, if one is set.
 * Section 0 is hardware, and other section numbers are treated as software.
 */
#include "app/console/devops/ruz_devop_mbr_list_view_controller.h"

#include "app/api/ruz_acc_mgr.h"
#include "app/api/vpn_member_source.h"
#include "app/console/console_services.h"
#include "app/console/devops/ruz_devop_outline_table_cell.h"
#include "app/service/vpn/ruz_vpn_manager.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_font.h"
#include "app/console/members/member_row_icons.h"
#include "app/widgets/ui_hover_gesture_recognizer.h"

namespace {

const QColor kOutlineSelection(55, 115, 245, 41);  // 16 %
const QColor kOutlineHover(255, 255, 255, 15);     // 6 %

// Folds every nonzero section into slot 1, so the result is a valid index into the two-element
// arrays rows_ and connected_.
size_t SectionSlot(int64_t section) { return section == 0 ? 0 : 1; }

// Joins kind and state into an icon name: type 0 is a router, 2 a service and every other value a
// user, so an offline member of type 2 gives "service_offline".
QString MemberIconName(const RuzDevopsModel& m)
{
    const char* kind = m.member_type_id() == 0 ? "router" : m.member_type_id() == 2 ? "service" : "user";
    return QString("%1_%2").arg(kind, m.is_online() ? "online" : "offline");
}

// The empty-section hint under the root row: a label inset 52 / 8 / 4 / 8,
// as high as its wrapped text needs.
class DevopEmptyHintView : public UIView {
public:
    explicit DevopEmptyHintView(const QString& text)
    {
        label_ = new UILabel(this);
        label_->setObjectName("emptyHint");
        label_->setNumberOfLines(0);
        label_->setFont(UIFont::systemFontOfSize(13));
        label_->setTextColor(QColor(255, 255, 255, 102));
        label_->setText(text);
    }
    QSizeF sizeThatFits(const QSizeF& size) const override
    {
        // At a width of 300 the text gets 300 - 52 - 8 = 240. The floor of 1 keeps the label from
        // being measured at a zero or negative width in a very narrow table.
        const qreal w = std::max<qreal>(1, size.width() - kLeading - kTrailing);
        return QSizeF(size.width(), kTop + label_->heightForWidth(int(w)) + kBottom);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        UIView::resizeEvent(event);
        // Uses the same insets as sizeThatFits, so the text wraps at the width it was measured
        // for; a change to one needs the same change in the other.
        label_->setFrame(QRectF(kLeading, kTop, std::max(0, width() - int(kLeading + kTrailing)),
                                std::max(0, height() - int(kTop + kBottom))));
    }

private:
    static constexpr qreal kLeading = 52, kTrailing = 8, kTop = 4, kBottom = 8;
    UILabel* label_;
};

}  // namespace

// Stands between the member notifications and the controller. The owner is a weak pointer, so a
// notification that arrives after the controller is destroyed finds it null and does nothing.
struct RuzDevopMbrListViewController::Observer : RuzVpnObserverDelegate {
    QPointer<RuzDevopMbrListViewController> owner;
    void devopMemberModify() override
    {
        if (owner) owner->devopMemberModify();
    }
};

RuzDevopMbrListViewController::RuzDevopMbrListViewController(QObject* parent) : RuzBaseViewController(parent) {}
RuzDevopMbrListViewController::~RuzDevopMbrListViewController()
{
    // The pointer is null if the table went first. Otherwise the table's links back are cut, so a
    // table that outlives the controller cannot call into it.
    if (tableView_) {
        tableView_->dataSource = nullptr;
        tableView_->delegate = nullptr;
    }
}

void RuzDevopMbrListViewController::setDelegate(QObject* delegate) { delegate_ = delegate; }
RuzDevopMbrListDelegate* RuzDevopMbrListViewController::delegate() const
{
    // Null in two cases: the delegate object has been destroyed, or it does not implement the
    // interface. Callers therefore test the result each time.
    return dynamic_cast<RuzDevopMbrListDelegate*>(delegate_.data());
}

void RuzDevopMbrListViewController::loadView()
{
    auto* view = new UIView();
    view->setObjectName("devopMbrListView");
    setView(view);
    tableView_ = new UITableView(QRectF(), UITableView::Style::kGrouped, view);
    tableView_->setObjectName("devopOutlineTable");
}

void RuzDevopMbrListViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    UITableView* t = tableView_;
    t->setBackgroundColor(DynamicColor());
    t->dataSource = this;
    t->delegate = this;
    // Must come before the first reload: cellForRowAtIndexPath dequeues by this identifier and
    // casts the result to this class without a check.
    t->registerClass<RuzDevopOutlineTableCell>(RuzDevopOutlineTableCell::kReuseIdentifier);
    t->estimatedSectionHeaderHeight = 0;
    t->estimatedSectionFooterHeight = 28;
    t->sectionHeaderTopPadding = 0;
    t->separatorInset = {};
    t->setLayoutDirection(Qt::LeftToRight);
    observer_ = std::make_shared<Observer>();
    // The owner is set before the observer is registered, so the first notification already
    // reaches the controller.
    observer_->owner = this;
    ConsoleServices::shared()->addVpnObserver(observer_);
    // loadView made the table with an empty rectangle; this gives it the view's size before the
    // first rows are loaded.
    viewDidLayoutSubviews();
    ruz_reloadTableWithoutAnimation();
}

void RuzDevopMbrListViewController::viewDidLayoutSubviews()
{
    if (tableView_) tableView_->setFrame(QRectF(QPointF(0, 0), QSizeF(view()->size())));
}

void RuzDevopMbrListViewController::configDevop()
{
    // The state is cleared before the reload, because the new rows are walked with the open group
    // ids as they stand then. This also works before the view is loaded: the cached rows are
    // dropped and the table call is skipped.
    hardwareSectionExpanded = false;
    softwareSectionExpanded = false;
    selectedToken_.reset();
    expandedHardwareGroupIds_.clear();
    expandedSoftwareGroupIds_.clear();
    ruz_reloadTableWithoutAnimation();
}

void RuzDevopMbrListViewController::devopMemberModify() { ruz_reloadTableWithoutAnimation(); }

// Returns the set itself, not a copy, so callers open and close groups by editing it. An edit
// shows only after the section's rows are invalidated.
std::unordered_set<int64_t>& RuzDevopMbrListViewController::expandedIdsForSection(int64_t section)
{
    return section == 0 ? expandedHardwareGroupIds_ : expandedSoftwareGroupIds_;
}

std::vector<RuzDevopsOutlineNodePtr> RuzDevopMbrListViewController::outlineRootsForSection(int64_t section) const
{
    auto acc = RuzAccMgr::shared();
    return section == 0 ? acc->devopsHardwareOutlineRoots() : acc->devopsSoftwareOutlineRoots();
}

void RuzDevopMbrListViewController::invalidateRows(int64_t section) { rows_[SectionSlot(section)].reset(); }

// Builds the list only when the cache is empty, so repeated calls during one reload share a single
// walk. The returned reference lasts until invalidateRows is called for the section, so don't hold
// it across a reload.
const std::vector<RuzDevopsOutlineNodePtr>& RuzDevopMbrListViewController::visibleRowsForSection(int64_t section)
{
    auto& rows = rows_[SectionSlot(section)];
    if (!rows) {
        const auto roots = outlineRootsForSection(section);
        rows = RuzDevopsOutlineNode::visibleRowsFromRoots(roots, &expandedIdsForSection(section));
        // Which members this device is connected to, read once for the walk.
        connected_[SectionSlot(section)] = RuzVpnMemberSource::shared()->memberSource_sn();
    }
    return *rows;
}

bool RuzDevopMbrListViewController::expandedForSection(int64_t section) const
{
    return section == 0 ? hardwareSectionExpanded : softwareSectionExpanded;
}

void RuzDevopMbrListViewController::setExpanded(bool expanded, int64_t section)
{
    (section == 0 ? hardwareSectionExpanded : softwareSectionExpanded) = expanded;
}

QString RuzDevopMbrListViewController::sectionRootTitle(int64_t section)
{
    return NSLocalizedString(section == 0 ? "DEVOPS_SECTION_HARDWARE" : "DEVOPS_SECTION_SOFTWARE");
}

// A device group takes precedence over a VPN-id group; a node with neither gets an empty title.
QString RuzDevopMbrListViewController::titleForSubgroupNode(const RuzDevopsOutlineNode& node)
{
    if (node.deviceGroup) return QString::fromStdString(node.deviceGroup->name);
    if (node.vpnidGroup) return QString::fromStdString(node.vpnidGroup->name);
    return {};
}

RuzDevopsOutlineNodePtr RuzDevopMbrListViewController::ruz_treeNodeAtIndexPath(const NSIndexPath& indexPath)
{
    // A folded section answers null before its rows are asked for, so a lookup there never starts
    // a walk.
    if (indexPath.row <= 0 || !expandedForSection(indexPath.section)) return nullptr;
    const auto& rows = visibleRowsForSection(indexPath.section);
    // Row 0 is the root row, so the nodes start one row later: table row 3 is rows[2].
    const size_t i = size_t(indexPath.row - 1);
    return i < rows.size() ? rows[i] : nullptr;
}

// For example, a software member "A1" anchored to subgroup 7 gives "1|7|A1", and the same member
// under subgroup 9 gives "1|9|A1", so only one of its rows counts as selected. Nodes that are not
// members, or whose member string is empty, have no token and can never match a selection.
std::optional<std::string> RuzDevopMbrListViewController::ruz_memberPlacementTokenForNode(const RuzDevopsOutlineNode* node,
                                                                                        int64_t section)
{
    if (!node || node->kind != RuzDevopsOutlineNode::kMember || !node->member || node->member->member().empty())
        return std::nullopt;
    return std::to_string(section == 0 ? 0 : 1) + "|" + std::to_string(node->memberAnchorSubgroupStableId) + "|" +
           node->member->member();
}

// Compares placement tokens and not index paths, so the highlight stays with the member when a
// fold or a data change moves its row.
bool RuzDevopMbrListViewController::isSelectedRow(const NSIndexPath& indexPath)
{
    if (!selectedToken_) return false;
    const auto node = ruz_treeNodeAtIndexPath(indexPath);
    const auto token = ruz_memberPlacementTokenForNode(node.get(), indexPath.section);
    return token && *token == *selectedToken_;
}

void RuzDevopMbrListViewController::ruz_applyRowBackground(UITableViewCell* cell, const NSIndexPath& indexPath)
{
    if (!cell) return;
    // An unselected row is painted too, with the default colour, which removes a hover or
    // selection colour left from the cell's earlier use.
    const DynamicColor color = isSelectedRow(indexPath) ? DynamicColor(kOutlineSelection) : DynamicColor();
    cell->setBackgroundColor(color);
    cell->contentView()->setBackgroundColor(color);
}

// Repaints in place without a reload, which clears the previously selected row and marks the new
// one in a single pass. Rows off screen get their colour in cellForRowAtIndexPath and
// willDisplayCell when they appear.
void RuzDevopMbrListViewController::ruz_refreshVisibleMemberSelectionBackgrounds()
{
    if (!tableView_) return;
    for (const NSIndexPath& p : tableView_->indexPathsForVisibleRows())
        ruz_applyRowBackground(tableView_->cellForRowAtIndexPath(p), p);
}

void RuzDevopMbrListViewController::ruz_addHoverIfNeeded(UITableViewCell* cell)
{
    // Cells are reused, so this runs many times for the same cell; the test keeps it to one
    // recognizer, without which each reuse would add another handler.
    if (!cell || !UIHoverGestureRecognizer::recognizersOf(cell).isEmpty()) return;
    auto* hover = new UIHoverGestureRecognizer([this](UIHoverGestureRecognizer* r) { this->hover(r); });
    hover->addToView(cell);
}

void RuzDevopMbrListViewController::hover(UIHoverGestureRecognizer* recognizer)
{
    auto* cell = qobject_cast<UITableViewCell*>(recognizer->view());
    if (!cell || !tableView_) return;
    // The row is looked up at the time of the event, since a reused cell may stand for another row
    // than when its recognizer was added. A cell that has no row now is left alone.
    const auto path = tableView_->indexPathForCell(cell);
    if (!path) return;
    switch (recognizer->state()) {
    case UIGestureRecognizer::kBegan:
        // The selected row keeps its selection colour while the pointer is over it.
        if (!isSelectedRow(*path)) {
            cell->setBackgroundColor(kOutlineHover);
            cell->contentView()->setBackgroundColor(kOutlineHover);
        }
        break;
    case UIGestureRecognizer::kEnded:
    case UIGestureRecognizer::kCancelled:
        // The colour is worked out again and not simply cleared, because the row may have been
        // selected while the pointer was on it.
        ruz_applyRowBackground(cell, *path);
        break;
    default:
        break;
    }
}

QString RuzDevopMbrListViewController::ruz_emptyHintTextForSection(int64_t section)
{
    return NSLocalizedString(section == 0 ? "DEVOPS_EMPTY_HARDWARE_HINT" : "DEVOPS_EMPTY_SOFTWARE_HINT");
}

void RuzDevopMbrListViewController::ruz_reloadSectionWithoutAnimation(int64_t section)
{
    // The cached rows go first: the reload asks for row counts and cells, and these must come from
    // a new walk.
    invalidateRows(section);
    if (tableView_) tableView_->reloadSections({section == 0 ? 0 : 1}, UITableView::RowAnimation::kNone);
}

void RuzDevopMbrListViewController::ruz_reloadTableWithoutAnimation()
{
    invalidateRows(0);
    invalidateRows(1);
    if (tableView_) tableView_->reloadData();
}

int64_t RuzDevopMbrListViewController::numberOfSectionsInTableView(UITableView*) { return 2; }

// The root row always counts, so an open section with 5 visible nodes reports 6 rows, and a folded
// or empty one reports 1.
int64_t RuzDevopMbrListViewController::numberOfRowsInSection(UITableView*, int64_t section)
{
    if (!expandedForSection(section)) return 1;
    return 1 + int64_t(visibleRowsForSection(section).size());
}

// Fills one of three layouts: the section root, a tree node, or a blank cell when no node matches
// the path. Each branch sets both the content and the object name, so nothing from the cell's
// earlier row stays behind.
UITableViewCell* RuzDevopMbrListViewController::cellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath)
{
    auto* cell = static_cast<RuzDevopOutlineTableCell*>(
        tableView->dequeueReusableCellWithIdentifier(RuzDevopOutlineTableCell::kReuseIdentifier, indexPath));
    const int64_t section = indexPath.section == 0 ? 0 : 1;
    if (indexPath.row == 0) {
        cell->configureWithLeadingInset(0, expandedForSection(section), true, member_rows::Icon("vpngroup"),
                                        sectionRootTitle(section), false);
        cell->setObjectName(QString("devopRoot:%1").arg(section));
    } else if (const auto node = ruz_treeNodeAtIndexPath(indexPath)) {
        if (node->kind == RuzDevopsOutlineNode::kMember && node->member) {
            // A member without a name is titled by its member string.
            const RuzDevopsModel& m = *node->member;
            // Names come from the web API: plain text.
            const QString title = QString::fromStdString(m.name().empty() ? m.member() : m.name());
            // The inset is 16 per level with at least one level: depth 2 gives 32, and depth 0
            // still gives 16, which keeps members to the right of the root. The badge reads the
            // connection index stored with the rows, so it changes only when the rows are walked
            // again.
            cell->configureWithLeadingInset(kIndent * double(std::max<int64_t>(1, node->depth)), false, false,
                                            member_rows::Icon(MemberIconName(m)), title,
                                            m.isConnectedIn(connected_[SectionSlot(section)]));
            const auto token = ruz_memberPlacementTokenForNode(node.get(), section);
            cell->setObjectName(token ? QString("devopCell:%1").arg(QString::fromStdString(*token)) : QString("devopCell"));
        } else {
            const bool open = expandedIdsForSection(section).count(node->stableGroupId) > 0;
            // Groups are set in one level deeper than their depth, so depth 0 gives 16 and depth 1
            // gives 32. A group at depth 0 thus has the same inset as a member at depth 1.
            cell->configureWithLeadingInset(kIndent * double(std::max<int64_t>(0, node->depth) + 1), open, true,
                                            member_rows::Icon("vpngroup"), titleForSubgroupNode(*node), false);
            cell->setObjectName(QString("devopGroup:%1|%2").arg(section).arg(node->stableGroupId));
        }
    } else {
        cell->configureWithLeadingInset(0, false, false, QImage(), QString(), false);
        cell->setObjectName(QString());
    }
    ruz_addHoverIfNeeded(cell);
    ruz_applyRowBackground(cell, indexPath);
    return cell;
}

qreal RuzDevopMbrListViewController::heightForRowAtIndexPath(UITableView*, const NSIndexPath&) { return kRowHeight; }

qreal RuzDevopMbrListViewController::heightForHeaderInSection(UITableView*, int64_t) { return CGFLOAT_MIN_HEIGHT; }

qreal RuzDevopMbrListViewController::heightForFooterInSection(UITableView*, int64_t section)
{
    // Only an open section without visible nodes has a real footer. The condition must match the
    // one in viewForFooterInSection, or the hint would get no height or an empty space would be
    // left.
    if (expandedForSection(section) && visibleRowsForSection(section).empty()) return UITableViewAutomaticDimension;
    return CGFLOAT_MIN_HEIGHT;
}

QWidget* RuzDevopMbrListViewController::viewForFooterInSection(UITableView*, int64_t section)
{
    if (!expandedForSection(section) || !visibleRowsForSection(section).empty()) return nullptr;
    auto* hint = new DevopEmptyHintView(ruz_emptyHintTextForSection(section));
    hint->setObjectName(QString("devopEmptyHint:%1").arg(section == 0 ? 0 : 1));
    return hint;
}

void RuzDevopMbrListViewController::willDisplayCell(UITableView*, UITableViewCell* cell, const NSIndexPath& indexPath)
{
    // The inset given to configureWithLeadingInset is meant to be the row's whole indentation, so
    // the table's own margins and indentation are set to zero.
    cell->layoutMargins = {};
    cell->separatorInset = {};
    cell->indentationLevel = 0;
    cell->indentationWidth = 0;
    cell->preservesSuperviewLayoutMargins = false;
    cell->insetsLayoutMarginsFromSafeArea = false;
    ruz_applyRowBackground(cell, indexPath);
}

// A root or group tap changes the fold, reloads the section and then tells the delegate. A member
// tap tells the delegate first and then moves the highlight, with no reload.
void RuzDevopMbrListViewController::didSelectRowAtIndexPath(UITableView*, const NSIndexPath& indexPath)
{
    const int64_t section = indexPath.section == 0 ? 0 : 1;
    if (indexPath.row == 0) {
        // The delegate is told of a root tap whether it opens or closes the section.
        setExpanded(!expandedForSection(section), section);
        ruz_reloadSectionWithoutAnimation(section);
        if (auto* d = delegate()) {
            if (section == 0) d->chooseDevopHardwareSectionRoot();
            else d->chooseDevopSoftwareSectionRoot();
        }
        return;
    }
    const auto node = ruz_treeNodeAtIndexPath(indexPath);
    if (!node) return;
    if (node->kind == RuzDevopsOutlineNode::kMember) {
        if (!node->member) return;
        // The node is kept alive here: the delegate may reload the table.
        if (auto* d = delegate()) d->chooseDevopMember(*node->member);
        // Set after the delegate call, so this row's token is the one that stands even if that
        // call changed the selection. A member with an empty member string has no token, which
        // leaves nothing selected.
        selectedToken_ = ruz_memberPlacementTokenForNode(node.get(), section);
        ruz_refreshVisibleMemberSelectionBackgrounds();
        return;
    }
    auto& open = expandedIdsForSection(section);
    // A toggle: erase returns the number of ids removed, so 0 means the group was closed and its
    // id is inserted.
    if (!open.erase(node->stableGroupId)) open.insert(node->stableGroupId);
    // This drops the cached rows, but the local node pointer still holds the node, so its group
    // can be passed to the delegate below.
    ruz_reloadSectionWithoutAnimation(section);
    if (auto* d = delegate()) {
        if (section == 0 && node->deviceGroup) d->chooseDevopHardwareSubgroup(*node->deviceGroup);
        else if (section == 1 && node->vpnidGroup) d->chooseDevopSoftwareSubgroup(*node->vpnidGroup);
    }
}
