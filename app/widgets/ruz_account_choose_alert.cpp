/*
 * Shows a table of widget rows under an anchor and reports the picked or deleted text through the
 * caller's blocks. The constructor records the anchor's rectangle, configureSubviews places the
 * table there with no height, and viewDidAppear animates it open. Clicks travel from a cell
 * through its selected function or its delegate to didSelectRow or rightButtonClick; a pick, the
 * deletion of the last row and a press on the backdrop all end in dismissViewControllerAnimated.
 * That method sets closing_, after which further clicks are ignored, and the controller deletes
 * itself once the list has shrunk.
 */
#include "app/widgets/ruz_account_choose_alert.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QVariantAnimation>

#include "app/uikit/ui_button.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_window.h"
#include "app/widgets/theme/ui_image.h"
#include "app/widgets/ui_hover_gesture_recognizer.h"

namespace {

// The presented view: a press outside the list closes the list.
class ChooseBackdrop : public QWidget {
public:
    explicit ChooseBackdrop(std::function<void()> touched) : touched_(std::move(touched))
    {
        setObjectName("RuzAccountChooseAlert");
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        event->accept();
        if (touched_) touched_();
    }

private:
    std::function<void()> touched_;
};

QWidget* WindowFor(QWidget* anchor)
{
    // QWidget::window() returns the widget itself when it has no parent window, so the fallbacks
    // below serve only a null anchor.
    if (anchor && anchor->window()) return anchor->window();
    auto windows = UIApplication::sharedApplication()->windows();
    for (UIWindow* w : windows)
        if (w->isActiveWindow()) return w;
    return windows.empty() ? nullptr : windows.front();
}

}  // namespace

// ---- cell ----

RuzAccountChooseCell::RuzAccountChooseCell(QWidget* parent) : QWidget(parent)
{
    setObjectName("RuzAccountChooseCell");
    setAttribute(Qt::WA_Hover);
    titleLbl_ = new UILabel(this);
    titleLbl_->setObjectName("titleLbl");
    // Lets a click on the text reach the cell, whose mouseReleaseEvent selects the row.
    titleLbl_->setAttribute(Qt::WA_TransparentForMouseEvents);
    cancelButton_ = new UIButton(this);
    cancelButton_->setObjectName("cancelButton");
    cancelButton_->addTarget([this](UIButton*) { buttonclick(); });
    auto* hover = new UIHoverGestureRecognizer([this](UIHoverGestureRecognizer* r) { handleHover(r); });
    hover->addToView(this);
    // Comes after the label is made because it writes to titleLbl_; it sets the resting text
    // colour before any hover.
    updateHoverState(false);
}

void RuzAccountChooseCell::buttonclick()
{
    if (delegate) delegate->rightButtonClick(this);
}

void RuzAccountChooseCell::handleHover(UIHoverGestureRecognizer* recognizer)
{
    const auto s = recognizer->state();
    // Any state other than these two clears the highlight, so a hover that ends in whatever way
    // leaves the row at rest.
    updateHoverState(s == UIGestureRecognizer::kBegan || s == UIGestureRecognizer::kChanged);
}

void RuzAccountChooseCell::updateHoverState(bool hovering)
{
    hovering_ = hovering;
    titleLbl_->setTextColor(QColor::fromRgbF(1, 1, 1, hovering ? 0.8f : 0.6f));
    update();
}

void RuzAccountChooseCell::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(41, 41, 41));
    // White at 4% lifts the grey 41 to about 50 per channel (41 + 0.04 * 214).
    if (hovering_) p.fillRect(rect(), QColor::fromRgbF(1, 1, 1, 0.04f));
}

void RuzAccountChooseCell::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt sends the release to the widget that got the press, even when the pointer has left it, so
    // dragging off the row before letting go selects nothing.
    if (rect().contains(event->position().toPoint()) && selected) selected();
}

void RuzAccountChooseCell::resizeEvent(QResizeEvent*)
{
    // isHidden() reflects the explicit show() or hide() made in reloadRows and does not depend on
    // the window being visible yet. In a cell 200 wide the label gets 140 with the button and 168
    // without; the button sits at x 164, which leaves 16 to its right.
    const bool withButton = !cancelButton_->isHidden();
    titleLbl_->setGeometry(16, 0, width() - 16 - (withButton ? 44 : 16), height());
    cancelButton_->setGeometry(width() - 36, (height() - 20) / 2, 20, 20);
}

// ---- list ----

