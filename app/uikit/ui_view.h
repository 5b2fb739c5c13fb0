// The thin UIView over QWidget: a frame in points (= pixels at scale 1), a
// layer look painted by the view itself (background, rounded corners,
// border), the view's alpha, user interaction (off: clicks pass through to
// what lies behind) and the subview calls the widgets use. Labels, image
// views and buttons share the layer look through UILayer.
#pragma once

#include <QPainterPath>
#include <QPointer>
#include <QRectF>
#include <QTransform>
#include <QWidget>

#include "app/uikit/ui_color.h"

class QPainter;

struct UIEdgeInsets {
    qreal top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const UIEdgeInsets&) const = default;
};

// What the platform's layer gives a view here: it belongs to one widget and
// asks it to repaint on every change.
class UILayer {
public:
    explicit UILayer(QWidget* owner) : owner_(owner) {}

    void setBackgroundColor(const DynamicColor& color);
    const DynamicColor& backgroundColor() const { return background_; }
    void setCornerRadius(qreal radius);
    qreal cornerRadius() const { return radius_; }
    void setBorderWidth(qreal width);
    qreal borderWidth() const { return border_width_; }
    void setBorderColor(const DynamicColor& color);
    const DynamicColor& borderColor() const { return border_color_; }
    // Clips what the owner paints itself (and its subviews' corners) to the
    // rounded bounds.
    void setMasksToBounds(bool masks);
    bool masksToBounds() const { return masks_; }

    // Paints background, the owner's gradient (if it has colours) and border
    // into the owner's rect, or into `rect` (a button's face inside its
    // enlarged click area).
    void paint(QPainter& painter) const;
    void paint(QPainter& painter, const QRectF& rect) const;
    // The rounded rectangle the owner clips its own painting to.
    QPainterPath clipPath() const;
    QPainterPath clipPath(const QRectF& rect) const;

private:
    void changed();
    QWidget* owner_;
    DynamicColor background_;
    DynamicColor border_color_{QColor(Qt::black)};
    qreal radius_ = 0;
    qreal border_width_ = 0;
    bool masks_ = false;
};

class UIView : public QWidget {
    Q_OBJECT
public:
    explicit UIView(QWidget* parent = nullptr);
    explicit UIView(const QRectF& frame, QWidget* parent = nullptr);
    ~UIView() override;

    UILayer* layer() { return &layer_; }
    const UILayer* layer() const { return &layer_; }
    void setBackgroundColor(const DynamicColor& color) { layer_.setBackgroundColor(color); }
    const DynamicColor& backgroundColor() const { return layer_.backgroundColor(); }

    QRectF frame() const { return QRectF(geometry()); }
    void setFrame(const QRectF& frame);
    QRectF bounds() const { return QRectF(QPointF(0, 0), QSizeF(size())); }

    // 1 paints as usual; below 1 the view and its subviews are translucent.
    void setAlpha(qreal alpha);
    qreal alpha() const { return alpha_; }
    void setUserInteractionEnabled(bool enabled);
    bool isUserInteractionEnabled() const;
    void setHidden(bool hidden) { setVisible(!hidden); }
    bool isHidden() const { return QWidget::isHidden(); }

    // Adds `view` as a subview (on top) and shows it unless it was hidden on purpose.
    void addSubview(QWidget* view);
    // Takes this view out of its superview; it is deleted once control returns
    // to the event loop (nothing else holds a view here).
    void removeFromSuperview();
    QWidget* superview() const { return parentWidget(); }
    void bringSubviewToFront(QWidget* view);
    void sendSubviewToBack(QWidget* view);

    // The size the view would like within `size` (its current size unless a
    // subclass knows better), and the resize to it.
    virtual QSizeF sizeThatFits(const QSizeF& size) const;
    void sizeToFit();
    void setNeedsDisplay() { update(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    // The content a subclass draws over the layer look, in the view's coordinates.
    virtual void drawRect(QPainter& painter, const QRectF& rect);

private:
    UILayer layer_;
    qreal alpha_ = 1;
};

// Shared helpers for the uikit classes that are not UIViews (buttons).
namespace uikit {
// Translucency of `widget` and its children (an opacity effect below 1).
void applyAlpha(QWidget* widget, qreal alpha);
// A view's affine transform going from `previous` to `next`: the change of
// the translation moves the widget (its frame follows, as the platform's
// frame does), and a rotation or scale is drawn about the view's centre
// over the view and its subviews, with its alpha. A widget with an effect
// of another kind keeps it and shows the translation only.
void applyTransform(QWidget* widget, const QTransform& previous, const QTransform& next);
// The linear part drawn now (the identity when none).
QTransform drawnTransform(const QWidget* widget);
// Moves `view` into `parent` on top and shows it unless hidden on purpose.
void addSubview(QWidget* parent, QWidget* view);
}  // namespace uikit
