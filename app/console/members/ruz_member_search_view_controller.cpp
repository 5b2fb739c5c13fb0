/*
 * Filters the account's members, or its devops members, by a typed text and lists the hits in a
 * table under the field. Each change of the text runs searchSource, filter and setSearchResult in
 * that order; the last stores the hits, sizes the table and reloads it, and the table reads the
 * hits back through the data source methods. The table is made on first use from the field's
 * position, so the field has to be in place before that. Choosing a hit or cancelling tells the
 * weakly held delegate first and then dismisses the panel.
 */
#include "app/console/members/ruz_member_search_view_controller.h"

#include <QMouseEvent>

#include "app/api/ruz_acc_mgr.h"
#include "app/console/console_services.h"
#include "app/console/members/ruz_memer_cell.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_font.h"
#include "app/widgets/theme/ui_image.h"

namespace {

// Where the field sits over the member list's top.
const QRectF kSearchFieldFrame(12, 12, 236, 32);

// Substring test with case. An empty text would be found in each non-empty value, so filter turns
// it away before it gets here.
bool ContainsCase(const std::string& value, const std::string& text)
{
    return !value.empty() && value.find(text) != std::string::npos;
}

// text and folded hold the same search text, as UTF-8 bytes and as a QString; the comparison
// itself ignores case. "nas" finds "My-NAS" by the byte path, while a name or text beyond ASCII
// goes through Qt.
bool NameContains(const std::string& name, const std::string& text, const QString& folded)
{
    if (name.empty()) return false;
    // Plain ASCII on both sides: compare without building texts.
    const auto ascii = [](const std::string& s) {
        for (unsigned char c : s)
            if (c >= 0x80) return false;
        return true;
    };
    if (ascii(name) && ascii(text)) {
        auto it = std::search(name.begin(), name.end(), text.begin(), text.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
        return it != name.end();
    }
    return QString::fromStdString(name).contains(folded, Qt::CaseInsensitive);
}

}  // namespace

RuzMemberSearchViewController::RuzMemberSearchViewController(QObject* parent) : RuzBaseViewController(parent)
{
    modalPresentationStyle = kPresentationOverFullScreen;
}

RuzMemberSearchViewController::~RuzMemberSearchViewController()
{
    // The table refers back to this controller as data source and delegate; both are cleared so
    // that a table still alive after this point cannot call into a destroyed object.
    if (tableview_) {
        tableview_->dataSource = nullptr;
        tableview_->delegate = nullptr;
    }
}

void RuzMemberSearchViewController::setDelegate(QObject* delegate) { delegate_ = delegate; }
RuzMemberSearchViewControllerDelegate* RuzMemberSearchViewController::delegate() const
{
    // A cross cast from QObject to the interface: null once the object is destroyed, and null for
    // an object that does not implement the interface, so callers test the result.
    return dynamic_cast<RuzMemberSearchViewControllerDelegate*>(delegate_.data());
}

// Builds the dimmed panel, the field's background and its three children. The frames come from
// layoutField, which runs once they all exist; placeField later moves the field over the search
// button.
void RuzMemberSearchViewController::loadView()
{
    auto* view = new UIView();
    view->setObjectName("memberSearchPanel");
    // Over the tab, as the application's covering panels are.
    view->setBackgroundColor(QColor(0, 0, 0, 153));
    setView(view);
    seachBackgroundView_ = new UIView(kSearchFieldFrame, view);
    seachBackgroundView_->setObjectName("memberSearchBackground");
    seachBackgroundView_->setBackgroundColor(QColor(31, 31, 31));
    seachBackgroundView_->layer()->setCornerRadius(4);
    seachBackgroundView_->layer()->setBorderWidth(1);
    seachBackgroundView_->layer()->setBorderColor(QColor(55, 115, 245));
    auto* icon = new UIImageView(UIImage::imageNamed("member_search"), seachBackgroundView_);
    icon->setObjectName("memberSearchIcon");
    icon->setContentMode(UIViewContentMode::kCenter);
    searchTextFiled_ = new QLineEdit(seachBackgroundView_);
    searchTextFiled_->setObjectName("memberSearchField");
    searchTextFiled_->setFrame(false);
    searchTextFiled_->setStyleSheet("QLineEdit { background: transparent; color: rgba(255,255,255,230); border: none; }");
    QPalette palette = searchTextFiled_->palette();
    palette.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 102));
    searchTextFiled_->setPalette(palette);
    auto* cancel = new UIButton(seachBackgroundView_);
    cancel->setObjectName("memberSearchCancel");
    cancel->setImage(UIImage::imageNamed("tf_cancel"));
    connect(cancel, &QAbstractButton::clicked, this, [this] { searchCancelButtonClick(); });
    layoutField();
    view->installEventFilter(this);
}

