/*
 * Stores pairs of upload and download samples and draws them as two filled lines. A sample is
 * clamped to 32 bits, smoothed against the last stored one and put at the front of its series;
 * painting then works out the shapes anew from both series and the present size. The two lines
 * share one scale, so their heights can be compared.
 */
#include "app/console/ruz_netraffic_view.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

int32_t Clamp32(int64_t v)
{
    // A plain cast could wrap to a negative number; 3000000000 becomes 2147483647 instead.
    return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The line from just outside the bottom right corner through the points,
// newest to oldest, and the same shape closed down to the bottom line.
void Series(const std::deque<int32_t>& rows, double w, double h, int64_t scale, QPolygonF& line, QPolygonF& area)
{
    const QPointF start(w + w / RuzNetrafficView::kSteps, h);
    line << start;
    for (size_t i = 0; i < rows.size() && i < RuzNetrafficView::kMaxValues; ++i) {
        const double v = rows[i];
        // Screen y grows downwards, so a value is taken off the height: with height 100 and scale
        // 131072, a value of 65536 lies at y 50. Values below 1 rest on the bottom line.
        const double y = v < 1 ? h : std::trunc(h - v * h / double(scale));
        // Each older sample lies one step further left: at width 600 the points are at 600, 590,
        // 580 and so on. The 62nd falls at -10, so a full series runs past the left edge and
        // leaves no gap.
        const double x = i == 0 ? std::trunc(w) : w - double(i) * w / RuzNetrafficView::kSteps;
        line << QPointF(x, y);
    }
    area = line;
    // The line begins on the bottom line too, so closing the area runs along the bottom. The start
    // point makes sure line.back() exists.
    area << QPointF(line.back().x(), h);
}

void Paint(QPainter& painter, const QPolygonF& line, const QPolygonF& area, const QColor& color)
{
    QColor fill = color;
    fill.setAlphaF(0.1f);
    QPainterPath areaPath;
    areaPath.addPolygon(area);
    areaPath.closeSubpath();
    painter.fillPath(areaPath, fill);
    QPen pen(color, 1.2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(line);
}

}  // namespace

RuzNetrafficView::RuzNetrafficView(QWidget* parent) : UIView(parent)
{
    setObjectName("RuzNetrafficView");
    // The chart clears what it drew before: no stale lines under new ones.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

// Softens jumps, where p is the stored, already smoothed value. If either is 0 the result is 80
// percent of the larger: 100 after 0 gives 80, and 0 after 100 also gives 80, so a line sinks in
// steps. If they differ by more than half the larger, the result is that half: 100 after 30 gives
// 50. Otherwise n stays: 100 after 60 is 100.
int32_t RuzNetrafficView::smoothedValue(int32_t n, int32_t p)
{
    const int64_t m = std::max(n, p);
    const int64_t s = std::min(n, p);
    if (n == 0 || p == 0) return int32_t(std::trunc(double(m) * 0.8));
    if (double(m - s) > double(m) * 0.5) return int32_t(std::trunc(double(m) * 0.5));
    return n;
}

void RuzNetrafficView::insert(std::deque<int32_t>& rows, int32_t value)
{
    rows.push_front(smoothedValue(value, rows.empty() ? 0 : rows.front()));
    // The series is trimmed as it grows, not only when drawn: a chart that
    // is never shown would otherwise keep every sample.
    while (rows.size() > kMaxValues) rows.pop_back();
}

void RuzNetrafficView::addNewValue(const std::vector<int64_t>& values)
{
    if (values.empty()) return;
    // With a single element, front and back are the same, so both series get it.
    insert(upRows_, Clamp32(values.front()));
    insert(downRows_, Clamp32(values.back()));
    // With fewer than two values in either series there is no shape to draw, so no repaint is
    // asked for.
    if (upRows_.size() >= 2 && downRows_.size() >= 2) update();
}

void RuzNetrafficView::cleanValues()
{
    upRows_.clear();
    downRows_.clear();
    update();
}

RuzNetrafficView::Paths RuzNetrafficView::pathsForSize(const std::deque<int32_t>& up, const std::deque<int32_t>& down,
                                                       double w, double h)
{
    Paths out;
    if (up.size() < 2 || down.size() < 2) return out;
    // Starting from the minimum keeps light traffic low on the chart and the divisor above zero.
    int64_t scale = kMinScale;
    for (const auto* rows : {&up, &down})
        for (size_t i = 0; i < rows->size() && i < kMaxValues; ++i) scale = std::max<int64_t>(scale, (*rows)[i]);
    out.scale = scale;
    Series(up, w, h, scale, out.upLine, out.upArea);
    Series(down, w, h, scale, out.downLine, out.downArea);
    return out;
}

RuzNetrafficView::Paths RuzNetrafficView::paths() const
{
    return pathsForSize(upRows_, downRows_, width(), height());
}

void RuzNetrafficView::drawRect(QPainter& painter, const QRectF& rect)
{
    // The base class paints first, so the chart lies over it; the download line comes last and
    // covers the upload line where they cross.
    UIView::drawRect(painter, rect);
    const Paths p = paths();
    if (p.isEmpty()) return;
    painter.setRenderHint(QPainter::Antialiasing);
    Paint(painter, p.upLine, p.upArea, QColor(0, 180, 42));
    Paint(painter, p.downLine, p.downArea, QColor(55, 115, 245));
}
