/*
 * Shows short notices over a parent widget and takes them away after a time. Both toasts follow
 * one pattern: a display call raises a generation number, and the delayed hide acts only if that
 * number is still the one it was scheduled with, so an old timer cannot close a newer notice.
 * CommonRemindView sizes itself to its content and hides at once, while RemindDialogView has a
 * fixed base frame and animates a scale around its centre. Without a parent, display calls do
 * nothing. Completions are moved out of their field before they run, so they may show the toast
 * again.
 */
#include "app/widgets/common_remind_view.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>

#include <algorithm>

#include "app/foundation/runtime/dispatch.h"
#include "app/uikit/ui_font.h"
#include "app/uikit/ui_image_view.h"
#include "app/widgets/theme/ui_color.h"

namespace {
// Whole milliseconds, the fraction cut off: 1.2345 seconds becomes 1234.
int64_t Ms(double seconds)
{
    return int64_t(seconds * 1000);
}
}  // namespace

CommonRemindView::CommonRemindView(QWidget* superView, qreal height) : UIView(QRectF(0, 0, 0, height), superView)
{
    applyLook();
    if (superView) {
        // The parent's size is the baseline for the first resize seen by eventFilter, which needs
        // the old size to work out the toast's relative place.
        super_size_ = superView->size();
        superView->installEventFilter(this);
    }
}

CommonRemindView::CommonRemindView(const QRectF& frame, QWidget* parent) : UIView(frame, parent)
{
    applyLook();
    if (parent) {
        super_size_ = parent->size();
        parent->installEventFilter(this);
    }
}

CommonRemindView::~CommonRemindView() = default;

void CommonRemindView::applyLook()
{
    // Kept because a long message makes the toast taller; the next display starts again from this
    // height.
    base_height_ = height();
    setObjectName("commonRemindView");
    setUserInteractionEnabled(false);
    layer()->setCornerRadius(4);
    QColor bg(51, 51, 51);
    bg.setAlphaF(0.8f);
    setBackgroundColor(bg);
    setHidden(true);
}

bool CommonRemindView::eventFilter(QObject* watched, QEvent* event)
{
    // Flexible margins on every side: the toast keeps its relative place
    // when the screen is resized.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        QSize now = parentWidget()->size();
        // The free space around the toast is scaled, not its size. At x = 150, 100 wide in a
        // parent of 400, the free 300 becomes 600 when the parent grows to 700, so x becomes 300.
        // A parent that was no larger than the toast leaves it in place, which also avoids
        // dividing by zero.
        if (super_size_.width() > width() && super_size_.height() > height()) {
            qreal fx = qreal(now.width() - width()) / (super_size_.width() - width());
            qreal fy = qreal(now.height() - height()) / (super_size_.height() - height());
            move(qRound(x() * fx), qRound(y() * fy));
        }
        // Recorded even when the toast did not move, so the next resize compares with the right
        // size.
        super_size_ = now;
    }
    return UIView::eventFilter(watched, event);
}

// Made on first use, so the other methods test label_ before clearing it instead of calling this.
UILabel* CommonRemindView::label()
{
    if (!label_) {
        label_ = new UILabel(this);
        label_->setObjectName("commonRemindLabel");
        label_->setTextAlignment(Qt::AlignHCenter);
        label_->setNumberOfLines(3);
        label_->setTextColor(QColor(Qt::white));
        label_->setFont(UIFont::systemFontOfSize(font_size_));
        // A child added to a parent that is already visible stays hidden until it is shown.
        label_->show();
    }
    return label_;
}

UIImageView* CommonRemindView::imageView()
{
    if (!image_view_) {
        image_view_ = new UIImageView(this);
        image_view_->setObjectName("commonRemindImage");
        image_view_->setContentMode(UIViewContentMode::kCenter);
        image_view_->show();
    }
    return image_view_;
}

void CommonRemindView::setFontSize(double points)
{
    // Sizes below 12 are raised to 12.
    font_size_ = std::max(12.0, points);
    label()->setFont(UIFont::systemFontOfSize(font_size_));
}

NSAttributedString CommonRemindView::styled(const QString& text) const
{
    // A font set directly on the label wins over the stored size.
    QFont f = label_ ? label_->font() : UIFont::systemFontOfSize(font_size_);
    return NSAttributedString(text, f, QColor(Qt::white));
}

void CommonRemindView::displayWithContentString(const QString& text)
{
    // Returns before anything is cancelled, so a notice already on screen keeps its text and its
    // timer.
    if (text.isEmpty())
        return;
    displayAttributedString(styled(text), QImage(), kDefaultSeconds, nullptr);
}

void CommonRemindView::displayWithContentString(const QString& text, double seconds,
                                                std::function<void()> didComplete)
{
    if (text.isEmpty())
        return;
    displayAttributedString(styled(text), QImage(), seconds, std::move(didComplete));
}

