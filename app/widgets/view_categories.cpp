/*
 * Gives plain QWidgets a set of view helpers as free functions: edge and centre geometry,
 * transforms, gestures, outlines, tags, badges and drawn lines. What a view must remember is kept
 * in dynamic properties on the widget, since free functions have no fields of their own. Drawn
 * decorations are child widgets that ignore the mouse, and the badge is a label in the view's
 * parent, found again by its tag. Positions are in the parent's coordinates and rounded to whole
 * pixels on the way in.
 */
#include "app/widgets/view_categories.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QPaintEvent>
#include <QScreen>
#include <QVariant>

#include <algorithm>
#include <cmath>

#include "app/uikit/ui_gesture_recognizer.h"
#include "app/uikit/ui_view.h"
#include "app/uikit/ui_view_controller.h"

namespace {

// Keys of the dynamic properties. Reader and writer must use the same key, and a property that was
// never set reads as 0, false or the identity transform.
constexpr const char* kTransform = "ruz_transform";
constexpr const char* kCornerRadius = "cornerRadius";
constexpr const char* kViewTagProperty = "ruz_tag";
constexpr const char* kOutline = "ruz_outlineLayer";

// One hook for the whole program, created on first use and shared by its setter and
// addGestureRecognizer.
std::function<void(QWidget*, UIGestureRecognizer*)>& recognizerHook()
{
    static std::function<void(QWidget*, UIGestureRecognizer*)> hook;
    return hook;
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int rounded(double v) { return static_cast<int>(std::lround(v)); }

void moveTo(QWidget* v, double x, double y) { v->move(rounded(x), rounded(y)); }

// A layer drawn over its view: transparent to the mouse, sized with the view.
class OverlayLayer : public QWidget {
public:
    explicit OverlayLayer(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }
};

// Strokes the border of its parent, following the parent's size through an event filter and its
// corner radius by reading the property at each paint.
class OutlineLayer final : public OverlayLayer {
public:
    OutlineLayer(QWidget* parent, QColor color, double width, std::vector<double> dashes)
        : OverlayLayer(parent), color_(color), width_(width), dashes_(std::move(dashes))
    {
        setProperty(kOutline, true);
        setGeometry(parent->rect());
        parent->installEventFilter(this);
        // A child added to a widget that is already visible stays hidden until shown.
        show();
        raise();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return false;
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A width of 1 is one device pixel.
        double scale = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
        double w = width_ / scale;
        QPen pen(color_, w);
        if (!dashes_.empty() && w > 0) {
            QList<qreal> pattern;
            // Qt measures dashes in pen widths, so lengths are divided by the width: at scale 2 a
            // line width of 1 is 0.5, and a dash of 4 becomes 8 widths, still 4 long. The minimum
            // keeps a zero entry from becoming a zero-length dash.
            for (double d : dashes_) pattern.push_back(std::max(d, 0.01) / w);
            // Dashes and gaps must come in pairs, so an odd list repeats its last entry: a lone 4
            // means 4 on, 4 off.
            if (pattern.size() % 2)
                pattern.push_back(pattern.back());
            pen.setDashPattern(pattern);
        }
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        double r = cornerRadius(parentWidget());
        // A stroke is centred on its path; moving the box in by half the width keeps the outer
        // half from being clipped.
        QRectF box = QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2);
        p.drawRoundedRect(box, r, r);
    }

private:
    QColor color_;
    double width_;
    std::vector<double> dashes_;
};

// Unlike the outline it does not follow its parent's size: it keeps the frame it is given, and
// outlineLayerCount does not count it.
class LineLayer final : public OverlayLayer {
public:
    LineLayer(QWidget* parent, bool horizontal, QColor color, double width)
        : OverlayLayer(parent), horizontal_(horizontal), color_(color), width_(width)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(color_, width_));
        // The stroke is centred on the path: keep its first half inside the frame.
        double h = width_ / 2;
        if (horizontal_)
            p.drawLine(QPointF(0, h), QPointF(width(), h));
        else
            p.drawLine(QPointF(h, 0), QPointF(h, height()));
    }

private:
    bool horizontal_;
    QColor color_;
    double width_;
};

}  // namespace

