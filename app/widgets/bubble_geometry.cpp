/*
 * Works out where a bubble and its arrow go around a source rectangle S inside a container of size
 * C, with y growing downwards. The functions hold no state: a direction is chosen, turned into a
 * rectangle, and that rectangle is moved inside the container's margins. The arrow is placed
 * against the bubble rectangle passed in, so a bubble moved afterwards leaves its arrow behind.
 */
#include "app/widgets/bubble_geometry.h"

#include <algorithm>

namespace {
constexpr double kMargin = 8;
constexpr double kArrowBase = 12;
constexpr double kArrowHeight = 6;

QRectF at(double x, double y, QSizeF s) { return QRectF(QPointF(x, y), s); }

// Twelve significant digits hide floating-point noise: 0.1 + 0.2 prints as 0.3.
QString num(double v) { return QString::number(v, 'g', 12); }
}  // namespace

std::optional<BubbleDirection> bubbleDirectionFromRaw(int raw, int last)
{
    // The caller sets the highest value it accepts: with last at 12, a raw 13 gives nullopt.
    if (raw < 0 || raw > last)
        return std::nullopt;
    return static_cast<BubbleDirection>(raw);
}

const char* bubbleDirectionName(BubbleDirection d)
{
    // Indexed by the direction's numeric value, so the order here must follow the enum.
    static constexpr const char* kNames[] = {
        "automatic",    "top",          "bottom",         "left",          "right",
        "topLeftUp",    "topLeftDown",  "topRightUp",     "topRightDown",  "bottomLeftUp",
        "bottomLeftDown", "bottomRightUp", "bottomRightDown", "bottomRightAligned"};
    int i = static_cast<int>(d);
    return i >= 0 && i <= 13 ? kNames[i] : "";
}

// Picks the side with the most room left after the bubble's size is taken off. For S at (100, 100)
// of 50 by 20, a bubble of 80 by 40 and a container of 400 by 300, top has 60, bottom 140, left 20
// and right 170, so right wins. Room may be negative everywhere, and the largest is still
// returned.
BubbleDirection chooseDirection(const QRectF& S, QSizeF size, QSizeF C)
{
    double W = size.width(), H = size.height();
    double top = S.top() - H, bottom = C.height() - S.bottom() - H;
    double left = S.left() - W, right = C.width() - S.right() - W;
    const std::pair<BubbleDirection, double> candidates[] = {
        {BubbleDirection::top, top},
        {BubbleDirection::bottom, bottom},
        {BubbleDirection::left, left},
        {BubbleDirection::right, right},
        {BubbleDirection::topLeftUp, std::min(left, top)},
        {BubbleDirection::topLeftDown, std::min(left, top)},
        {BubbleDirection::topRightUp, std::min(right, top)},
        {BubbleDirection::topRightDown, std::min(right, top)},
        {BubbleDirection::bottomLeftUp, std::min(left, bottom)},
        {BubbleDirection::bottomLeftDown, std::min(left, bottom)},
        {BubbleDirection::bottomRightUp, std::min(right, bottom)},
        {BubbleDirection::bottomRightDown, std::min(right, bottom)},
    };
    BubbleDirection best = candidates[0].first;
    double room = candidates[0].second;
    for (const auto& [d, r] : candidates) {
        // A strict comparison keeps the earlier entry in a tie, so a diagonal, whose room is the
        // smaller of two sides, doesn't displace a straight side with equal room.
        if (r > room) {
            best = d;
            room = r;
        }
    }
    return best;
}

