/*
 * Builds the child device panel and handles its rows' clicks. loadView makes the widgets,
 * viewDidLoad connects the table to the controller and fills it, and layoutPanel sizes the panel
 * from the number of devices. A click goes from a button to its cell, then through the cell's weak
 * delegate to the controller, which asks the table for the cell's current index and reads the
 * device from dataSource_. Cells keep no device of their own, so a reused cell acts on the row it
 * stands for now.
 */
#include "app/console/members/ruz_memberchild_list_view_controller.h"

#include <algorithm>

#include "app/console/members/member_row_icons.h"
#include "app/console/members/ruz_member_member_view_controller.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/shell/neighbours/network_neighbours.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/pasteboard.h"
#include "app/uikit/ui_font.h"
#include "app/widgets/common_remind_view.h"
#include "app/widgets/theme/ui_image.h"

namespace {

// Side of both row buttons; the cell's layout also derives the right edge of the texts from it.
constexpr qreal kChildButton = 16;

// White at the given opacity, from 0 to 1: 0.8 gives an alpha of 204 out of 255.
QColor ChildWhiteAt(double alpha)
{
    QColor c(255, 255, 255);
    c.setAlphaF(float(alpha));
    return c;
}

}  // namespace

RuzMemberchildCell::RuzMemberchildCell(const QString& reuseIdentifier, QWidget* parent)
    : UITableViewCell(reuseIdentifier, parent)
{
    // Sized before any child exists, so layoutSubviews has to cope with being called while the
    // buttons are still null.
    resize(RuzMemberchildListViewController::kPanelWidth, RuzMemberchildListViewController::kRowHeight);
    UIView* content = contentView();
    namelabel_ = new UILabel(content);
    namelabel_->setObjectName("childNameLabel");
    namelabel_->setFont(UIFont::systemFontOfSize(13));
    namelabel_->setTextColor(ChildWhiteAt(0.8));
    iplabel_ = new UILabel(content);
    iplabel_->setObjectName("childIpLabel");
    iplabel_->setFont(UIFont::systemFontOfSize(13));
    iplabel_->setTextColor(ChildWhiteAt(0.6));
    pingButton_ = new UIButton(content);
    pingButton_->setObjectName("childPingButton");
    pingButton_->setImage(member_rows::Icon("child_ping"));
    cpyIpButton_ = new UIButton(content);
    cpyIpButton_->setObjectName("childCopyButton");
    cpyIpButton_->setImage(member_rows::Icon("member_copy"));
    // The handlers hold a QPointer rather than a bare this: it turns null when the cell is
    // destroyed, and a late click then does nothing.
    QPointer<RuzMemberchildCell> self(this);
    pingButton_->addTarget([self](UIButton*) {
        if (self) self->pingClick();
    });
    cpyIpButton_->addTarget([self](UIButton*) {
        if (self) self->copyClick();
    });
    // Has to come last: it sets tool tips on both buttons and places all four children.
    awakeFromNib();
}

void RuzMemberchildCell::awakeFromNib()
{
    // Every desktop this program runs on shows tool tips on controls.
    cpyIpButton_->setToolTip(NSLocalizedString("TOOLTIP_COPY_IP"));
    pingButton_->setToolTip(NSLocalizedString("CONNECTIVITY_TEST"));
    layoutSubviews();
}

void RuzMemberchildCell::pingClick()
{
    // The reference is weak, so a click on a row without a living delegate is dropped.
    if (auto* d = delegate_.get()) d->pingClick(this);
}

void RuzMemberchildCell::copyClick()
{
    if (auto* d = delegate_.get()) d->copyClick(this);
}

void RuzMemberchildCell::layoutSubviews()
{
    UITableViewCell::layoutSubviews();
    // The copy button is the last child made, so once it exists the labels and the ping button do
    // too.
    if (!cpyIpButton_) return;
    const qreal w = contentView()->width(), h = contentView()->height();
    const qreal y = (h - kChildButton) / 2;
    // Placed from the right edge inwards. In a 400 wide row the copy button starts at 368 and the
    // ping button at 340, which leaves 12 between them.
    cpyIpButton_->setFrame(QRectF(w - 16 - kChildButton, y, kChildButton, kChildButton));
    pingButton_->setFrame(QRectF(w - 16 - 2 * kChildButton - 12, y, kChildButton, kChildButton));
    // The texts end 12 before the ping button: at 328 in a 400 wide row. The name then runs from
    // 16 to 164 and the address from 164 to 328. The max keeps the widths from going negative in a
    // very narrow row.
    const qreal textRight = w - 16 - 2 * kChildButton - 24;
    namelabel_->setFrame(QRectF(16, 0, std::max<qreal>(0, textRight * 0.5 - 16), h));
    iplabel_->setFrame(QRectF(textRight * 0.5, 0, std::max<qreal>(0, textRight * 0.5), h));
}