int top(const QWidget* v) { return v->geometry().y(); }
int left(const QWidget* v) { return v->geometry().x(); }
// The edge just past the view, top plus height: a view at 10 with height 20 ends at 30, where
// QRect::bottom() would say 29. right() works the same way.
int bottom(const QWidget* v) { return v->geometry().y() + v->geometry().height(); }
int right(const QWidget* v) { return v->geometry().x() + v->geometry().width(); }
int width(const QWidget* v) { return v->geometry().width(); }
int height(const QWidget* v) { return v->geometry().height(); }
double centerX(const QWidget* v) { return v->geometry().x() + v->geometry().width() / 2.0; }
double centerY(const QWidget* v) { return v->geometry().y() + v->geometry().height() / 2.0; }
QSize size(const QWidget* v) { return v->geometry().size(); }
QPoint origin(const QWidget* v) { return v->geometry().topLeft(); }
void setTop(QWidget* v, double y) { moveTo(v, left(v), y); }
void setLeft(QWidget* v, double x) { moveTo(v, x, top(v)); }
// The position setters move the view and keep its size, so the far edge is reached by subtracting
// the current height or width. Set the size first when both change.
void setBottom(QWidget* v, double b) { moveTo(v, left(v), b - height(v)); }
void setRight(QWidget* v, double r) { moveTo(v, r - width(v), top(v)); }
// Resizing keeps the top left corner in place, so the right edge moves.
void setWidth(QWidget* v, double w) { v->resize(rounded(w), height(v)); }
void setHeight(QWidget* v, double h) { v->resize(width(v), rounded(h)); }
// Whole pixels can shift the centre by a half: centre 50 with width 21 asks for 39.5, lands on 40,
// and centerX then reads 50.5.
void setCenterX(QWidget* v, double x) { moveTo(v, x - width(v) / 2.0, top(v)); }
void setCenterY(QWidget* v, double y) { moveTo(v, left(v), y - height(v) / 2.0); }
void setSize(QWidget* v, QSize s) { v->resize(s); }
void setOrigin(QWidget* v, QPoint p) { v->move(p); }

QTransform transform(const QWidget* v)
{
    QVariant t = v->property(kTransform);
    return t.isValid() ? t.value<QTransform>() : QTransform();
}

void setTransform(QWidget* v, const QTransform& t)
{
    // Read before the property is overwritten, because applyTransform needs both the old and the
    // new transform.
    QTransform previous = transform(v);
    v->setProperty(kTransform, QVariant::fromValue(t));
    uikit::applyTransform(v, previous, t);
}

double tx(const QWidget* v) { return transform(v).dx(); }
double ty(const QWidget* v) { return transform(v).dy(); }

void setTx(QWidget* v, double x)
{
    QTransform t = transform(v);
    // Replaces the horizontal translation alone; scale, rotation and the vertical part are carried
    // over.
    setTransform(v, QTransform(t.m11(), t.m12(), t.m21(), t.m22(), x, t.dy()));
}

void setTy(QWidget* v, double y)
{
    QTransform t = transform(v);
    setTransform(v, QTransform(t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), y));
}

UIViewController* viewController(const QWidget* v)
{
    // The search starts at the view itself and climbs, so the nearest controller wins. A null view
    // gives null.
    for (const QWidget* w = v; w; w = w->parentWidget()) {
        if (UIViewController* c = UIViewController::controllerForView(w))
            return c;
    }
    return nullptr;
}

void setGestureRecognizerAddedHook(std::function<void(QWidget*, UIGestureRecognizer*)> hook)
{
    // Replaces any earlier hook; an empty function switches it off.
    recognizerHook() = std::move(hook);
}

void addGestureRecognizer(QWidget* v, UIGestureRecognizer* recognizer)
{
    if (!v || !recognizer)
        return;
    recognizer->addToView(v);
    // The hook runs after the recogniser is attached, so it sees the finished state.
    if (recognizerHook())
        recognizerHook()(v, recognizer);
}

UIGestureRecognizer* addTarget(QWidget* v, std::function<void()> action)
{
    if (!v)
        return nullptr;
    // A view that lets the mouse through would never receive the tap.
    v->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    auto* tap = new UITapGestureRecognizer([action = std::move(action)](UIGestureRecognizer* r) {
        if (r->state() == UIGestureRecognizer::kEnded && action)
            action();
    });
    addGestureRecognizer(v, tap);
    return tap;
}

double cornerRadius(const QWidget* v) { return v->property(kCornerRadius).toDouble(); }
void setCornerRadius(QWidget* v, double r)
{
    v->setProperty(kCornerRadius, r);
    // Changing a dynamic property does not repaint by itself.
    v->update();
}

