#include "app/messaging/messages/ruz_message_view_controller.h"

#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QScrollBar>

#include "app/messaging/messages/ruz_message_center.h"
#include "app/messaging/messages/ruz_message_detail_view_controller.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_font.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/widgets/custom_confirm_button.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/theme/ui_image.h"

namespace {

constexpr int kDotSize = 6;
constexpr int kDotGap = 6;

QString MessageCellText(const std::optional<std::string>& s) { return QString::fromStdString(s.value_or(std::string())); }

}  // namespace

RuzMessageViewController::RuzMessageViewController(QObject* parent) : RuzBaseViewController(parent) {}
RuzMessageViewController::~RuzMessageViewController() = default;

void RuzMessageViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    view()->setObjectName("RuzMessageViewController");
    QPointer<RuzMessageViewController> self(this);
    listToken_ = NotificationCenter::Default().AddObserver(RuzMessageListDidChangeNotification, nullptr,
                                                           [self](const Notification& n) {
                                                               if (self) self->_onMessageListDidChange(n);
                                                           });
    setupSubviews();
}

void RuzMessageViewController::setupSubviews()
{
    QWidget* v = view();
    tableview_ = new QScrollArea(v);
    tableview_->setObjectName("messageTable");
    tableview_->setFrameShape(QFrame::NoFrame);
    tableview_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableview_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableview_->setWidgetResizable(false);
    // The screen's own background shows through the table and its rows.
    tableview_->setStyleSheet(
        "QScrollArea#messageTable, QWidget#qt_scrollarea_viewport, QWidget#messageRows { background: transparent; }");
    tableview_->viewport()->setAutoFillBackground(false);
    tableview_->setGeometry(v->rect());
    tableObject_ = tableview_.data();
    tableview_->installEventFilter(this);  // its resizes show more rows
    QPointer<RuzMessageViewController> scroller(this);
    QObject::connect(tableview_->verticalScrollBar(), &QScrollBar::valueChanged, this, [scroller](int) {
        if (scroller) scroller->ensureVisibleRows();
    });

    EmptyView* empty = emptyView();
    empty->setImageNamed("empty_message");
    empty->titleLabel->setText(NSLocalizedString("MESSAGE_EMPTY"));
    if (empty->confirmButton) empty->confirmButton->setHidden(true);
    if (empty->subButton) empty->subButton->setHidden(true);
    empty->setObjectName("messageEmptyView");

    clearButton_ = new CustomConfirmButton(QRectF(kClearLeft, 0, kClearWidth, kClearHeight), v);
    clearButton_->setObjectName("messageClearButton");
    clearButton_->setTitle(NSLocalizedString("CLEAN"));
    clearButton_->setBackgroundModel(1);
    QPointer<RuzMessageViewController> self(this);
    clearButton_->addTarget([self](UIButton*) {
        if (self) self->clearButtonClick();
    });

    auto list = RuzMessageCenter::center()->messages();
    setDataArray(list ? std::move(*list) : std::vector<RuzMessageModel>());
    reloadSubviews();
    viewDidLayoutSubviews();
}

bool RuzMessageViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Compared as objects: events still come while the table is taken apart.
    if (event->type() == QEvent::Resize && watched == tableObject_) ensureVisibleRows();
    auto* cell = qobject_cast<QWidget*>(watched);
    if (cell && stack_ && cell->parentWidget() == stack_ && event->type() == QEvent::MouseButtonRelease) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::LeftButton && cell->rect().contains(me->position().toPoint())) {
            const int row = numberOfRows() - 1 - cell->property("record").toInt();
            // The selection may reload the rows: run it after this event.
            QPointer<RuzMessageViewController> self(this);
            QMetaObject::invokeMethod(
                this, [self, row] { if (self) self->didSelectRow(row); }, Qt::QueuedConnection);
            return true;
        }
    }
    return RuzBaseViewController::eventFilter(watched, event);
}

void RuzMessageViewController::viewDidLayoutSubviews()
{
    QWidget* v = view();
    if (!tableview_ || !clearButton_) return;
    const QRect bounds = v->rect();
    clearButton_->setGeometry(kClearLeft, bounds.height() - kClearBottom - kClearHeight, kClearWidth, kClearHeight);
    const int tableBottom = clearButton_->y() - kClearBottom;
    tableview_->setGeometry(0, 0, bounds.width(), std::max(0, tableBottom));
    // The cells are laid out for one width: a new width lays them out again.
    if (rows_ && rows_->width() != std::max(1, bounds.width())) reloadData();
    ensureVisibleRows();
    if (EmptyView* empty = emptyView(); empty->isVisibleTo(v)) {
        empty->setFrame(QRectF(bounds));
        empty->layoutSubviews();
    }
}

