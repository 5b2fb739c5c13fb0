// A view's gradient: colours, their locations and the start and end points
// in unit coordinates of the view, kept as dynamic properties of the widget.
// The layer look of every thin view (UIView, UILabel, UIButton,
// UIImageView) paints it over the background colour, inside the rounded
// corners, so setting the values is all a screen does.
#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <vector>

class QPainter;

void setColors(QWidget* v, const std::vector<QColor>& colors);
void setLocations(QWidget* v, const std::vector<double>& locations);
void setStartPoint(QWidget* v, QPointF p);
void setEndPoint(QWidget* v, QPointF p);
std::vector<QColor> colors(const QWidget* v);
std::vector<double> locations(const QWidget* v);
QPointF startPoint(const QWidget* v);
QPointF endPoint(const QWidget* v);
void setGradientBackgroundWithColors(QWidget* v, const std::vector<QColor>& colors,
                                     const std::vector<double>& locations, QPointF start, QPointF end);
// The gradient over `rect` (points in unit coordinates of the rect), or
// none (false) when the view has no colours.
bool gradientFor(const QWidget* v, const QRectF& rect, QLinearGradient* out);
// Paints the gradient over the view's rectangle when it has colours (for
// widgets that are not thin views).
void paintGradient(QWidget* v, QPainter& painter);