// Frames follow the background's current size, so this runs again after a change of it. At 236 by
// 32 the icon takes x 6 to 26, the text 30 to 208 (236 - 30 - 28 = 178 wide) and the cancel button
// 210 to 230, 6 below the top.
void RuzMemberSearchViewController::layoutField()
{
    const qreal w = seachBackgroundView_->width(), h = seachBackgroundView_->height();
    if (auto* icon = seachBackgroundView_->findChild<UIImageView*>("memberSearchIcon")) icon->setFrame(QRectF(6, 0, 20, h));
    searchTextFiled_->setGeometry(30, 0, std::max(0, int(w) - 30 - 28), int(h));
    if (auto* cancel = seachBackgroundView_->findChild<UIButton*>("memberSearchCancel"))
        cancel->setFrame(QRectF(w - 26, (h - 20) / 2, 20, 20));
}

// Moves the field over the anchor and gives it the anchor's size. The presenter's view is searched
// only if it is already loaded, so the lookup does not force a load.
void RuzMemberSearchViewController::placeField()
{
    QWidget* anchor = anchor_;
    if (!anchor && presentingViewController() && presentingViewController()->isViewLoaded())
        anchor = presentingViewController()->view()->findChild<QWidget*>("searchButton");
    // The tab may hide its search bar while the panel is up: its place still holds.
    if (!anchor || anchor->window() != view()->window()) return;
    // Anchor and panel need not share a parent, so the point goes through the coordinates of their
    // common window, which is why both must be in the same one. An anchor at (20, 100) with the
    // panel at (0, 0) puts the field at (20, 100).
    const QPoint at = view()->mapFrom(view()->window(), anchor->mapTo(anchor->window(), QPoint(0, 0)));
    seachBackgroundView_->setFrame(QRectF(QPointF(at), QSizeF(anchor->size())));
    layoutField();
}

void RuzMemberSearchViewController::viewWillAppear(bool animated)
{
    RuzBaseViewController::viewWillAppear(animated);
    placeField();
}

void RuzMemberSearchViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    searchTextFiled_->setPlaceholderText(NSLocalizedString("HOST_SEARCH"));
    searchTextFiled_->setClearButtonEnabled(false);
    searchTextFiled_->setFont(UIFont::systemFontOfSize(12));
    searchTextFiled_->setFocus(Qt::OtherFocusReason);
    connect(searchTextFiled_, &QLineEdit::textChanged, this, [this] { textFieldDidChange(); });
}

void RuzMemberSearchViewController::viewDidAppear(bool animated)
{
    RuzBaseViewController::viewDidAppear(animated);
    searchTextFiled_->setFocus(Qt::OtherFocusReason);
}

int64_t RuzMemberSearchViewController::type() const { return RuzAccMgr::shared()->hasDevopsMembers() ? 1 : 0; }

// The two sources never mix: an account with devops members searches only those. Each devops model
// is copied, so a hit stays valid when the account's list changes; null member references are left
// out.
std::vector<RuzMemberSearchItem> RuzMemberSearchViewController::searchSource() const
{
    std::vector<RuzMemberSearchItem> out;
    if (type() == 1) {
        for (const RuzDevopsModel& m : RuzAccMgr::shared()->devopsMembers())
            out.emplace_back(std::make_shared<const RuzDevopsModel>(m));
        return out;
    }
    const VpnMemberList members = ConsoleServices::shared()->memberListContext().sortedMembers;
    if (members) {
        out.reserve(members->size());
        for (const VpnMemberRef& m : *members)
            if (m) out.emplace_back(m);
    }
    return out;
}

// Needs a non-null item, since both branches dereference it untested; filter checks that first.
bool RuzMemberSearchViewController::matches(const RuzMemberSearchItem& item, const std::string& text,
                                            const QString& folded)
{
    if (const auto* member = std::get_if<VpnMemberRef>(&item)) {
        const VpnMember& m = **member;
        // "member" and "model" are keys a member does not have. The twin's
        // address lives in the member's business facts, so a twin's
        // address finds its pair.
        return NameContains(m.name, text, folded) || ContainsCase(m.ip(), text) || ContainsCase(m.sn, text) ||
               ContainsCase(m.lanIp(), text) || ContainsCase(m.businessInfo().twinPlate_ip, text);
    }
    const auto& devop = std::get<std::shared_ptr<const RuzDevopsModel>>(item);
    // A devops member has none of "ip", "sn", "lanIp" and "twinPlate_ip".
    return NameContains(devop->name(), text, folded) || ContainsCase(devop->member(), text) ||
           ContainsCase(devop->model(), text);
}