QWidget* LPCDashedLine(QWidget* v, const QColor& color, double lineWidth, const std::vector<double>& spaceAry)
{
    // Each call adds another layer owned by the view, without replacing an earlier one, so two
    // calls stack two outlines.
    return new OutlineLayer(v, color, lineWidth, spaceAry);
}

QWidget* LPCSolidLine(QWidget* v, const QColor& color, double lineWidth)
{
    return new OutlineLayer(v, color, lineWidth, {});
}

int outlineLayerCount(const QWidget* v)
{
    int n = 0;
    for (QWidget* c : v->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) n += c->property(kOutline).toBool();
    return n;
}

QPainterPath cornerRadiusPath(double lt, double rt, double lb, double rb, double w, double h)
{
    // Each corner's arc runs from the larger angle to the smaller one, in
    // device coordinates whose y grows downwards (Qt's angles grow counter-clockwise).
    QPainterPath path;
    // Runs down the left side, along the bottom, up the right and back along the top, one unit
    // inside the bounds. With a height of 50 and a lower left radius of 8, the left line ends at
    // (1, 41) and the arc in the 16 x 16 square at (1, 33) leads to (9, 49), where the bottom line
    // takes over. A radius of 0 leaves a square corner.
    path.moveTo(1, lt + 1);
    path.lineTo(1, h - lb - 1);
    path.arcTo(QRectF(1, h - 2 * lb - 1, 2 * lb, 2 * lb), 180, 90);
    path.lineTo(w - rb - 1, h - 1);
    path.arcTo(QRectF(w - 2 * rb - 1, h - 2 * rb - 1, 2 * rb, 2 * rb), 270, 90);
    path.lineTo(w - 1, rt + 1);
    path.arcTo(QRectF(w - 2 * rt - 1, 1, 2 * rt, 2 * rt), 0, 90);
    path.lineTo(lt + 1, 1);
    path.arcTo(QRectF(1, 1, 2 * lt, 2 * lt), 90, 90);
    path.closeSubpath();
    return path;
}

void cornerRadiusLeftTop(QPainter& painter, const QWidget* v, double lt, double rt, double lb, double rb,
                         const QColor& fill, const QColor& stroke)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(stroke, 1));
    painter.setBrush(fill);
    painter.drawPath(cornerRadiusPath(lt, rt, lb, rb, v->width(), v->height()));
    painter.restore();
}

void cornerRadius(QPainter& painter, const QWidget* v, double radius)
{
    cornerRadiusLeftTop(painter, v, radius, radius, radius, radius, Qt::white, Qt::transparent);
}

int viewTag(const QWidget* v) { return v ? v->property(kViewTagProperty).toInt() : 0; }
void setViewTag(QWidget* v, int tag) { v->setProperty(kViewTagProperty, tag); }

QWidget* viewWithTag(QWidget* root, int tag)
{
    if (!root)
        return nullptr;
    // The root is tested before its descendants at any depth. Untagged views read as 0, so
    // searching for 0 finds the first untagged one, often the root itself.
    if (viewTag(root) == tag)
        return root;
    for (QWidget* c : root->findChildren<QWidget*>()) {
        if (viewTag(c) == tag)
            return c;
    }
    return nullptr;
}

void setBrigeNum(QWidget* v, int64_t n)
{
    QWidget* super = v ? v->parentWidget() : nullptr;
    if (!super)
        return;
    // Counts above 99 are cut to 99, and brigeNum reads this text back, so it returns 99 after 150
    // was set.
    QString text = QString::number(std::min<int64_t>(n, 99));
    // A badge always sits at the marked view's top right corner, whatever the
    // number's length.
    QRect frame(right(v) - 6, top(v), 12, 12);
    auto* badge = qobject_cast<QLabel*>(viewWithTag(super, kBadgeTag));
    if (!badge) {
        // The badge belongs to the parent because half its width lies beyond the view's right
        // edge, where a child of the view would be clipped.
        badge = new QLabel(super);
        badge->setTextFormat(Qt::PlainText);
        QFont f = badge->font();
        f.setPixelSize(9);
        badge->setFont(f);
        badge->setAlignment(Qt::AlignCenter);
        badge->setStyleSheet("QLabel { color: white; background: red; border-radius: 6px; }");
        setViewTag(badge, kBadgeTag);
        badge->setObjectName("BadgeLabel");
        badge->show();
    }
    badge->setGeometry(frame);
    badge->setText(text);
    badge->setProperty("alpha", n != 0 ? 1.0 : 0.0);
    badge->setVisible(n != 0);
    badge->raise();
}