QRectF positionBubble(BubbleDirection d, const QRectF& S, QSizeF s, double P, QPointF O)
{
    double w = s.width(), h = s.height();
    // P is the gap to the source and O shifts the result. With S as (100, 100, 50, 20), a bubble
    // of 80 by 40, P = 6 and no shift, right gives x = 156 and y = 90.
    double leftX = S.left() - w - P + O.x(), rightX = S.right() + P + O.x();
    double aboveY = S.top() - h - P + O.y(), belowY = S.bottom() + P + O.y();
    double midX = S.center().x() + O.x() - w / 2, midY = S.center().y() + O.y() - h / 2;
    switch (d) {
    case BubbleDirection::top: return at(midX, aboveY, s);
    case BubbleDirection::left: return at(leftX, midY, s);
    case BubbleDirection::right: return at(rightX, midY, s);
    case BubbleDirection::topLeftUp: return at(leftX, aboveY, s);
    // The Down form at the top hangs from P below the source's top edge, beside the source rather
    // than above it.
    case BubbleDirection::topLeftDown: return at(leftX, S.top() + P + O.y(), s);
    case BubbleDirection::topRightUp: return at(rightX, aboveY, s);
    case BubbleDirection::topRightDown: return at(rightX, S.top() + P + O.y(), s);
    // The Up form at the bottom ends P above the source's bottom edge.
    case BubbleDirection::bottomLeftUp: return at(leftX, S.bottom() - h - P + O.y(), s);
    case BubbleDirection::bottomLeftDown: return at(leftX, belowY, s);
    case BubbleDirection::bottomRightUp: return at(rightX, S.bottom() - h - P + O.y(), s);
    case BubbleDirection::bottomRightDown: return at(rightX, belowY, s);
    case BubbleDirection::bottomRightAligned: return at(S.right() - w + O.x(), belowY, s);
    case BubbleDirection::bottom:
    // Automatic isn't resolved here and is placed like bottom, so a caller wanting the roomiest
    // side runs chooseDirection first.
    case BubbleDirection::automatic:
    default: return at(midX, belowY, s);
    }
}

QRectF clampBubble(const QRectF& b, QSizeF C)
{
    QRectF r = b;
    // The right edge is handled before the left, so the left margin wins when both can't hold: 190
    // wide at x = 20 in a container of 200 moves to 2, then to 8.
    if (r.right() > C.width() - kMargin)
        r.moveLeft(C.width() - r.width() - kMargin);
    if (r.left() < kMargin)
        r.moveLeft(kMargin);
    if (r.bottom() > C.height() - kMargin)
        r.moveTop(C.height() - r.height() - kMargin);
    if (r.top() < kMargin)
        r.moveTop(kMargin);
    return r;
}

ArrowShape arrowFor(BubbleDirection d, const QRectF& S, const QRectF& B)
{
    const QSizeF down(kArrowBase, kArrowHeight), side(kArrowHeight, kArrowBase);
    // Each triangle lists its tip first, in the coordinates of the arrow's own box.
    const std::array<QPointF, 3> pointsDown{QPointF(6, 6), QPointF(0, 0), QPointF(12, 0)};
    const std::array<QPointF, 3> pointsUp{QPointF(6, 0), QPointF(0, 6), QPointF(12, 6)};
    const std::array<QPointF, 3> pointsRight{QPointF(6, 6), QPointF(0, 0), QPointF(0, 12)};
    const std::array<QPointF, 3> pointsLeft{QPointF(0, 6), QPointF(6, 0), QPointF(6, 12)};
    // Half the base of 12 is taken off so that the tip points at the source's centre.
    double ax = S.center().x() - 6, ay = S.center().y() - 6;
    switch (d) {
    case BubbleDirection::top:
    case BubbleDirection::topLeftUp:
    case BubbleDirection::topRightUp: return {at(ax, B.bottom(), down), pointsDown};
    case BubbleDirection::left:
    case BubbleDirection::topLeftDown:
    case BubbleDirection::bottomLeftUp: return {at(B.right(), ay, side), pointsRight};
    case BubbleDirection::right:
    case BubbleDirection::topRightDown:
    case BubbleDirection::bottomRightUp: return {at(B.left() - 6, ay, side), pointsLeft};
    case BubbleDirection::bottomRightAligned: {
        // Stays at least 8 points inside both ends of the bubble.
        double x = std::min(B.right() - 12 - 8, ax);
        if (x <= B.left() + 8)
            x = B.left() + 8;
        return {at(x, B.top() - 6, down), pointsUp};
    }
    // Covers the directions that put the bubble below the source, and automatic, which
    // positionBubble places there too.
    default: return {at(ax, B.top() - 6, down), pointsUp};
    }
}

QRectF clampArrow(const QRectF& a, QSizeF C)
{
    QRectF r = a;
    // The order is the reverse of clampBubble: in a container too small for both margins, the
    // right and bottom ones win.
    if (r.left() < kMargin)
        r.moveLeft(kMargin);
    if (r.right() > C.width() - kMargin)
        r.moveLeft(C.width() - r.width() - kMargin);
    if (r.top() < kMargin)
        r.moveTop(kMargin);
    if (r.bottom() > C.height() - kMargin)
        r.moveTop(C.height() - r.height() - kMargin);
    return r;
}

QString rectText(const QRectF& r)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(num(r.x()), num(r.y()), num(r.width()), num(r.height()));
}
