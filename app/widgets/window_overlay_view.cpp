/*
 * Fades an overlay in and out over a window and paints the body and arrow of a bubble. presentOver
 * attaches the overlay to a window, follows that window's size through an event filter and starts
 * the fade in; fadeOutAndRemove runs the same steps backwards and then hides it. Both drive
 * fadeStep, which posts its own next step to the main queue, and generation_ ties each chain of
 * steps to the latest call, so an older chain stops by itself.
 */
#include "app/widgets/window_overlay_view.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include "app/foundation/runtime/dispatch.h"

namespace {
constexpr int kFadeSteps = 10;
}

BubbleBodyView::BubbleBodyView(QWidget* parent) : QWidget(parent) {}

void BubbleBodyView::setLook(const QColor& fill, double radius, bool shadow)
{
    fill_ = fill;
    radius_ = radius;
    if (shadow) {
        auto* effect = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect());
        if (!effect) {
            effect = new QGraphicsDropShadowEffect(this);
            setGraphicsEffect(effect);
        }
        effect->setColor(QColor(0, 0, 0, 26));
        effect->setOffset(0, 4);
        effect->setBlurRadius(10);
    } else {
        // The widget owns its effect, so passing null also deletes the shadow.
        setGraphicsEffect(nullptr);
    }
    update();
}

bool BubbleBodyView::hasShadow() const { return qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect()); }

void BubbleBodyView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill_);
    p.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

BubbleArrowView::BubbleArrowView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
}

void BubbleArrowView::setTriangle(const std::array<QPointF, 3>& points, const QColor& fill)
{
    points_ = points;
    fill_ = fill;
    update();
}

void BubbleArrowView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.moveTo(points_[0]);
    path.lineTo(points_[1]);
    path.lineTo(points_[2]);
    path.closeSubpath();
    p.fillPath(path, fill_);
}

WindowOverlayView::WindowOverlayView(QWidget* parent) : QWidget(parent)
{
    opacity_ = new QGraphicsOpacityEffect(this);
    opacity_->setOpacity(0);
    setGraphicsEffect(opacity_);
    // An explicit hide keeps the overlay from appearing along with its parent before presentOver.
    hide();
}

WindowOverlayView::~WindowOverlayView() = default;

// Still reads 1 when fully shown, since disabling the effect leaves its opacity value alone.
double WindowOverlayView::alpha() const { return opacity_->opacity(); }

QWidget* WindowOverlayView::windowOf(const QWidget* anchor)
{
    if (!anchor || !anchor->isVisible())
        return nullptr;
    return anchor->window();
}

// In window coordinates: an anchor at (10, 20) inside a panel at (100, 50) gives (110, 70).
QRectF WindowOverlayView::anchorRect(const QWidget* anchor)
{
    if (!anchor)
        return {};
    QWidget* window = anchor->window();
    return QRectF(QPointF(anchor->mapTo(window, QPoint(0, 0))), QSizeF(anchor->size()));
}

// Falls back from the anchor's window to the first visible top-level widget, then to the primary
// screen, so a size is available before the anchor is shown.
QSizeF WindowOverlayView::containerSizeFor(const QWidget* anchor)
{
    if (QWidget* w = windowOf(anchor))
        return w->size();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible())
            return w->size();
    }
    if (QScreen* s = QGuiApplication::primaryScreen())
        return s->size();
    return {};
}

void WindowOverlayView::setDimmed(bool dimmed)
{
    dimmed_ = dimmed;
    update();
}

void WindowOverlayView::paintEvent(QPaintEvent*)
{
    if (!dimmed_)
        return;
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 102));
}

bool WindowOverlayView::eventFilter(QObject* watched, QEvent* event)
{
    // The overlay keeps covering its window as it changes size.
    if (watched == window_ && event->type() == QEvent::Resize)
        setGeometry(window_->rect());
    // False lets the window handle the event as well.
    return false;
}

void WindowOverlayView::presentOver(QWidget* window)
{
    if (window_ && window_ != window)
        window_->removeEventFilter(this);
    window_ = window;
    if (parentWidget() != window)
        setParent(window);
    window->installEventFilter(this);
    setGeometry(window->rect());
    // Needed after setParent, which hides a widget.
    show();
    raise();
    phase_ = Phase::kShowing;
    opacity_->setOpacity(0);
    uint64_t generation = ++generation_;
    fadeStep(generation, 0, true, nullptr);
}

// When nothing is on screen it returns false and `after` does not run. The overlay is hidden, not
// deleted, and stays a child of its window.
bool WindowOverlayView::fadeOutAndRemove(std::function<void()> after)
{
    if (!isOnScreen())
        return false;
    phase_ = Phase::kDismissing;
    uint64_t generation = ++generation_;
    fadeStep(generation, 0, false, std::move(after));
    return true;
}

void WindowOverlayView::fadeStep(uint64_t generation, int step, bool in, std::function<void()> after)
{
    // A newer present or dismiss has taken over; the older fade ends here and its `after` is
    // dropped.
    if (generation != generation_)
        return;
    // Fading in gives 0, 0.1 and so on up to 1, and fading out the reverse: eleven calls with ten
    // waits between them.
    double t = double(step) / kFadeSteps;
    opacity_->setOpacity(in ? t : 1 - t);
    // Fully shown, the overlay draws without the effect: a child's own effect
    // (the bubble's shadow) is not drawn inside another effect.
    opacity_->setEnabled(!(in && step == kFadeSteps));
    if (step == kFadeSteps) {
        if (in) {
            phase_ = Phase::kShown;
            return;
        }
        phase_ = Phase::kHidden;
        hide();
        if (window_)
            window_->removeEventFilter(this);
        // Runs last, with the state already settled, so the callback may present the overlay again
        // or delete it.
        if (after)
            after();
        return;
    }
    // The overlay may be deleted between two steps.
    QPointer<WindowOverlayView> weak(this);
    MainQueue::After(kFadeMs / kFadeSteps, [weak, generation, step, in, after = std::move(after)] {
        if (weak)
            weak->fadeStep(generation, step + 1, in, after);
    });
}