// Hits keep the order of source. The text is converted once here instead of for each item.
std::vector<RuzMemberSearchItem> RuzMemberSearchViewController::filter(const std::vector<RuzMemberSearchItem>& source,
                                                                      const std::string& text)
{
    std::vector<RuzMemberSearchItem> hits;
    if (text.empty()) return hits;
    const QString folded = QString::fromStdString(text);
    for (const RuzMemberSearchItem& item : source) {
        const bool valid = std::visit([](const auto& p) { return p != nullptr; }, item);
        if (valid && matches(item, text, folded)) hits.push_back(item);
    }
    return hits;
}

void RuzMemberSearchViewController::textFieldDidChange()
{
    // Each edit filters the full source again, not the previous hits, so deleting a character can
    // bring hits back. An emptied field yields no hits, and the table shrinks to its header.
    setSearchResult(filter(searchSource(), searchTextFiled_->text().toStdString()));
}

// Stores the hits before reloadData, which has the table read them back. With a panel 600 high, 3
// hits need 186 + 174 = 360, which fits, so the table gets 186 + 48 = 234; 10 hits need 620 + 174
// = 794, so it is capped at 600 - 174 = 426. No hits leave the header's 36.
void RuzMemberSearchViewController::setSearchResult(std::vector<RuzMemberSearchItem> result)
{
    searchResult_ = std::move(result);
    // Has to come before the use of sectionLabel_, which is made together with the table.
    UITableView* t = tableview();
    const qreal n = qreal(searchResult_.size());
    const qreal panel = view()->height();
    qreal height = n * kRowHeight + kHeaderExtra;
    if (n * kRowHeight + kPanelReserve > panel) height = panel - kPanelReserve;
    if (searchResult_.empty()) height = kHeaderHeight;
    QRectF frame = t->frame();
    frame.setHeight(std::max<qreal>(0, height));
    t->setFrame(frame);
    sectionLabel_->setText(NSLocalizedString(searchResult_.empty() ? "SEARCH_EMPTY" : "SEARCH_RESULT"));
    sectionLabel_->setTextAlignment(searchResult_.empty() ? Qt::AlignRight : Qt::AlignLeft);
    t->reloadData();
}

// Builds the table once, from where the field is at that moment; later calls return the same table
// and do not follow a moved field. A field at y 12 and 32 high ends at 44, so with kTableGap the
// table starts at 52.
UITableView* RuzMemberSearchViewController::tableview()
{
    if (tableview_) return tableview_;
    QWidget* panel = view();
    // The field's background in the main window, then in the panel (which
    // covers the window).
    QWidget* window = panel->window();
    const QPoint topLeft = seachBackgroundView_->mapTo(window, QPoint(0, 0));
    const QPoint inPanel = panel->mapFrom(window, topLeft);
    const QRectF field(QPointF(inPanel), QSizeF(seachBackgroundView_->size()));
    tableview_ = new UITableView(QRectF(field.left(), field.bottom() + kTableGap, field.width(), kHeaderHeight),
                                 UITableView::Style::kGrouped, panel);
    tableview_->setObjectName("memberSearchTable");
    tableview_->setBackgroundColor(QColor(31, 31, 31));
    tableview_->layer()->setCornerRadius(4);
    tableview_->layer()->setMasksToBounds(true);
    tableview_->showsVerticalScrollIndicator = false;
    tableview_->showsHorizontalScrollIndicator = false;
    tableview_->setTableFooterView(new UIView());
    tableview_->registerClass<RuzMemerCell>(RuzMemerCell::kReuseIdentifier);
    tableview_->dataSource = this;
    tableview_->delegate = this;
    sectionHeadView_ = new UIView(QRectF(0, 0, field.width(), kHeaderHeight));
    sectionHeadView_->setObjectName("memberSearchHeader");
    sectionLabel_ = new UILabel(sectionHeadView_);
    sectionLabel_->setObjectName("memberSearchHeaderLabel");
    sectionLabel_->setFrame(QRectF(16, 0, std::max<qreal>(0, field.width() - 32), kHeaderHeight));
    sectionLabel_->setFont(UIFont::systemFontOfSize(13));
    sectionLabel_->setTextColor(QColor(255, 255, 255, 102));
    // A child added to a parent that is already on screen stays hidden until it is shown.
    tableview_->show();
    tableview_->raise();
    return tableview_;
}

