/*
 * Paints a widget's layer look and manages its stacking, size, opacity and transform. Changing a
 * layer property schedules a repaint of the owner, whose paint event draws the layer first and the
 * subclass content over it. Opacity and the linear part of a transform compete for the single
 * graphics effect a QWidget can hold, so applyAlpha and applyTransform each look at the effect in
 * place and carry the other's value along. The translation never goes into an effect: it moves the
 * widget itself.
 */
#include "app/uikit/ui_view.h"

#include <QGraphicsEffect>
#include <QGraphicsOpacityEffect>
#include <QPixmap>
#include <QtMath>

#include <algorithm>
#include <QPainter>
#include <QPainterPath>

#include "app/uikit/ui_gradient.h"

void UILayer::setBackgroundColor(const DynamicColor& color)
{
    background_ = color;
    changed();
}

void UILayer::setCornerRadius(qreal radius)
{
    radius_ = radius;
    changed();
}

void UILayer::setBorderWidth(qreal width)
{
    border_width_ = width;
    changed();
}

void UILayer::setBorderColor(const DynamicColor& color)
{
    border_color_ = color;
    changed();
}

void UILayer::setMasksToBounds(bool masks)
{
    masks_ = masks;
    changed();
}

void UILayer::changed()
{
    // update() only schedules a paint, so several property changes in a row normally end in one
    // repaint.
    if (owner_)
        owner_->update();
}

QPainterPath UILayer::clipPath() const
{
    return clipPath(owner_ ? QRectF(owner_->rect()) : QRectF());
}

QPainterPath UILayer::clipPath(const QRectF& r) const
{
    QPainterPath path;
    if (radius_ > 0)
        path.addRoundedRect(r, radius_, radius_);
    else
        path.addRect(r);
    return path;
}

void UILayer::paint(QPainter& painter) const
{
    if (owner_)
        paint(painter, QRectF(owner_->rect()));
}

void UILayer::paint(QPainter& painter, const QRectF& r) const
{
    if (!owner_)
        return;
    // The saved state keeps the pen, brush and hints set here from reaching the drawRect that runs
    // next on the same painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, radius_ > 0);
    QColor fill = background_.resolve(owner_);
    if (fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        if (radius_ > 0)
            painter.drawRoundedRect(r, radius_, radius_);
        else
            painter.drawRect(r);
    }
    QLinearGradient gradient;
    if (gradientFor(owner_, r, &gradient)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        if (radius_ > 0)
            painter.drawRoundedRect(r, radius_, radius_);
        else
            painter.drawRect(r);
    }
    QColor border = border_color_.resolve(owner_);
    if (border_width_ > 0 && border.alpha() > 0) {
        // The platform strokes inside the bounds.
        qreal half = border_width_ / 2;
        QRectF inner = r.adjusted(half, half, -half, -half);
        painter.setPen(QPen(border, border_width_));
        painter.setBrush(Qt::NoBrush);
        painter.setRenderHint(QPainter::Antialiasing, true);
        // The path's corners shrink by the same half: radius 8 with width 2 gives 7. Radius 1 with
        // width 4 would give -1, so it is held at 0 and the corners are square.
        qreal rr = std::max<qreal>(0, radius_ - half);
        if (rr > 0)
            painter.drawRoundedRect(inner, rr, rr);
        else
            painter.drawRect(inner);
    }
    painter.restore();
}

UIView::UIView(QWidget* parent) : QWidget(parent), layer_(this) {}

UIView::UIView(const QRectF& frame, QWidget* parent) : UIView(parent)
{
    setFrame(frame);
}

UIView::~UIView() = default;

void UIView::setFrame(const QRectF& frame)
{
    // Rounds to whole pixels, so frame() can differ from what was set: an x of 10.6 reads back as
    // 11.
    setGeometry(frame.toRect());
}

void UIView::setAlpha(qreal alpha)
{
    alpha_ = std::clamp<qreal>(alpha, 0, 1);
    uikit::applyAlpha(this, alpha_);
}

void UIView::setUserInteractionEnabled(bool enabled)
{
    // Qt applies this attribute to the children as well, so switching a view off also stops mouse
    // events to its subviews.
    setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
}

bool UIView::isUserInteractionEnabled() const
{
    return !testAttribute(Qt::WA_TransparentForMouseEvents);
}

void UIView::addSubview(QWidget* view)
{
    uikit::addSubview(this, view);
}

void UIView::removeFromSuperview()
{
    // The deletion waits for the event loop so that a view can remove itself from its own event
    // handler. Adding it to another parent afterwards does not cancel the deletion.
    hide();
    setParent(nullptr);
    deleteLater();
}

void UIView::bringSubviewToFront(QWidget* view)
{
    // Only a direct child is restacked; a deeper descendant or null is ignored.
    if (view && view->parentWidget() == this)
        view->raise();
}

void UIView::sendSubviewToBack(QWidget* view)
{
    if (view && view->parentWidget() == this)
        view->lower();
}

QSizeF UIView::sizeThatFits(const QSizeF& size) const
{
    (void)size;
    return QSizeF(this->size());
}

void UIView::sizeToFit()
{
    QSizeF s = sizeThatFits(QSizeF(width(), height()));
    // Rounds up so that a fractional size does not cut the content: 20.2 becomes 21.
    resize(qCeil(s.width()), qCeil(s.height()));
}

void UIView::paintEvent(QPaintEvent* event)
{
    (void)event;
    QPainter painter(this);
    layer_.paint(painter);
    // The clip is set after the layer is painted, so it limits what drawRect draws and leaves the
    // border whole.
    if (layer_.masksToBounds())
        painter.setClipPath(layer_.clipPath());
    drawRect(painter, bounds());
}