int64_t brigeNum(const QWidget* v)
{
    QWidget* super = v ? v->parentWidget() : nullptr;
    // Without a parent or a badge the lookup gives null, and the count is 0.
    auto* badge = qobject_cast<QLabel*>(viewWithTag(super, kBadgeTag));
    return badge ? badge->text().toLongLong() : 0;
}

void positionAdjust_moveToBoundary(QWidget* v)
{
    QWidget* super = v ? v->parentWidget() : nullptr;
    if (!super)
        return;
    double W = super->width(), H = super->height();
    double y = top(v);
    // Keeps 44 free above and below; in a parent too short for both, the upper margin wins. In a
    // 400 x 800 parent, a 60 x 60 view at (250, 790) is held at y 696, and its centre at 280 is
    // past the middle, so it goes to x 340.
    if (y < 44)
        y = 44;
    else if (y > H - height(v) - 44)
        y = std::max(44.0, H - height(v) - 44);
    double x = centerX(v) < W / 2 ? 0 : std::max(0.0, W - width(v));
    moveTo(v, x, y);
}

QWidget* yp_drawLineWithFrame(QWidget* v, const QRectF& frame, int lineType, const QColor& color, double lineWidth)
{
    QColor c = color.isValid() ? color : QColor(Qt::lightGray);
    double w = lineWidth > 0 ? lineWidth : 0.7;
    auto* line = new LineLayer(v, lineType == 1, c, w);
    // The frame grows outwards to whole pixels, and joining a 1 x 1 square keeps a frame without
    // thickness from vanishing.
    line->setGeometry(frame.toAlignedRect().united(QRect(frame.topLeft().toPoint(), QSize(1, 1))));
    line->show();
    return line;
}

void yp_drawRectWithRect(QWidget* v, const QRectF& r)
{
    yp_drawLineWithFrame(v, QRectF(r.x(), r.y(), r.width(), 1), 1);
    // The right and bottom lines start just outside the rectangle, where the left and top lines of
    // an adjoining cell fall too.
    yp_drawLineWithFrame(v, QRectF(r.x() + r.width(), r.y(), 1, r.height()), 2);
    yp_drawLineWithFrame(v, QRectF(r.x(), r.y() + r.height(), r.width(), 1), 1);
    yp_drawLineWithFrame(v, QRectF(r.x(), r.y(), 1, r.height()), 2);
}

std::vector<QLabel*> yp_drawListWithRect(QWidget* v, const QRectF& rect, int lines, int columns,
                                         const QStringList& dataSource)
{
    std::vector<QLabel*> made;
    if (lines <= 0 || columns <= 0 || rect == QRectF() || dataSource.isEmpty())
        return made;
    // `lines` counts the cells across and `columns` the cells down: 300 x 100 with 3 and 2 gives
    // cells of 100 x 50.
    double cw = rect.width() / lines, ch = rect.height() / columns;
    for (int i = 0; i < columns; ++i) {
        for (int j = 0; j < lines; ++j) {
            QRectF cell(rect.x() + j * cw, rect.y() + i * ch, cw, ch);
            yp_drawRectWithRect(v, cell);
            auto* label = new QLabel(v);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignCenter);
            label->setStyleSheet("QLabel { color: black; background: transparent; }");
            QFont f = label->font();
            f.setPixelSize(13);
            label->setFont(f);
            label->setGeometry(cell.toRect());
            // The data fills row by row: with 3 cells across, row 1 and position 2 take entry 5. A
            // label is made and returned even for a cell without data.
            qsizetype index = qsizetype(i) * lines + j;
            // Short data: the cells past its end stay empty.
            if (index < dataSource.size())
                label->setText(dataSource[index]);
            label->show();
            made.push_back(label);
        }
    }
    return made;
}

// White at an alpha of 26 out of 255, about a tenth opaque.
DefaultLine::DefaultLine(QWidget* parent) : QWidget(parent), color_(255, 255, 255, 26) {}

DefaultLine::DefaultLine(const QRect& frame, QWidget* parent) : QWidget(parent)
{
    setGeometry(frame);
}

void DefaultLine::paintEvent(QPaintEvent*)
{
    // An invalid colour paints nothing, so whatever lies behind stays visible.
    if (!color_.isValid())
        return;
    QPainter p(this);
    p.fillRect(rect(), color_);
}