int64_t RuzMemberSearchViewController::numberOfRowsInSection(UITableView*, int64_t)
{
    return int64_t(searchResult_.size());
}

UITableViewCell* RuzMemberSearchViewController::cellForRowAtIndexPath(UITableView* tableView,
                                                                      const NSIndexPath& indexPath)
{
    auto* cell = static_cast<RuzMemerCell*>(
        tableView->dequeueReusableCellWithIdentifier(RuzMemerCell::kReuseIdentifier, indexPath));
    // A row outside the hits gets the dequeued cell back unfilled instead of reading past the
    // vector.
    if (indexPath.row < 0 || size_t(indexPath.row) >= searchResult_.size()) return cell;
    const RuzMemberSearchItem& hit = searchResult_[size_t(indexPath.row)];
    QString id;
    if (const auto* devop = std::get_if<std::shared_ptr<const RuzDevopsModel>>(&hit)) {
        cell->setDevop(**devop);
        id = QString::fromStdString((*devop)->member());
    } else {
        const VpnMemberRef& m = std::get<VpnMemberRef>(hit);
        cell->setModel(m);
        id = QString::fromStdString(m->_id);
    }
    cell->selectionStyle = UITableViewCell::SelectionStyle::kNone;
    cell->setBackgroundColor(DynamicColor());
    cell->uploadSearchUI();
    cell->setObjectName("searchCell:" + id);
    return cell;
}

qreal RuzMemberSearchViewController::heightForRowAtIndexPath(UITableView*, const NSIndexPath&) { return kRowHeight; }
qreal RuzMemberSearchViewController::heightForHeaderInSection(UITableView*, int64_t) { return kHeaderHeight; }
qreal RuzMemberSearchViewController::heightForFooterInSection(UITableView*, int64_t) { return CGFLOAT_MIN_HEIGHT; }

// One header view serves every call. Its width follows the table's with 16 free on each side, so a
// table 236 wide gives a label of 204.
QWidget* RuzMemberSearchViewController::viewForHeaderInSection(UITableView* tableView, int64_t)
{
    sectionHeadView_->setFrame(QRectF(0, 0, tableView->width(), kHeaderHeight));
    sectionLabel_->setFrame(QRectF(16, 0, std::max<qreal>(0, tableView->width() - 32), kHeaderHeight));
    return sectionHeadView_;
}

void RuzMemberSearchViewController::didSelectRowAtIndexPath(UITableView*, const NSIndexPath& indexPath)
{
    if (indexPath.row < 0 || size_t(indexPath.row) >= searchResult_.size()) return;
    // A copy, so the hit stays usable even if the delegate's handler changes searchResult_.
    const RuzMemberSearchItem hit = searchResult_[size_t(indexPath.row)];
    RuzMemberSearchViewControllerDelegate* d = delegate();
    if (const auto* devop = std::get_if<std::shared_ptr<const RuzDevopsModel>>(&hit)) {
        if (d) d->selectSearchDrvop(**devop);
    } else {
        VpnMemberRef member = std::get<VpnMemberRef>(hit);
        // The list shows the kept member of a duplicate pair.
        if (!member->businessInfo().isTop())
            if (VpnMemberRef twin = member->businessInfo().twinPlate()) member = twin;
        if (d) d->selectSearchMember(member);
    }
    dismiss();
}

void RuzMemberSearchViewController::searchCancelButtonClick()
{
    if (auto* d = delegate()) d->searchCancel();
    dismiss();
}

void RuzMemberSearchViewController::dismiss()
{
    if (searchTextFiled_) searchTextFiled_->clearFocus();
    dismissViewController(false);
}

// With hits on show, a click beside them only takes the focus from the field and the list stays;
// without hits, also before anything is typed, it counts as a cancel.
void RuzMemberSearchViewController::touchOutside()
{
    if (searchResult_.empty()) searchCancelButtonClick();
    else if (searchTextFiled_) searchTextFiled_->clearFocus();
}

bool RuzMemberSearchViewController::eventFilter(QObject* watched, QEvent* event)
{
    // The press position is in the view's coordinates, as are the geometries of the table and the
    // field, its direct children. A press outside both is consumed; the rest goes on to the base
    // class.
    if (watched == view() && event->type() == QEvent::MouseButtonPress) {
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        const bool inTable = tableview_ && tableview_->isVisible() && tableview_->geometry().contains(at);
        const bool inField = seachBackgroundView_ && seachBackgroundView_->geometry().contains(at);
        if (!inTable && !inField) {
            touchOutside();
            return true;
        }
    }
    return RuzBaseViewController::eventFilter(watched, event);
}