void RuzMessageViewController::setDataArray(std::vector<RuzMessageModel> records) { dataArray_ = std::move(records); }

const RuzMessageModel& RuzMessageViewController::recordAtRow(int row) const
{
    return dataArray_[dataArray_.size() - 1 - static_cast<size_t>(row)];
}

void RuzMessageViewController::reloadSubviews()
{
    EmptyView* empty = emptyView();
    if (!dataArray_.empty()) {
        empty->hide();
        reloadData();
        clearButton_->setHidden(false);
    } else {
        reloadData();
        empty->setFrame(QRectF(view()->rect()));
        empty->layoutSubviews();
        empty->show();
        empty->raise();
        clearButton_->setHidden(true);
    }
}

void RuzMessageViewController::_onMessageListDidChange(const Notification& notification)
{
    size_t index = 0;
    switch (RuzMessageCenter::applyListChange(dataArray_, notification.userInfo, &index)) {
        case RuzMessageCenter::ListChange::kReplaced: reloadSubviews(); break;
        case RuzMessageCenter::ListChange::kInserted:
            // The first message leaves the empty view; later ones add a row.
            if (numberOfRows() == 1 || !rows_) reloadSubviews();
            else insertNewestRow();
            break;
        case RuzMessageCenter::ListChange::kRead: reloadRow(numberOfRows() - 1 - static_cast<int>(index)); break;
        case RuzMessageCenter::ListChange::kNone: break;
    }
}

void RuzMessageViewController::insertNewestRow()
{
    const int count = numberOfRows();
    if (!stack_ || count > capacity_ || static_cast<int>(cells_.size()) != count - 1) {
        reloadData();
        return;
    }
    // The rows already shown stay where they are in the stack; the stack
    // moves one row down and the newest takes the free slot above them.
    rows_->setFixedSize(rows_->width(), kRowHeight * count);
    stack_->move(0, -(capacity_ - count) * kRowHeight);
    // Only the top rows carry their row's name: each moves one down, the one
    // that leaves them loses its name.
    for (int row = std::min(count - 1, kNamedRows); row >= 1; --row)
        if (QWidget* cell = cells_[static_cast<size_t>(count - 1 - row)])
            cell->setObjectName(row < kNamedRows ? QString("messageRow%1").arg(row) : QString());
    cells_.push_back(makeCell(0));
    cells_.back()->show();
    ensureVisibleRows();
}

void RuzMessageViewController::reloadRow(int row)
{
    if (!stack_ || row < 0 || row >= numberOfRows() || static_cast<size_t>(numberOfRows()) != cells_.size()) return;
    const size_t record = static_cast<size_t>(numberOfRows() - 1 - row);
    QWidget* old = cells_[record];
    if (!old) return;  // not made yet: made from the record when it is
    old->setObjectName(QString());
    old->hide();
    old->deleteLater();
    cells_[record] = makeCell(row);
    cells_[record]->show();
}

QWidget* RuzMessageViewController::rowView(int row) const
{
    if (row < 0 || row >= numberOfRows() || cells_.size() != static_cast<size_t>(numberOfRows())) return nullptr;
    // Made on demand, as scrolling to it would.
    auto* self = const_cast<RuzMessageViewController*>(this);
    self->ensureRows(row, row);
    return cells_[static_cast<size_t>(numberOfRows() - 1 - row)];
}

void RuzMessageViewController::ensureRows(int first, int last)
{
    if (!stack_ || cells_.size() != static_cast<size_t>(numberOfRows())) return;
    first = std::max(0, first);
    last = std::min(numberOfRows() - 1, last);
    for (int row = first; row <= last; ++row) {
        QPointer<QWidget>& cell = cells_[static_cast<size_t>(numberOfRows() - 1 - row)];
        if (cell) continue;
        cell = makeCell(row);
        cell->show();
    }
}

void RuzMessageViewController::ensureVisibleRows()
{
    if (!tableview_) return;
    // The rows in view and a screenful either side (a window's height at
    // least, before the table has its own).
    const int height = std::max(kMinRowsMade * kRowHeight, tableview_->height());
    const int top = tableview_->verticalScrollBar()->value();
    ensureRows(std::max(0, top - height) / kRowHeight, (top + 2 * height) / kRowHeight);
}

