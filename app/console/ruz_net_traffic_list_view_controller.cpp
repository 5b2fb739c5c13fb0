/*
 * Keeps a list of members and a map of speeds, and paints them as table rows through one reused
 * cell. Members travel from rebuildRows through setDataSouce into the model, which knows their
 * count alone; the delegate then asks cellForRowAtIndexPath for a row as it is painted, and the
 * speed is looked up at that moment. So a speed report swaps the map and repaints, while a member
 * update builds the rows anew. The panel's place comes from two numbers, its right padding and its
 * width, which the opening and closing animations change step by step.
 */
#include "app/console/ruz_net_traffic_list_view_controller.h"

#include <QGraphicsOpacityEffect>
#include <QAbstractListModel>
#include <QHeaderView>
#include <QPainter>
#include <QPixmap>
#include <QStyledItemDelegate>

#include "app/console/console_services.h"
#include "app/console/console_status_line.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/runtime/runtime.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_font.h"
#include "app/widgets/side_sheet_motion.h"

// As many rows as members; the rows hold no data of their own.
class RuzNetTrafficListViewController::RowModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    // A valid parent asks for the children of a row; a flat list has none, so the answer there
    // must be 0.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows_; }
    QVariant data(const QModelIndex&, int) const override { return {}; }
    void setRows(int rows)
    {
        // A new count needs a reset, because the view's indexes no longer fit. With the same count
        // the rows are just reported as changed: 5 rows give indexes 0 to 4. Going from 0 to 0
        // emits nothing, as there is no row to name.
        if (rows != rows_) {
            beginResetModel();
            rows_ = rows;
            endResetModel();
        } else if (rows_ > 0) {
            emit dataChanged(index(0), index(rows_ - 1));
        }
    }

private:
    int rows_ = 0;
};

// Draws each visible row with the list's one cell, and the separator under it.
class RuzNetTrafficListViewController::RowDelegate : public QStyledItemDelegate {
public:
    RowDelegate(RuzNetTrafficListViewController* list, QObject* parent) : QStyledItemDelegate(parent), list_(list) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        if (!list_) return;
        RuzNetrafficCell* cell = list_->cellForRowAtIndexPath(index.row());
        if (!cell) return;
        cell->resize(option.rect.width(), RuzNetrafficCell::kHeight);
        // Into an image of its own, then onto the row: rendering straight
        // into the table's painter nests one widget's painting in another's.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1;
        // The pixmap is sized in device pixels and then told its ratio, so drawing goes on in
        // logical units. A row 360 wide at ratio 2 gets 720 by 170 pixels; without this the text
        // would be blurred on dense screens.
        QPixmap row(cell->size() * dpr);
        row.setDevicePixelRatio(dpr);
        // A new pixmap holds undefined pixels until it is filled.
        row.fill(Qt::transparent);
        // DrawChildren without DrawWindowBackground leaves the cell's backdrop out, so the panel's
        // colour shows through between the labels.
        cell->render(&row, QPoint(), QRegion(), QWidget::DrawChildren);
        // The same painter goes on to draw other rows, so the pen set below must not stay behind.
        painter->save();
        painter->drawPixmap(option.rect.topLeft(), row);
        painter->setPen(QColor(255, 255, 255, 26));
        // The bottom of a QRect is its last pixel line, so the separator lies inside this row and
        // is not covered by the next one.
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // Must agree with the default section size given to the vertical header, since paint sizes
        // the cell to kHeight too.
        return QSize(option.rect.width(), RuzNetrafficCell::kHeight);
    }

private:
    QPointer<RuzNetTrafficListViewController> list_;
};

// Passes the service's reports on to the controller. It is a separate shared object, so it may
// outlive the controller; each call checks the pointer first and is dropped once the list is gone.
struct RuzNetTrafficListViewController::Observer : RuzVpnObserverDelegate {
    explicit Observer(RuzNetTrafficListViewController* c) : list(c) {}
    QPointer<RuzNetTrafficListViewController> list;
    void vynvpnMbrSpeedModify(const std::map<std::string, Rpc_speed>& speeds, int64_t, int64_t) override
    {
        if (list) list->vynvpnMbrSpeedModify(speeds);
    }
    void memberArrUpdate(const VpnListItems&) override
    {
        if (list) list->memberArrUpdate();
    }
    void vynvpnStatusModify(int32_t status, int32_t) override
    {
        if (list) list->vynvpnStatusModify(status);
    }
};

// The caller's speeds fill the rows until the first speed report replaces the whole map.
RuzNetTrafficListViewController::RuzNetTrafficListViewController(std::map<std::string, Rpc_speed> speedDict,
                                                                 QObject* parent)
    : RuzBaseViewController(parent), speedDict_(std::move(speedDict))
{
    modalPresentationStyle = kPresentationOverFullScreen;
}