RuzAccountChooseAlert::RuzAccountChooseAlert(const QStringList& items, QWidget* position, unsigned chooseType,
                                             ItemBlock deleteHandle, ItemBlock chooseHandle,
                                             std::function<void()> dissmiss)
    : items_(items),
      anchor_(position),
      chooseType_(chooseType),
      deleteHandler_(std::move(deleteHandle)),
      chooseHandle_(std::move(chooseHandle)),
      dismiss_(std::move(dissmiss))
{
    // Measured once, in window coordinates, so the anchor must already be laid out in its window;
    // later moves of the anchor are not followed. With no anchor the rectangle stays empty.
    if (QWidget* w = WindowFor(position); w && position)
        alertRect_ = QRectF(QPointF(position->mapTo(w, QPoint(0, 0))), QSizeF(position->size()));
    modalPresentationStyle = kPresentationOverFullScreen;
}

RuzAccountChooseAlert::~RuzAccountChooseAlert()
{
    if (animation_) animation_->stop();
}

void RuzAccountChooseAlert::loadView()
{
    // The view keeps this function, so it holds a guarded pointer instead of relying on the
    // controller still being alive.
    QPointer<RuzAccountChooseAlert> self(this);
    setView(new ChooseBackdrop([self] {
        if (self) self->touchesBegan();
    }));
}

void RuzAccountChooseAlert::viewDidLoad() { configureSubviews(); }

QTableView* RuzAccountChooseAlert::tableview()
{
    if (!tableview_) {
        auto* t = new QTableView;
        t->setObjectName("RuzAccountChooseTable");
        // The model is a child of the table and dies with it, so model_ may be used only while
        // tableview_ is not null; cellAt checks in that order.
        model_ = new QStandardItemModel(t);
        t->setModel(model_);
        t->horizontalHeader()->hide();
        t->verticalHeader()->hide();
        t->horizontalHeader()->setStretchLastSection(true);
        t->verticalHeader()->setDefaultSectionSize(kRowHeight);
        t->setShowGrid(false);
        t->setFrameShape(QFrame::NoFrame);
        t->setSelectionMode(QAbstractItemView::NoSelection);
        t->setFocusPolicy(Qt::NoFocus);
        t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        t->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        t->setStyleSheet("QTableView { background: rgb(41, 41, 41); border: none; border-radius: 4px; }");
        tableview_ = t;
    }
    return tableview_;
}

void RuzAccountChooseAlert::configureSubviews()
{
    QTableView* t = tableview();
    t->setParent(view());
    // Under the anchor: its left edge and width, 4 below its bottom edge.
    const QRectF r = alertRect_;
    // The height starts at 0 because animateHeight grows from the current height. An anchor at y
    // 200 that is 36 high puts the list at y 240.
    t->setGeometry(QRect(int(r.left()), int(r.bottom() + kGap), int(r.width()), 0));
    reloadRows();
    // Changing the parent leaves a widget hidden in Qt, so the table has to be shown explicitly.
    t->show();
}

void RuzAccountChooseAlert::reloadRows()
{
    // Clearing resets the column count too, hence both counts are set again. It also discards the
    // old cells, so a pointer from cellAt must not be kept across a reload.
    model_->clear();
    model_->setColumnCount(1);
    model_->setRowCount(int(items_.size()));
    for (int i = 0; i < int(items_.size()); ++i) {
        auto* cell = new RuzAccountChooseCell;
        // Renumbered on each reload, so that row matches the position in items_: after B is
        // deleted from A, B, C, the cell for C carries 1.
        cell->row = i;
        cell->delegate = this;
        cell->titleLbl()->setText(items_[i]);
        QFont f = cell->titleLbl()->font();
        f.setPixelSize(13);
        cell->titleLbl()->setFont(f);
        if (chooseType_ == kChooseDeletable) {
            cell->cancelButton()->setImage(UIImage::imageNamed("close_gray", QSizeF(20, 20), 2));
            cell->cancelButton()->setUserInteractionEnabled(true);
            cell->cancelButton()->show();
        } else {
            cell->cancelButton()->hide();
        }
        QPointer<RuzAccountChooseAlert> self(this);
        // The cell owns this function, so capturing the cell itself does not outlive it.
        cell->selected = [self, cell] {
            if (self) self->didSelectRow(cell->row);
        };
        // The table takes ownership of the cell and gives it its geometry, which triggers the
        // layout in resizeEvent; the button's visibility must be settled before this.
        tableview_->setIndexWidget(model_->index(i, 0), cell);
        tableview_->setRowHeight(i, kRowHeight);
    }
}

// Three items give 144; six would need 288 and are capped at 240, with the rest reached by
// scrolling.
int RuzAccountChooseAlert::openHeight() const { return std::min(kMaxHeight, kRowHeight * int(items_.size())); }

void RuzAccountChooseAlert::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
    animateHeight(openHeight(), kOpenMs, true, nullptr);
}