void CommonRemindView::displayContentString(const QString& text, const QImage& image, double seconds)
{
    // No test for an empty text here: an image alone is still shown.
    displayAttributedString(styled(text), image, seconds, nullptr);
}

void CommonRemindView::displayAttributedString(const NSAttributedString& text, const QImage& image, double seconds,
                                               std::function<void()> completion)
{
    if (!parentWidget() || (image.isNull() && text.isEmpty()))
        return;
    cancelPendingHide();
    setHidden(false);
    raise();
    // Starts from the original height, not the current one, so a toast that grew for its last
    // message shrinks back.
    qreal H = base_height_ > 0 ? base_height_ : height();
    qreal P = H / 2;
    qreal x = P;
    if (!image.isNull()) {
        imageView()->setImage(image);
        imageView()->setFrame(QRectF(0, 0, H, H));
        imageView()->show();
        // An icon fills a square at the left and the text begins right after it; without one the
        // text begins at half the height. For a height of 40 that is 40 against 20.
        x = H;
    } else if (image_view_) {
        image_view_->setImage(QImage());
        image_view_->hide();
    }
    qreal W = x;
    if (!text.isEmpty()) {
        UILabel* l = label();
        l->setAttributedText(text);
        qreal w = l->singleLineWidth();
        W = x + w + P;
        // The minimum widens the text area first and the maximum then cuts it, so the maximum wins
        // if they conflict. Without an icon, at height 40 and maximum 300, a text 500 wide gets
        // 300 - 20 - 20 = 260 and wraps.
        if (min_width_ > W)
            w = min_width_ - x - P;
        W = x + w + P;
        if (W > max_width_) {
            w = max_width_ - x - P;
            W = x + w + P;
        }
        // Wrapped lines that need more than the toast's height make it taller
        // (about its middle) rather than run out of it.
        qreal needed = l->sizeThatFits(QSizeF(w, 0)).height() + 12;
        if (needed > H)
            H = needed;
        l->setFrame(QRectF(x, 0, w, H));
        l->show();
    } else if (label_) {
        label_->setText(QString());
    }
    QRectF f = frame();
    // Type 1 keeps the left edge and grows to the right; other types keep the horizontal centre.
    // The vertical centre stays in both cases.
    if (type_ == 1)
        setFrame(QRectF(f.left(), f.center().y() - H / 2, W, H));
    else
        setFrame(QRectF(f.center().x() - W / 2, f.center().y() - H / 2, W, H));
    if (seconds > 0) {
        // Replaces a completion still waiting from an earlier display; that one is dropped without
        // running.
        this->completion = std::move(completion);
        pending_ = true;
        // The timer holds a copy of the number and a guarded pointer, so it does nothing after a
        // newer display, a hide or the toast's deletion.
        uint64_t generation = hide_generation_;
        QPointer<CommonRemindView> self(this);
        MainQueue::After(Ms(seconds), [self, generation] {
            if (self && self->hide_generation_ == generation)
                self->hideRemindViewAndCompletion();
        });
    } else {
        // Without a timer the completion passed in is not kept.
        this->completion = nullptr;
    }
}

void CommonRemindView::cancelPendingHide()
{
    // Queued timers are not removed; they still fire, find a different number and return.
    ++hide_generation_;
    pending_ = false;
}

void CommonRemindView::clearAndHide()
{
    cancelPendingHide();
    if (label_)
        label_->setText(QString());
    if (image_view_)
        image_view_->setImage(QImage());
    setHidden(true);
}

void CommonRemindView::hideRemindView()
{
    clearAndHide();
    completion = nullptr;
}

void CommonRemindView::hideRemindViewAndCompletion()
{
    clearAndHide();
    // Taken out first so the callback may display again with a new completion. Nothing touches the
    // toast after the call, so the callback may also delete it.
    auto done = std::move(completion);
    completion = nullptr;
    if (done)
        done();
}

RemindDialogView::RemindDialogView(QWidget* superView)
    : UILabel(QRectF(-kWidth / 2.0, -kHeight / 2.0, kWidth, kHeight), superView)
{
    setObjectName("remindDialogView");
    // The unscaled frame from which setScale derives the geometry.
    base_ = frame();
    setBackgroundColor(UIColor::black(0.7));
    layer()->setCornerRadius(10);
    layer()->setMasksToBounds(true);
    // Black at 0.7 all but vanishes on the dark screens (#050505 on #121212):
    // a faint edge keeps the toast's shape in sight.
    layer()->setBorderWidth(1);
    layer()->setBorderColor(UIColor::white(0.24));
    setUserInteractionEnabled(false);
    setTextColor(QColor(Qt::white));
    setFont(UIFont::systemFontOfSize(14));
    setTextAlignment(Qt::AlignHCenter);
    setNumberOfLines(2);
    if (superView)
        show();
}

RemindDialogView::~RemindDialogView() = default;

