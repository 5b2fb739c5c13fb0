// Where a bubble goes beside an anchor, shared by the popover and the
// positioned bubble: the placement directions, the automatic choice (in one
// fixed order), the placement, the clamping 8 points inside the window and
// the arrow's triangle. Pure functions of rectangles in window coordinates.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <optional>

// Values 1 to 12 are shared by name and value by both views; 13 is the
// positioned bubble's own.
enum class BubbleDirection : int {
    automatic = 0,
    top = 1,
    bottom = 2,
    left = 3,
    right = 4,
    topLeftUp = 5,
    topLeftDown = 6,
    topRightUp = 7,
    topRightDown = 8,
    bottomLeftUp = 9,
    bottomLeftDown = 10,
    bottomRightUp = 11,
    bottomRightDown = 12,
    bottomRightAligned = 13,
};
using PopoverDirection = BubbleDirection;

// The direction of a raw value (0 to `last`), none for any other.
std::optional<BubbleDirection> bubbleDirectionFromRaw(int raw, int last = 13);
const char* bubbleDirectionName(BubbleDirection d);

// The candidate with the greatest room (strictly greater replaces, in the
// order top, bottom, left, right, then the corners), bottom when none.
BubbleDirection chooseDirection(const QRectF& anchor, QSizeF bubble, QSizeF container);
// The bubble's frame for a resolved direction with padding and offset.
QRectF positionBubble(BubbleDirection d, const QRectF& anchor, QSizeF bubble, double padding, QPointF offset);
// Right, then left, bottom, then top 8 points inside the container: when it
// does not fit, the left and top margins win.
QRectF clampBubble(const QRectF& bubble, QSizeF container);

struct ArrowShape {
    QRectF frame;
    std::array<QPointF, 3> points;  // in the frame's own coordinates, apex first
};
// The arrow of `d` pointing at the anchor's centre from the bubble `b`.
ArrowShape arrowFor(BubbleDirection d, const QRectF& anchor, const QRectF& b);
// Left, then right, top, then bottom 8 points inside the container: the
// right and bottom margins win.
QRectF clampArrow(const QRectF& arrow, QSizeF container);

// "{{x, y}, {w, h}}", the platform's text form of a rectangle.
QString rectText(const QRectF& r);