RuzMemberchildListViewController::RuzMemberchildListViewController(std::vector<vpnChildMember> children,
                                                                   QObject* parent)
    : RuzBaseViewController(parent), dataSource_(std::move(children))
{
}

QString RuzMemberchildListViewController::displayName(const vpnChildMember& child)
{
    return child.name().empty() ? QString("-") : QString::fromStdString(child.name());
}

void RuzMemberchildListViewController::loadView()
{
    auto* root = new UIView;
    root->setObjectName("RuzMemberchildListViewController");
    root->resize(800, 548);
    layoutBackground_ = new UIView(root);
    layoutBackground_->setObjectName("childListPanel");
    layoutBackground_->layer()->setCornerRadius(8);
    headview_ = new UIView(layoutBackground_);
    headview_->setObjectName("childListHead");
    titleLabel_ = new UILabel(headview_);
    titleLabel_->setObjectName("childListTitle");
    titleLabel_->setFont(UIFont::systemFontOfSize(15));
    titleLabel_->setTextColor(ChildWhiteAt(0.9));
    titleLabel_->setText(NSLocalizedString("CHILD_DEVICE_LIST_TITLE"));
    closeButton_ = new UIButton(headview_);
    closeButton_->setObjectName("childListClose");
    closeButton_->setImage(UIImage::imageNamed("close_gray", QSizeF(16, 16)));
    QPointer<RuzMemberchildListViewController> self(this);
    closeButton_->addTarget([self](UIButton*) {
        if (self) self->dismissButtonClick();
    });
    tableview_ = new UITableView(QRectF(), UITableView::Style::kPlain, layoutBackground_);
    tableview_->setObjectName("childListTable");
    // Handed over once the whole tree is built, since viewDidLoad uses the table and the panel
    // without checking them.
    setView(root);
}

void RuzMemberchildListViewController::viewDidLoad()
{
    tableview_->showsVerticalScrollIndicator = false;
    tableview_->showsHorizontalScrollIndicator = false;
    tableview_->separatorInset = UIEdgeInsets{};
    tableview_->delegate = this;
    tableview_->dataSource = this;
    // With no devices only the head and an empty body remain; layoutPanel still reserves one row
    // of height.
    if (dataSource_.empty()) tableview_->setHidden(true);
    layoutBackground_->setBackgroundColor(QColor(31, 31, 31));
    tableview_->setBackgroundColor(QColor(31, 31, 31));
    // Registered before reloadData, because cellForRowAtIndexPath dequeues by this identifier and
    // casts the result to this class.
    tableview_->registerClass<RuzMemberchildCell>(RuzMemberchildCell::kReuseIdentifier);
    layoutPanel();
    tableview_->reloadData();
}

void RuzMemberchildListViewController::viewDidLayoutSubviews()
{
    layoutPanel();
}

// Centres the panel in the view and fits its height to the list. It runs from viewDidLoad and
// again on each layout pass, so the panel stays centred when the view changes size.
void RuzMemberchildListViewController::layoutPanel()
{
    if (!isViewLoaded() || !layoutBackground_) return;
    const QWidget* root = view();
    // Up to eight rows show at once; more scroll.
    const int rows = std::clamp(int(dataSource_.size()), 1, 8);
    // The 16 is padding below the head. Three devices give 48 + 96 + 16 = 160; eight or more give
    // 320, which puts the top at 114 in a 548 high view. An empty list counts as one row: 96.
    const int h = kHeadHeight + rows * kRowHeight + 16;
    layoutBackground_->setFrame(
        QRectF((root->width() - kPanelWidth) / 2.0, (root->height() - h) / 2.0, kPanelWidth, h));
    headview_->setFrame(QRectF(0, 0, kPanelWidth, kHeadHeight));
    titleLabel_->setFrame(QRectF(16, 0, kPanelWidth - 64, kHeadHeight));
    closeButton_->setFrame(QRectF(kPanelWidth - 16 - 20, (kHeadHeight - 20) / 2.0, 20, 20));
    // Ends 8 above the panel's bottom edge, clear of the rounded corners. Its height is the
    // visible rows plus 8.
    tableview_->setFrame(QRectF(0, kHeadHeight, kPanelWidth, h - kHeadHeight - 8));
}