void RemindDialogView::setScale(qreal scale)
{
    // Computed from the base frame rather than the current one, so repeated scaling adds up no
    // rounding errors: 1.3 gives 338 by 78, and 1 returns to exactly 260 by 60.
    scale_ = scale;
    QPointF c = base_.center();
    QSizeF s = base_.size() * scale;
    setGeometry(QRectF(c.x() - s.width() / 2, c.y() - s.height() / 2, s.width(), s.height()).toRect());
    update();
}

void RemindDialogView::placeCentre(QPointF centre)
{
    base_.moveCenter(centre);
    setScale(scale_);
}

void RemindDialogView::drawRect(QPainter& painter, const QRectF& rect)
{
    // The text sits 5 points in from either side, scaled with the toast.
    painter.save();
    painter.scale(scale_, scale_);
    // In unscaled units, since the painter already scales: 250 wide, drawn 325 wide at 1.3.
    QRectF inner(5, 0, base_.width() - 10, base_.height());
    (void)rect;
    UILabel::drawRect(painter, inner);
    painter.restore();
}

void RemindDialogView::cancelPendingHides()
{
    // Both kinds: an older timed hide would otherwise close the newer toast.
    ++hide_generation_;
}

void RemindDialogView::scheduleHide(double seconds, bool complete)
{
    // Does not raise the number itself; beginShowing must have done so for the new toast.
    uint64_t generation = hide_generation_;
    QPointer<RemindDialogView> self(this);
    MainQueue::After(Ms(seconds), [self, generation, complete] {
        if (!self || self->hide_generation_ != generation)
            return;
        if (complete)
            self->hideRemindDialogAndComplete();
        else
            self->hideRemindDialog();
    });
}

bool RemindDialogView::beginShowing(const QString& text)
{
    if (text.isEmpty() || !parentWidget())
        return false;
    cancelPendingHides();
    // Stopping a shrink midway keeps its finished handler from running, which would otherwise
    // empty and hide the new toast.
    if (animation_)
        animation_->stop();
    setHidden(false);
    setText(text);
    return true;
}

void RemindDialogView::displayWithContentString(const QString& text)
{
    if (!beginShowing(text))
        return;
    // The display's centre, kept inside the super view so the toast is never off its window.
    QScreen* screen = QGuiApplication::primaryScreen();
    QPointF centre = screen ? parentWidget()->mapFromGlobal(screen->geometry().center()) : QPointF();
    QRectF bounds(parentWidget()->rect());
    // The inner maximum keeps the upper bound from falling below the lower one, as std::clamp
    // requires. In a parent 200 wide both are 130, and the toast starts at the left edge.
    centre.setX(std::clamp(centre.x(), bounds.left() + base_.width() / 2,
                           std::max(bounds.left() + base_.width() / 2, bounds.right() - base_.width() / 2)));
    centre.setY(std::clamp(centre.y(), bounds.top() + base_.height() / 2,
                           std::max(bounds.top() + base_.height() / 2, bounds.bottom() - base_.height() / 2)));
    placeCentre(centre);
    raise();
    setScale(1.3);
    auto* a = new QPropertyAnimation(this, "scale", this);
    a->setDuration(100);
    a->setStartValue(1.3);
    a->setEndValue(1.0);
    // The two seconds count from the end of the pop-in, and only if no other toast began
    // meanwhile.
    uint64_t generation = hide_generation_;
    connect(a, &QPropertyAnimation::finished, this, [this, generation] {
        if (hide_generation_ == generation)
            scheduleHide(kDefaultSeconds, false);
    });
    animation_ = a;
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void RemindDialogView::displayWithContentString(const QString& text, double seconds,
                                                std::function<void()> didComplete)
{
    if (!beginShowing(text))
        return;
    placeCentre(QRectF(parentWidget()->rect()).center());
    // An interrupted animation may have left another scale behind.
    setScale(1);
    raise();
    completeBlock = std::move(didComplete);
    scheduleHide(seconds > 0 ? seconds : kDefaultSeconds, true);
}

void RemindDialogView::hideRemindDialog()
{
    if (animation_)
        animation_->stop();
    auto* a = new QPropertyAnimation(this, "scale", this);
    a->setDuration(150);
    // Starts from the present scale, so hiding during the pop-in does not jump.
    a->setStartValue(scale_);
    a->setEndValue(0.8);
    connect(a, &QPropertyAnimation::finished, this, [this] {
        setText(QString());
        setHidden(true);
        // Back to full size while hidden, ready for the next display.
        setScale(1);
        lower();
    });
    animation_ = a;
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void RemindDialogView::hideRemindDialogAndComplete()
{
    hideRemindDialog();
    // The completion runs as the shrink begins, not after it. If it displays a new toast,
    // beginShowing stops that shrink.
    auto done = std::move(completeBlock);
    completeBlock = nullptr;
    if (done)
        done();
}