void RuzMessageViewController::reloadData()
{
    if (!tableview_) return;
    auto* rows = new QWidget;
    rows->setObjectName("messageRows");
    const int width = std::max(1, view()->width());
    rows->setFixedSize(width, kRowHeight * numberOfRows());
    rows_ = rows;
    // Room for as many rows again (within a widget's greatest height), so
    // that the rows pushed next are added without moving the others.
    constexpr int kMostRows = QWIDGETSIZE_MAX / kRowHeight;
    capacity_ = std::max(numberOfRows(), std::min(kMostRows, std::max(64, 2 * numberOfRows())));
    stack_ = new QWidget(rows);
    stack_->setObjectName("messageRowStack");
    stack_->setGeometry(0, -(capacity_ - numberOfRows()) * kRowHeight, width, capacity_ * kRowHeight);
    // Rows are made when they come near the view.
    cells_.assign(static_cast<size_t>(numberOfRows()), nullptr);
    cells_.reserve(static_cast<size_t>(capacity_));
    // The old rows go with the old content widget.
    tableview_->setWidget(rows);
    tableview_->verticalScrollBar()->setValue(0);
    ensureVisibleRows();
}

QWidget* RuzMessageViewController::makeCell(int row)
{
    const RuzMessageModel& m = recordAtRow(row);
    const int width = rows_->width();
    // Record i sits in slot capacity - 1 - i of the stack, whatever the count.
    const int record = numberOfRows() - 1 - row;
    auto* cell = new UIView(QRectF(0, (capacity_ - 1 - record) * kRowHeight, width, kRowHeight), stack_);
    if (row < kNamedRows) cell->setObjectName(QString("messageRow%1").arg(row));
    cell->setCursor(Qt::PointingHandCursor);
    cell->setProperty("record", record);
    cell->installEventFilter(this);

    // The accessory: the date, with the red dot of an unread message to its right.
    auto* accessory = new UIButton(cell);
    accessory->setObjectName("messageDate");
    accessory->setAttribute(Qt::WA_TransparentForMouseEvents);
    accessory->setFocusPolicy(Qt::NoFocus);
    accessory->setFont(UIFont::systemFontOfSize(13));
    accessory->setTitle(MessageCellText(m.date));
    accessory->setTitleColor(QColor::fromRgbF(1, 1, 1, 0.3f));
    const QFontMetrics metrics(UIFont::systemFontOfSize(13));
    accessory->resize(metrics.horizontalAdvance(accessory->currentTitle()) + 8, metrics.height() + 4);
    if (!m.isRead()) {
        // The dot 6 points right of the date: the accessory is 20 points wider.
        auto* dot = new UIImageView(UIImage::imageNamed("redround", QSizeF(kDotSize, kDotSize)), cell);
        dot->setObjectName("messageUnreadDot");
        const int dotX = width - kRowInset - kDotSize;
        dot->setGeometry(dotX, (kRowHeight - kDotSize) / 2, kDotSize, kDotSize);
        accessory->setGeometry(dotX - kDotGap - accessory->width(), (kRowHeight - accessory->height()) / 2,
                               accessory->width(), accessory->height());
    } else {
        accessory->setGeometry(width - kRowInset - accessory->width(), (kRowHeight - accessory->height()) / 2,
                               accessory->width(), accessory->height());
    }

    auto* title = new UILabel(cell);
    title->setObjectName("messageTitle");
    title->setFont(UIFont::systemFontOfSize(13));
    title->setTextColor(QColor::fromRgbF(1, 1, 1, 0.8f));
    title->setText(MessageCellText(m.title));
    const int titleRight = accessory->x() - 16;
    title->setGeometry(kRowInset, 0, std::max(0, titleRight - kRowInset), kRowHeight);

    auto* separator = new UIView(QRectF(kRowInset, kRowHeight - 1, std::max(0, width - 2 * kRowInset), 1), cell);
    separator->setObjectName("messageSeparator");
    separator->setBackgroundColor(QColor::fromRgbF(1, 1, 1, 0.1f));
    separator->setAttribute(Qt::WA_TransparentForMouseEvents);
    return cell;
}

void RuzMessageViewController::didSelectRow(int row)
{
    if (row < 0 || row >= numberOfRows()) return;
    const RuzMessageModel model = recordAtRow(row);
    const bool wasRead = model.isRead();
    RuzMessageCenter::center()->markRead(model);
    auto* detail = new RuzMessageDetailViewController(model);
    // The change is the one record read (a read one changes nothing).
    const std::string msgid = model.msgid.value_or(std::string());
    presentViewController(detail, false, [wasRead, msgid] {
        if (!wasRead) RuzMessageCenter::center()->notifyMessageRead(msgid);
    });
}

void RuzMessageViewController::clearButtonClick()
{
    RuzAlert::alertWithViewController(
        this, QImage(), NSLocalizedString("CLEAN_MESSAGE_LIST"), NSLocalizedString("CLEAN_MESSAGE_LIST_MESSAGE"),
        QString(), QStringLiteral(""), QStringLiteral(""),  // empty, not null: the default captions
        [](bool) {
            RuzMessageCenter::center()->cleanMessages();
            RUZAnalyticsManager::shared()->sensorsClickScreen("导航栏", "我的消息_消息列表_清空", "");
        },
        nullptr);
}