void RuzMemberchildListViewController::dismissButtonClick()
{
    dismissViewController(false);
}

int64_t RuzMemberchildListViewController::numberOfRowsInSection(UITableView*, int64_t)
{
    return int64_t(dataSource_.size());
}

qreal RuzMemberchildListViewController::heightForRowAtIndexPath(UITableView*, const NSIndexPath&)
{
    return kRowHeight;
}

UITableViewCell* RuzMemberchildListViewController::cellForRowAtIndexPath(UITableView* tableView,
                                                                         const NSIndexPath& indexPath)
{
    // The cast relies on viewDidLoad having registered RuzMemberchildCell under this identifier.
    auto* cell = static_cast<RuzMemberchildCell*>(
        tableView->dequeueReusableCellWithIdentifier(RuzMemberchildCell::kReuseIdentifier, indexPath));
    cell->setObjectName(QString("childCell:%1").arg(indexPath.row));
    // Set on each fill, since the cell may be new or reused; without it the row's buttons would do
    // nothing.
    cell->setDelegate(this);
    cell->setBackgroundColor(QColor(Qt::transparent));
    cell->selectionStyle = UITableViewCell::SelectionStyle::kNone;
    if (indexPath.row >= 0 && size_t(indexPath.row) < dataSource_.size()) {
        const vpnChildMember& child = dataSource_[size_t(indexPath.row)];
        // Names come from the box: plain text.
        cell->namelabel()->setText(displayName(child));
        cell->iplabel()->setText(QString::fromStdString(child.ip()));
    }
    return cell;
}

// Finds the device behind a cell through the table's present index, not through anything stored in
// the cell. Returns null when the cell is null, is not in the table or has an index outside the
// list. The pointer refers into dataSource_ and is valid only as long as that vector is unchanged.
const vpnChildMember* RuzMemberchildListViewController::childOfCell(RuzMemberchildCell* cell) const
{
    if (!cell || !tableview_) return nullptr;
    const auto path = tableview_->indexPathForCell(cell);
    if (!path || path->row < 0 || size_t(path->row) >= dataSource_.size()) return nullptr;
    return &dataSource_[size_t(path->row)];
}

void RuzMemberchildListViewController::pingClick(RuzMemberchildCell* cell)
{
    // Reported before the lookup, so a click counts even when no device is found for the cell.
    RUZAnalyticsManager::shared()->sensorsClickScreen(kScreen, "成员列表_查看子设备_PING", "");
    const vpnChildMember* child = childOfCell(cell);
    if (!child) return;
    // The same placeholder as displayName, so the test card and the row name the device alike.
    const std::string name = child->name().empty() ? std::string("-") : child->name();
    RuzIcmpCardFactory::shared()->presentIcmpTestCard(this, RuzMemberDetailServices::shared()->currVpn(), name,
                                                      child->ip());
}

void RuzMemberchildListViewController::copyClick(RuzMemberchildCell* cell)
{
    RUZAnalyticsManager::shared()->sensorsClickScreen(kScreen, "成员列表_查看子设备_复制IP", "");
    const vpnChildMember* child = childOfCell(cell);
    // An empty address would only wipe what the user had copied.
    if (!child || child->ip().empty()) return;
    // The success notice follows the copy, so the early return above also keeps it from showing
    // when nothing was copied.
    Pasteboard::generalPasteboard()->setString(child->ip());
    CommonRemindView* remind = commonRemindDialogView();
    // The toast grows about its frame's centre: the panel's centre.
    const QPointF c = layoutBackground_->frame().center();
    // The frame starts with no width and keeps the toast's own height, so it is centred on the
    // point from the start. In an 800 x 548 view the point is (400, 274).
    const qreal h = remind->height();
    remind->setFrame(QRectF(c.x(), c.y() - h / 2, 0, h));
    remind->raise();
    remind->displayWithContentString(NSLocalizedString("COPY_SUCCESS"), kCopyNoticeSeconds, {});
}