void UIView::drawRect(QPainter& painter, const QRectF& rect)
{
    (void)painter;
    (void)rect;
}

namespace {

// Draws its widget (children included) with a linear transform about the
// widget's centre and an opacity: the one effect a widget may carry for both.
class ViewTransformEffect final : public QGraphicsEffect {
public:
    explicit ViewTransformEffect(QObject* parent) : QGraphicsEffect(parent) {}

    void setLinear(const QTransform& t)
    {
        linear_ = t;
        // The bounding rect depends on the transform, so Qt must be told to ask for it again;
        // otherwise the old area would be repainted and a larger drawing cut off.
        updateBoundingRect();
        update();
    }
    const QTransform& linear() const { return linear_; }
    void setOpacity(qreal o)
    {
        opacity_ = o;
        update();
    }
    qreal opacity() const { return opacity_; }

    // Scaling a 100 by 50 rect by 2 about its centre (50, 25) gives a rect at (-50, -25) of 200 by
    // 100.
    QRectF boundingRectFor(const QRectF& rect) const override { return about(rect).mapRect(rect); }

protected:
    void draw(QPainter* painter) override
    {
        QPoint offset;
        // NoPad keeps the pixmap to the untransformed source; the transform is applied below when
        // it is drawn.
        QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        if (pixmap.isNull())
            return;
        QRectF source = sourceBoundingRect(Qt::LogicalCoordinates);
        painter->save();
        // Multiplied so that an opacity already on the painter still counts: 0.5 under 0.5 draws
        // at 0.25.
        painter->setOpacity(painter->opacity() * opacity_);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->setRenderHint(QPainter::Antialiasing);
        // Combined with the painter's own transform, which places the widget; replacing it would
        // draw at the wrong position.
        painter->setTransform(about(source), true);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    QTransform about(const QRectF& rect) const
    {
        QPointF c = rect.center();
        // QTransform products apply from left to right: the centre goes to the origin, the linear
        // part acts, and the centre goes back.
        return QTransform::fromTranslate(-c.x(), -c.y()) * linear_ * QTransform::fromTranslate(c.x(), c.y());
    }
    QTransform linear_;
    qreal opacity_ = 1;
};

QTransform linearPart(const QTransform& t)
{
    // Drops the translation, which the widget's position already shows; keeping it would shift the
    // drawing twice.
    return QTransform(t.m11(), t.m12(), t.m13(), t.m21(), t.m22(), t.m23(), 0, 0, t.m33());
}

}  // namespace

namespace uikit {

void applyTransform(QWidget* widget, const QTransform& previous, const QTransform& next)
{
    if (!widget)
        return;
    // Each end is rounded on its own so that small steps add up. Going 0, 0.4, 0.8, 1.2 rounds to
    // 0, 0, 1, 1 and moves one pixel in all, while rounding each step of 0.4 would never move. The
    // caller must pass the transform applied last as `previous`.
    QPoint moved(qRound(next.dx()) - qRound(previous.dx()), qRound(next.dy()) - qRound(previous.dy()));
    if (!moved.isNull())
        widget->move(widget->pos() + moved);
    QTransform linear = linearPart(next);
    QGraphicsEffect* current = widget->graphicsEffect();
    // ViewTransformEffect has no Q_OBJECT macro, so qobject_cast cannot find it.
    auto* ours = dynamic_cast<ViewTransformEffect*>(current);
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(current);
    if (current && !ours && !fade)
        return;
    if (linear.isIdentity()) {
        if (ours) {
            // Read the opacity first: clearing the effect deletes it. applyAlpha then puts a plain
            // opacity effect back if the view is still translucent.
            qreal alpha = ours->opacity();
            widget->setGraphicsEffect(nullptr);
            applyAlpha(widget, alpha);
        }
        return;
    }
    if (!ours) {
        // Takes over the opacity of the fade, which is deleted when the new effect is set.
        qreal alpha = fade ? fade->opacity() : 1;
        ours = new ViewTransformEffect(widget);
        ours->setOpacity(alpha);
        widget->setGraphicsEffect(ours);
    }
    ours->setLinear(linear);
}

QTransform drawnTransform(const QWidget* widget)
{
    auto* ours = widget ? dynamic_cast<ViewTransformEffect*>(widget->graphicsEffect()) : nullptr;
    return ours ? ours->linear() : QTransform();
}

void applyAlpha(QWidget* widget, qreal alpha)
{
    if (!widget)
        return;
    // A transform effect stays even at alpha 1, because it still draws the rotation or scale.
    if (auto* ours = dynamic_cast<ViewTransformEffect*>(widget->graphicsEffect())) {
        ours->setOpacity(alpha);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    // At full opacity the effect is removed, so the widget paints directly again instead of
    // through an offscreen pixmap.
    if (alpha >= 1) {
        if (effect)
            widget->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(alpha);
}

void addSubview(QWidget* parent, QWidget* view)
{
    if (!parent || !view || view == parent)
        return;
    // Read before setParent, which hides the widget. isHidden alone is not enough: a new child
    // that was never shown also reports hidden, and only the attribute tells that someone asked
    // for it.
    bool hiddenOnPurpose = view->testAttribute(Qt::WA_WState_ExplicitShowHide) && view->isHidden();
    if (view->parentWidget() != parent)
        view->setParent(parent);
    view->raise();
    if (!hiddenOnPurpose)
        view->show();
}

}  // namespace uikit
