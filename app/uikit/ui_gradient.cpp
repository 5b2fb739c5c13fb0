/*
 * Keeps a widget's gradient in four dynamic properties, so a plain QWidget can carry one without a
 * subclass. The setters write a property and ask for a repaint; at paint time gradientFor reads
 * all four back and builds a QLinearGradient scaled to the given rectangle. The colours decide
 * whether there is a gradient at all: without them gradientFor returns false and paintGradient
 * draws nothing.
 */
#include "app/uikit/ui_gradient.h"

#include <QPainter>
#include <QVariant>

#include <algorithm>

namespace {

constexpr const char* kColors = "ruz_gradientColors";
constexpr const char* kLocations = "ruz_gradientLocations";
constexpr const char* kStartPoint = "ruz_gradientStart";
constexpr const char* kEndPoint = "ruz_gradientEnd";

}  // namespace

void setColors(QWidget* v, const std::vector<QColor>& c)
{
    QVariantList list;
    for (const QColor& color : c) list.push_back(color);
    v->setProperty(kColors, list);
    v->update();
}

void setLocations(QWidget* v, const std::vector<double>& l)
{
    QVariantList list;
    for (double d : l) list.push_back(d);
    v->setProperty(kLocations, list);
    v->update();
}

void setStartPoint(QWidget* v, QPointF p)
{
    v->setProperty(kStartPoint, p);
    v->update();
}

void setEndPoint(QWidget* v, QPointF p)
{
    v->setProperty(kEndPoint, p);
    v->update();
}

std::vector<QColor> colors(const QWidget* v)
{
    std::vector<QColor> out;
    // A property never set reads as an invalid variant, whose list is empty, so such a widget has
    // no colours.
    for (const QVariant& c : v->property(kColors).toList()) out.push_back(c.value<QColor>());
    return out;
}

std::vector<double> locations(const QWidget* v)
{
    std::vector<double> out;
    for (const QVariant& d : v->property(kLocations).toList()) out.push_back(d.toDouble());
    return out;
}

// An unset point reads as (0, 0), the top left corner.
QPointF startPoint(const QWidget* v) { return v->property(kStartPoint).toPointF(); }
QPointF endPoint(const QWidget* v) { return v->property(kEndPoint).toPointF(); }

void setGradientBackgroundWithColors(QWidget* v, const std::vector<QColor>& c, const std::vector<double>& l,
                                     QPointF start, QPointF end)
{
    // Each setter calls update, but Qt merges pending updates into one repaint.
    setColors(v, c);
    setLocations(v, l);
    setStartPoint(v, start);
    setEndPoint(v, end);
}

bool gradientFor(const QWidget* v, const QRectF& rect, QLinearGradient* out)
{
    std::vector<QColor> c = colors(v);
    if (c.empty())
        return false;
    std::vector<double> l = locations(v);
    QPointF s = startPoint(v), e = endPoint(v);
    auto at = [&rect](QPointF unit) {
        // For a rect at (10, 0) sized 200 by 100, the unit point (0.5, 1) becomes (110, 100).
        return QPointF(rect.x() + unit.x() * rect.width(), rect.y() + unit.y() * rect.height());
    };
    QLinearGradient g(at(s), at(e));
    // Missing locations are filled in per index: three colours with the single location 0.2 get
    // the stops 0.2, 0.5 and 1. A lone colour gets 0, which avoids dividing by zero.
    for (size_t i = 0; i < c.size(); ++i) {
        // Without locations the colours are spread evenly, as a gradient layer does.
        double stop = i < l.size() ? l[i] : (c.size() == 1 ? 0.0 : double(i) / double(c.size() - 1));
        // setColorAt ignores a position outside 0 to 1, so the clamp keeps the colour at the
        // nearer end.
        g.setColorAt(std::clamp(stop, 0.0, 1.0), c[i]);
    }
    *out = g;
    return true;
}

void paintGradient(QWidget* v, QPainter& painter)
{
    QLinearGradient g;
    if (gradientFor(v, QRectF(v->rect()), &g))
        painter.fillRect(v->rect(), g);
}