RuzNetTrafficListViewController::~RuzNetTrafficListViewController()
{
    // The QPointer would go null by itself only in the QObject base destructor, after this class's
    // members are destroyed. Clearing it first keeps a report from reaching a half-destroyed list.
    if (observer_) observer_->list = nullptr;
}

void RuzNetTrafficListViewController::loadView()
{
    auto* v = new side_sheet_motion::Backdrop;
    v->setObjectName("RuzNetTrafficListViewController");
    v->resize(800, 548);
    QPointer<RuzNetTrafficListViewController> self(this);
    v->pressed = [self](QPoint) {
        if (self) self->closeButtonClick();
    };
    setView(v);
}

void RuzNetTrafficListViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    setupSubviews();
    // Registered after setupSubviews, because a report writes to the table, the model and the
    // empty label, which must exist by then.
    observer_ = std::make_shared<Observer>(this);
    ConsoleServices::shared()->addVpnObserver(observer_);
}

void RuzNetTrafficListViewController::setupSubviews()
{
    auto* root = static_cast<UIView*>(view());
    root->setBackgroundColor(QColor(0, 0, 0, 153));
    // The effect sits on the root, so one opacity value fades the dimmed backdrop and the panel
    // together.
    fade_ = new QGraphicsOpacityEffect(root);
    fade_->setOpacity(1);
    root->setGraphicsEffect(fade_);

    sideContentBackground_ = new side_sheet_motion::Sheet(root);
    sideContentBackground_->setObjectName("sideContentBackground");
    sideContentBackground_->setBackgroundColor(QColor(31, 31, 31));

    titleLabel_ = new UILabel(sideContentBackground_);
    titleLabel_->setObjectName("titleLabel");
    titleLabel_->setFont(UIFont::systemFontOfSize(14));
    titleLabel_->setTextColor(QColor(255, 255, 255, 102));
    titleLabel_->setText(NSLocalizedString("NET_TRAFFIC_OBSERVE"));
    emptyLabel_ = new UILabel(sideContentBackground_);
    emptyLabel_->setObjectName("emptyLabel");
    emptyLabel_->setFont(UIFont::systemFontOfSize(13));
    emptyLabel_->setTextColor(QColor(255, 255, 255, 102));
    emptyLabel_->setTextAlignment(Qt::AlignCenter);
    emptyLabel_->setText(NSLocalizedString("NET_TRAFFIC_EMPTY"));

    tableview_ = new QTableView(sideContentBackground_);
    tableview_->setObjectName("tableview");
    model_ = new RowModel(tableview_);
    tableview_->setModel(model_);
    // setItemDelegate does not take ownership, so the table is passed as the parent to delete the
    // delegate with it.
    tableview_->setItemDelegate(new RowDelegate(this, tableview_));
    tableview_->horizontalHeader()->hide();
    tableview_->verticalHeader()->hide();
    // The one column takes the full viewport width, which is the width the delegate gives the
    // cell.
    tableview_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    tableview_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tableview_->verticalHeader()->setDefaultSectionSize(RuzNetrafficCell::kHeight);
    tableview_->setSelectionMode(QAbstractItemView::NoSelection);
    tableview_->setFocusPolicy(Qt::NoFocus);
    tableview_->setFrameShape(QFrame::NoFrame);
    tableview_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableview_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tableview_->setShowGrid(false);
    tableview_->setStyleSheet(
        "QTableView { background: transparent; border: none; }"
        "QScrollBar:vertical { background: transparent; width: 6px; margin: 2px 0; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 51); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
    tableview_->viewport()->setAutoFillBackground(false);
    // The cell has no parent widget, so the unique_ptr is its sole owner.
    cell_ = std::make_unique<RuzNetrafficCell>();
    // Shown without a window of its own, so it and its labels draw when rendered.
    cell_->setAttribute(Qt::WA_DontShowOnScreen);
    cell_->show();

    rebuildRows();
    // Starts the panel outside the view: with a host 800 wide, x is 800 - 360 + 400 = 840, which
    // is 40 past the right edge.
    rightPadding_ = kHiddenPadding;
    layoutSide();
}

// Places the panel and its children from the view's current size, width_ and rightPadding_. Both
// setters end here, so each animation step lays everything out again. At padding 0 in a view 800
// wide, the panel starts at x 440.
void RuzNetTrafficListViewController::layoutSide()
{
    if (!sideContentBackground_) return;
    const QSize host = view()->size();
    const int w = int(width_);
    sideContentBackground_->setGeometry(host.width() - w - int(rightPadding_), 0, w, host.height());
    titleLabel_->setGeometry(20, 16, w - 40, 24);
    tableview_->setGeometry(0, 52, w, host.height() - 52);
    // Starts 52 down and stops 52 short of the bottom, so the centred text sits in the middle of
    // the panel: in a height of 548 it spans 52 to 496, around 274.
    emptyLabel_->setGeometry(20, 52, std::max(0, w - 40), host.height() - 104);
}

void RuzNetTrafficListViewController::setSideBackgrounRightPadding(qreal padding)
{
    rightPadding_ = padding;
    layoutSide();
}

void RuzNetTrafficListViewController::setSideBackgrounWidth(qreal width)
{
    width_ = width;
    layoutSide();
}

void RuzNetTrafficListViewController::viewDidAppear(bool animated)
{
    RuzBaseViewController::viewDidAppear(animated);
    QPointer<RuzNetTrafficListViewController> self(this);
    // The slide starts from the present padding and feeds each value through the setter, which
    // also moves the children.
    side_sheet_motion::SlideIn(animation_, rightPadding_, kAnimationMs, [self](double v) {
        if (self) self->setSideBackgrounRightPadding(v);
    });
}

void RuzNetTrafficListViewController::closeButtonClick()
{
    // The flag is not reset anywhere, so further clicks during the fade cannot start it again or
    // dismiss twice.
    if (closing_) return;
    closing_ = true;
    QPointer<RuzNetTrafficListViewController> self(this);
    // The first callback says whether the controller still exists. The other two use self without
    // a check, so they rely on that answer being asked for before them. The dismissal is not
    // animated, as the fade has already taken that place.
    side_sheet_motion::FadeAway(
        animation_, fade_, width_, kClosingWidth, kAnimationMs, [self] { return !self.isNull(); },
        [self](double w) { self->setSideBackgrounWidth(w); }, [self] { self->dismissViewController(false); });
}

qreal RuzNetTrafficListViewController::viewOpacity() const
{
    return fade_ ? fade_->opacity() : 1;
}

// Takes over the rows, shows either the table or the empty label, and repaints. The members are
// dereferenced here, so no entry may be null.
void RuzNetTrafficListViewController::setDataSouce(std::vector<VpnMemberRef> rows)
{
    dataSouce_ = std::move(rows);
    // The rows' addresses, for tools that read widgets by property (the test inspector).
    QStringList addresses, names;
    for (const VpnMemberRef& m : dataSouce_) {
        addresses << QString::fromStdString(m->devType == "0" ? m->lanIp() : m->ip());
        names << QString::fromStdString(m->name.empty() ? m->sn : m->name);
    }
    tableview_->setProperty("rowAddresses", addresses.join(' '));
    tableview_->setProperty("rowNames", names.join(' '));
    const bool any = !dataSouce_.empty();
    emptyLabel_->setHidden(any);
    tableview_->setHidden(!any);
    reloadData();
}

void RuzNetTrafficListViewController::reloadData()
{
    model_->setRows(int(dataSouce_.size()));
    // Needed beside the model's signals: a list that stays at 0 rows sends none.
    tableview_->viewport()->update();
}

// Fills the shared cell for one row and returns it, or null outside the list. The cell stays owned
// here and its content holds until the next call, so a caller must use it before asking for
// another row.
RuzNetrafficCell* RuzNetTrafficListViewController::cellForRowAtIndexPath(int row)
{
    if (!cell_ || row < 0 || size_t(row) >= dataSouce_.size()) return nullptr;
    const VpnMemberRef& m = dataSouce_[size_t(row)];
    // find, not operator[], so a member without a speed does not gain an empty entry in the map.
    auto it = speedDict_.find(m->_id);
    cell_->setSpeed(it == speedDict_.end() ? std::nullopt : std::optional<Rpc_speed>(it->second));
    cell_->setMember(m);
    return cell_.get();
}

// Reads the online members and this device's own MAC address afresh and lets ConsoleTrafficRows
// choose the rows. Without a current VPN member the address passed is empty.
void RuzNetTrafficListViewController::rebuildRows()
{
    auto services = ConsoleServices::shared();
    VpnMemberMap online = services->onlineMemberSource_mac();
    std::shared_ptr<const VpnMember> own = services->currVpn();
    // Takes the place of a null member map, which then gives the rows of an empty one.
    static const VpnMemberLookup kNone;
    setDataSouce(ConsoleTrafficRows(online ? *online : kNone, own ? own->macAddr : std::string()));
}

void RuzNetTrafficListViewController::vynvpnMbrSpeedModify(const std::map<std::string, Rpc_speed>& speeds)
{
    QPointer<RuzNetTrafficListViewController> self(this);
    // The speeds are captured by copy, as the caller's reference may be gone when the main queue
    // runs this. The controller may be gone too, so it is checked there and not here.
    MainQueue::Async([self, speeds] {
        if (!self) return;
        self->speedDict_ = speeds;
        self->reloadData();
    });
}

void RuzNetTrafficListViewController::memberArrUpdate()
{
    rebuildRows();
}

void RuzNetTrafficListViewController::vynvpnStatusModify(int32_t status)
{
    // Other statuses leave the rows alone; they change with the next member update.
    if (status == 0) setDataSouce({});
}
