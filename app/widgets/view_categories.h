// Operations every view of the screens has: frame geometry by edge, centre
// and size, the owning controller, a tap action, gradient values, outline
// layers, a path with four corner radii, a red number badge, snapping to a
// side edge, a grid of labelled cells and the plain divider. Free functions
// over QWidget*; per-view values are dynamic properties. Main thread only.
#pragma once

#include <QColor>
#include <QLabel>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QStringList>
#include <QTransform>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/uikit/ui_gradient.h"
#include "app/uikit/ui_view.h"

class UIViewController;
class UIGestureRecognizer;

// Geometry, in the superview's coordinates; each setter keeps the rest of the frame.
int top(const QWidget* v);
int left(const QWidget* v);
int bottom(const QWidget* v);
int right(const QWidget* v);
int width(const QWidget* v);
int height(const QWidget* v);
double centerX(const QWidget* v);
double centerY(const QWidget* v);
QSize size(const QWidget* v);
QPoint origin(const QWidget* v);
void setTop(QWidget* v, double y);
void setLeft(QWidget* v, double x);
void setBottom(QWidget* v, double bottom);
void setRight(QWidget* v, double right);
void setWidth(QWidget* v, double w);
void setHeight(QWidget* v, double h);
void setCenterX(QWidget* v, double x);
void setCenterY(QWidget* v, double y);
void setSize(QWidget* v, QSize s);
void setOrigin(QWidget* v, QPoint p);

// The view's affine transform (identity when never set). Its translation
// moves the view on screen (the frame's origin follows, as on the platform);
// a rotation or scale is drawn about the view's centre. tx and ty are the
// translation; setting one keeps the other five values.
QTransform transform(const QWidget* v);
void setTransform(QWidget* v, const QTransform& t);
double tx(const QWidget* v);
double ty(const QWidget* v);
void setTx(QWidget* v, double tx);
void setTy(QWidget* v, double ty);

// The controller whose view holds `v` (itself or an ancestor), or null.
UIViewController* viewController(const QWidget* v);

// A tap on `v` runs `action`; the view takes mouse input from now on.
// Returns the recogniser (a child of the view).
UIGestureRecognizer* addTarget(QWidget* v, std::function<void()> action);
// Adds `recognizer` to `v`, as every category that adds a recogniser does:
// the pointer-cursor category's automatic mode hooks in here.
void addGestureRecognizer(QWidget* v, UIGestureRecognizer* recognizer);
// Called after each recogniser added through addGestureRecognizer.
void setGestureRecognizerAddedHook(std::function<void(QWidget*, UIGestureRecognizer*)> hook);

// A view of class `View` made with its plain constructor and given the
// gradient (colours in order, their locations, start and end points in unit
// coordinates); the thin views' layer look paints it.
template <typename View = UIView>
View* gradientViewWithColors(const std::vector<QColor>& colors, const std::vector<double>& locations,
                             QPointF startPoint, QPointF endPoint, QWidget* parent = nullptr)
{
    auto* v = new View(parent);
    setGradientBackgroundWithColors(v, colors, locations, startPoint, endPoint);
    return v;
}

// Corner radius read by the outline layers (dynamic property "cornerRadius").
double cornerRadius(const QWidget* v);
void setCornerRadius(QWidget* v, double radius);

// Outline layers: a rounded rectangle over the view's bounds with its corner
// radius, stroked at `lineWidth` device pixels; each call adds one more.
QWidget* LPCDashedLine(QWidget* v, const QColor& color, double lineWidth, const std::vector<double>& spaceAry);
QWidget* LPCSolidLine(QWidget* v, const QColor& color, double lineWidth);
int outlineLayerCount(const QWidget* v);

// The closed path with four corner radii over a w x h bounds.
QPainterPath cornerRadiusPath(double lt, double rt, double lb, double rb, double w, double h);
void cornerRadiusLeftTop(QPainter& painter, const QWidget* v, double lt, double rt, double lb, double rb,
                         const QColor& fill, const QColor& stroke);
void cornerRadius(QPainter& painter, const QWidget* v, double radius);

// The red number badge beside `v` (in v's superview, tag 48511).
constexpr int kBadgeTag = 48511;
void setBrigeNum(QWidget* v, int64_t n);
int64_t brigeNum(const QWidget* v);
// The widget tag of `v` (0 when none) and the first view with a tag in a tree.
int viewTag(const QWidget* v);
void setViewTag(QWidget* v, int tag);
QWidget* viewWithTag(QWidget* root, int tag);

// Snaps `v` to the nearer side edge of its superview, 44 clear of top and bottom.
void positionAdjust_moveToBoundary(QWidget* v);

// A grid of `lines` cells per row and `columns` rows over `rect`, each cell
// bordered and labelled with dataSource[i * lines + j]; cells without a
// string stay empty. Returns the labels made.
std::vector<QLabel*> yp_drawListWithRect(QWidget* v, const QRectF& rect, int lines, int columns,
                                         const QStringList& dataSource);
void yp_drawRectWithRect(QWidget* v, const QRectF& rect);
// A line over `frame`: horizontal for type 1, vertical otherwise; light grey
// and 0.7 wide unless given.
QWidget* yp_drawLineWithFrame(QWidget* v, const QRectF& frame, int lineType, const QColor& color = QColor(),
                              double lineWidth = 0);

// The plain divider: white at alpha 0.1 when made without a frame.
class DefaultLine : public QWidget {
    Q_OBJECT
public:
    explicit DefaultLine(QWidget* parent = nullptr);
    DefaultLine(const QRect& frame, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};