void RuzAccountChooseAlert::animateHeight(int to, int ms, bool whiteWhileMoving, std::function<void()> done)
{
    // Stopping a run midway does not emit finished, so its done function is dropped and the new
    // run continues from the height reached so far.
    if (animation_) animation_->stop();
    auto* a = new QVariantAnimation(this);
    a->setStartValue(tableview_->height());
    a->setEndValue(to);
    a->setDuration(ms);
    QPointer<QTableView> t = tableview_;
    if (whiteWhileMoving) t->setStyleSheet("QTableView { background: white; border: none; border-radius: 4px; }");
    connect(a, &QVariantAnimation::valueChanged, t, [t](const QVariant& v) {
        if (t) t->resize(t->width(), v.toInt());
    });
    connect(a, &QVariantAnimation::finished, this, [t, whiteWhileMoving, done] {
        if (t && whiteWhileMoving) t->setStyleSheet("QTableView { background: transparent; border: none; }");
        if (done) done();
    });
    // The animation deletes itself when it stops, and the QPointer then turns null, which is what
    // the checks on animation_ rely on.
    animation_ = a;
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

RuzAccountChooseCell* RuzAccountChooseAlert::cellAt(int row) const
{
    if (!tableview_ || row < 0 || row >= model_->rowCount()) return nullptr;
    return qobject_cast<RuzAccountChooseCell*>(tableview_->indexWidget(model_->index(row, 0)));
}

void RuzAccountChooseAlert::alertWithViewController(UIViewController* controller)
{
    if (!controller) return;
    modalPresentationStyle = kPresentationOverFullScreen;
    // Gives the list an owner, so it goes with the presenting controller if it is never closed; an
    // existing parent is kept.
    if (!parent()) setParent(controller);
    controller->presentViewController(this, false);
}

void RuzAccountChooseAlert::didSelectRow(int row)
{
    if (closing_ || row < 0 || row >= int(items_.size())) return;
    // The text and the block are copied first because the dismissal runs the caller's dismiss
    // block. The caller therefore sees dismiss before choose, while the list is still shrinking.
    const QString text = items_[row];
    ItemBlock choose = chooseHandle_;
    dismissViewControllerAnimated(false);
    if (choose) choose(text, row);
}

void RuzAccountChooseAlert::rightButtonClick(RuzAccountChooseCell* cell)
{
    if (closing_ || !cell) return;
    const int row = cell->row;
    if (row < 0 || row >= int(items_.size())) return;
    // Called before the removal, so the text and index still match the list the caller knows.
    if (deleteHandler_) deleteHandler_(items_[row], row);
    items_.removeAt(row);
    if (items_.isEmpty()) {
        dismissViewControllerAnimated(false);
        return;
    }
    // The cell goes with the reload; let its click finish first.
    QPointer<RuzAccountChooseAlert> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) return;
            self->reloadRows();
            // With five or more rows left the height stays at 240; going from five to four sets it
            // to 192 at once, without animation.
            if (self->items_.size() <= 4) self->tableview_->resize(self->tableview_->width(), self->openHeight());
        },
        Qt::QueuedConnection);
}

void RuzAccountChooseAlert::touchesBegan() { dismissViewControllerAnimated(false); }

void RuzAccountChooseAlert::dismissViewControllerAnimated(bool animated, std::function<void()> completion)
{
    // Keeps the dismiss block to a single run. A second call returns here and its completion is
    // not run.
    if (closing_) return;
    closing_ = true;
    if (dismiss_) dismiss_();
    QPointer<RuzAccountChooseAlert> self(this);
    // The list shrinks whatever animated says; the flag is only passed on to the base dismissal,
    // which waits for the shrink to finish.
    animateHeight(0, kCloseMs, false, [self, animated, completion] {
        if (!self) return;
        self->dismissViewController(animated, completion);
        self->deleteLater();
    });
}

// ---- entry cell ----

RuzEntryTableViewCell::RuzEntryTableViewCell(QWidget* parent) : QWidget(parent)
{
    setObjectName("RuzEntryTableViewCell");
    // The geometry is fixed and does not follow the cell's width: label0 spans x 16 to 216 and
    // label1 220 to 380, where its right-aligned text ends.
    label0_ = new UILabel(QRectF(16, 0, 200, 44), this);
    label0_->setObjectName("label0");
    label0_->setTextColor(QColor::fromRgbF(1, 1, 1, 0.8f));
    label1_ = new UILabel(QRectF(220, 0, 160, 44), this);
    label1_->setObjectName("label1");
    label1_->setTextColor(QColor::fromRgbF(1, 1, 1, 0.4f));
    label1_->setTextAlignment(Qt::AlignRight);
}
