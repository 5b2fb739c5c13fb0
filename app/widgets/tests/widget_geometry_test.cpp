// The pure layout rules of the widgets: bubble placement and arrows, button
// image and title placement, count formats and rolling-number steps.
#include <gtest/gtest.h>

#include "app/widgets/bubble_geometry.h"
#include "app/widgets/button_categories.h"
#include "app/widgets/label_categories.h"

namespace {

const QRectF kAnchor(300, 200, 40, 20);  // centre (320, 210)
const QSizeF kBubble(100, 50);
const QSizeF kWindow(800, 548);

// For `top` the bubble's x is 320 - 100 / 2 = 270 and its y is 200 - 8 - 50 = 142; the 12 x 6
// arrow is centred on the anchor at 320 - 6 = 314 and starts at the bubble's lower edge, 142 + 50
// = 192. For `left` the arrow's frame is turned to 6 x 12 and starts at the bubble's right edge,
// 192 + 100 = 292.
TEST(BubbleGeometry, EveryDirectionPlacesTheBubbleAndItsArrow)
{
    struct Case {
        BubbleDirection d;
        QRectF bubble;
        QRectF arrow;
    };
    // Padding 8, no offset; arrows from the placed bubble.
    const Case cases[] = {
        {BubbleDirection::top, {270, 142, 100, 50}, {314, 192, 12, 6}},
        {BubbleDirection::bottom, {270, 228, 100, 50}, {314, 222, 12, 6}},
        {BubbleDirection::left, {192, 185, 100, 50}, {292, 204, 6, 12}},
        {BubbleDirection::right, {348, 185, 100, 50}, {342, 204, 6, 12}},
        {BubbleDirection::topLeftUp, {192, 142, 100, 50}, {314, 192, 12, 6}},
        {BubbleDirection::topLeftDown, {192, 208, 100, 50}, {292, 204, 6, 12}},
        {BubbleDirection::topRightUp, {348, 142, 100, 50}, {314, 192, 12, 6}},
        {BubbleDirection::topRightDown, {348, 208, 100, 50}, {342, 204, 6, 12}},
        {BubbleDirection::bottomLeftUp, {192, 162, 100, 50}, {292, 204, 6, 12}},
        {BubbleDirection::bottomLeftDown, {192, 228, 100, 50}, {314, 222, 12, 6}},
        {BubbleDirection::bottomRightUp, {348, 162, 100, 50}, {342, 204, 6, 12}},
        {BubbleDirection::bottomRightDown, {348, 228, 100, 50}, {314, 222, 12, 6}},
        // Right edges aligned; the arrow 8 inside the bubble's right end.
        {BubbleDirection::bottomRightAligned, {240, 228, 100, 50}, {314, 222, 12, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(bubbleDirectionName(c.d));
        QRectF b = positionBubble(c.d, kAnchor, kBubble, 8, {0, 0});
        EXPECT_EQ(b, c.bubble);
        EXPECT_EQ(arrowFor(c.d, kAnchor, b).frame, c.arrow);
    }
    // The fourteenth: automatic resolves to the side with the most room.
    EXPECT_EQ(chooseDirection(kAnchor, kBubble, kWindow), BubbleDirection::right);
    EXPECT_EQ(chooseDirection(QRectF(700, 20, 40, 20), kBubble, kWindow), BubbleDirection::left);
    // The wide bubble leaves only 50 on either side, against 548 - 40 - 50 = 458 below.
    EXPECT_EQ(chooseDirection(QRectF(350, 20, 100, 20), QSizeF(300, 50), kWindow), BubbleDirection::bottom);
    EXPECT_EQ(chooseDirection(QRectF(350, 500, 100, 20), QSizeF(300, 50), kWindow), BubbleDirection::top);
    // A bubble 500 high fits neither above nor below this anchor, which leaves the right with 800
    // - 50 - 100 = 650.
    EXPECT_EQ(chooseDirection(QRectF(10, 250, 40, 20), QSizeF(100, 500), kWindow), BubbleDirection::right);
}

TEST(BubbleGeometry, ArrowsPointTheirWay)
{
    auto tri = [](BubbleDirection d) {
        QRectF b = positionBubble(d, kAnchor, kBubble, 8, {0, 0});
        return arrowFor(d, kAnchor, b).points;
    };
    // The points are relative to the arrow's own frame and the first is the apex. So (6, 6) is the
    // middle of the lower edge in the 12 x 6 frame of `top`, but the middle of the right edge in
    // the 6 x 12 frame of `left`.
    EXPECT_EQ(tri(BubbleDirection::top)[0], QPointF(6, 6));     // apex down
    EXPECT_EQ(tri(BubbleDirection::bottom)[0], QPointF(6, 0));  // apex up
    EXPECT_EQ(tri(BubbleDirection::left)[0], QPointF(6, 6));    // apex right
    EXPECT_EQ(tri(BubbleDirection::right)[0], QPointF(0, 6));   // apex left
}

TEST(BubbleGeometry, AllNegativeRoomsTakeTheLeastNegative)
{
    // A bubble larger than the window on every side: the bottom is least bad.
    QRectF anchor(390, 100, 20, 20);
    // Leaving padding aside, the rooms are -510 on the left and right, 100 - 500 = -400 above and
    // 548 - 120 - 500 = -72 below.
    EXPECT_EQ(chooseDirection(anchor, QSizeF(900, 500), kWindow), BubbleDirection::bottom);
    QRectF clamped = clampBubble(positionBubble(BubbleDirection::bottom, anchor, {900, 500}, 8, {0, 0}), kWindow);
    // The bubble is first placed at y = 120 + 8 = 128 and then pulled up to 548 - 8 - 500 = 40.
    // Its width of 900 cannot fit, so x falls to the left margin.
    EXPECT_EQ(clamped.topLeft(), QPointF(8, 40));
}

TEST(BubbleGeometry, ClampsKeepTheirMarginsAndWinners)
{
    // Wider than the window less 16: the left margin wins.
    EXPECT_EQ(clampBubble(QRectF(-50, 20, 790, 40), kWindow).x(), 8);
    // Both far margins apply: 800 - 8 - 100 = 692 and 548 - 8 - 50 = 490.
    EXPECT_EQ(clampBubble(QRectF(750, 520, 100, 50), kWindow), QRectF(692, 490, 100, 50));
    // 600 is more than the 532 between the margins, so the top margin wins, as the left one does
    // for width.
    EXPECT_EQ(clampBubble(QRectF(10, -5, 100, 600), kWindow).y(), 8);
    // For the arrow the right and bottom margins win.
    EXPECT_EQ(clampArrow(QRectF(-3, -3, 12, 6), kWindow), QRectF(8, 8, 12, 6));
    EXPECT_EQ(clampArrow(QRectF(795, 545, 12, 6), kWindow), QRectF(780, 534, 12, 6));
    // The window is too small for both margins: 10 - 8 - 12 = -10 and 10 - 8 - 6 = -4 are kept
    // although they lie outside it. This is the opposite choice from clampBubble.
    EXPECT_EQ(clampArrow(QRectF(0, 0, 12, 6), QSizeF(10, 10)), QRectF(-10, -4, 12, 6));
    // bottomRightAligned's arrow never nearer than 8 to the bubble's ends.
    QRectF narrow(300, 228, 30, 40);
    // Centred on the anchor, the arrow would start at 285 - 6 = 279; it is held at the bubble's
    // left end plus 8, 300 + 8 = 308.
    EXPECT_EQ(arrowFor(BubbleDirection::bottomRightAligned, QRectF(280, 200, 10, 20), narrow).frame.x(), 308);
}

TEST(BubbleGeometry, RawValuesAndTexts)
{
    EXPECT_EQ(bubbleDirectionFromRaw(13), BubbleDirection::bottomRightAligned);
    EXPECT_FALSE(bubbleDirectionFromRaw(14).has_value());
    EXPECT_FALSE(bubbleDirectionFromRaw(-1).has_value());
    // The second argument is the highest raw value accepted, so 13 is refused under a limit of 12
    // although it names a direction.
    EXPECT_FALSE(bubbleDirectionFromRaw(13, 12).has_value());
    EXPECT_EQ(rectText(QRectF(8, 12.5, 180, 72)).toStdString(), "{{8, 12.5}, {180, 72}}");
}

TEST(ButtonStyles, PlacementsFollowTheFrames)
{
    // A 100 x 100 button, a 24-point image and a 40 x 17 title side by side, centred.
    QRectF image(18, 38, 24, 24), title(42, 41.5, 40, 17);
    QSizeF button(100, 100);
    // The last two flags say whether the button has an image and a title.
    auto insets = [&](int style, double p) { return buttonImageTitleInsets(style, p, image, title, button, true, true); };

    ImageTitleInsets s0 = insets(0, 6);
    // The gap of 6 is shared: the title moves 3 right and the image 3 left, which keeps the pair
    // centred.
    EXPECT_EQ(applyInsets(title, s0.title).x(), title.x() + 3);
    EXPECT_EQ(applyInsets(image, s0.image).x(), image.x() - 3);
    EXPECT_EQ(insets(0, 0).title, EdgeInsets{});

    ImageTitleInsets s3 = insets(3, 6);
    // Image above title: 24 + 6 + 17 = 47 high, so the stack starts at (100 - 47) / 2 = 26.5 and
    // the title at 26.5 + 24 + 6 = 56.5.
    EXPECT_DOUBLE_EQ(applyInsets(image, s3.image).y(), 26.5);
    EXPECT_DOUBLE_EQ(applyInsets(title, s3.title).y(), 56.5);
    EXPECT_DOUBLE_EQ(applyInsets(image, s3.image).center().x(), 50);
    EXPECT_DOUBLE_EQ(applyInsets(title, s3.title).center().x(), 50);

    ImageTitleInsets s4 = insets(4, 6);
    // The same stack turned over, so the title takes the 26.5 and the image follows it.
    EXPECT_DOUBLE_EQ(applyInsets(title, s4.title).y(), 26.5);
    EXPECT_DOUBLE_EQ(applyInsets(image, s4.image).y(), 26.5 + 17 + 6);

    // Style 2: the image right of the title, gap 6.
    ImageTitleInsets s2 = insets(2, 6);
    EXPECT_DOUBLE_EQ(applyInsets(image, s2.image).x() - applyInsets(title, s2.title).right(), 6);
    // Styles 9 and 10: each at its edge with margin P.
    EXPECT_DOUBLE_EQ(applyInsets(title, insets(9, 6).title).x(), 6);
    // The right margin of 6 in a button 100 wide puts the edge at 94.
    EXPECT_DOUBLE_EQ(applyInsets(image, insets(9, 6).image).right(), 94);
    EXPECT_DOUBLE_EQ(applyInsets(image, insets(10, 6).image).x(), 6);
    EXPECT_DOUBLE_EQ(applyInsets(title, insets(10, 6).title).right(), 94);

    for (int style : {1, 11, 42}) EXPECT_EQ(insets(style, 6).title, EdgeInsets{}) << style;
    for (int style = 0; style <= 10; ++style) {
        // A missing image or title gets zero insets in each of these styles, so there is nothing
        // to shift for a part that is not there.
        EXPECT_EQ(buttonImageTitleInsets(style, 6, image, title, button, false, true).image, EdgeInsets{});
        EXPECT_EQ(buttonImageTitleInsets(style, 6, image, title, button, true, false).title, EdgeInsets{});
    }
}

TEST(CountFormat, OnePlaceholderAndEverythingElseLiteral)
{
    // Only the first integer placeholder takes the count, with its zero padding and width; a
    // second one stays as text. `%s`, `%n` and `%x` are not interpreted, so a format from a string
    // table cannot ask for arguments that were not passed.
    const std::pair<const char*, const char*> cases[] = {
        {"%02ld s", "09 s"}, {"(%lds)", "(9s)"},   {"%d", "9"},          {"%02d%%", "09%"},
        {"%s %n %x", "%s %n %x"}, {"%ld %ld", "9 %ld"}, {"no count", "no count"}, {"%", "%"},
    };
    for (auto [format, shown] : cases) EXPECT_EQ(formatCount(format, 9).toStdString(), shown) << format;
}

TEST(RollingNumber, StepCountsAndValues)
{
    // The count is at least 1, even for zero or a negative number. 90 gives 90 / 10 = 9, while
    // 5000 and 1e9 come out as a twentieth: 250 and 50000000.
    EXPECT_EQ(getCountFromNum(0), 1);
    EXPECT_EQ(getCountFromNum(-3), 1);
    EXPECT_EQ(getCountFromNum(90), 9);
    EXPECT_EQ(getCountFromNum(5000), 250);
    EXPECT_EQ(getCountFromNum(1e9), 50000000);
    // From 10 to 100 in 9 steps of 10. Both ends are shown, so 9 steps give 10 texts.
    RollingNumberSteps s{10, 100, 9, 0};
    std::vector<std::string> shown;
    while (!s.empty()) shown.push_back(s.take().toStdString());
    EXPECT_EQ(shown, (std::vector<std::string>{"10", "20", "30", "40", "50", "60", "70", "80", "90", "100"}));
    // Equal ends with one step still give two texts, the start and the end, before the steps are
    // empty.
    RollingNumberSteps same{5, 5, 1, 0};
    EXPECT_EQ(same.take(), "5");
    EXPECT_EQ(same.take(), "5");
    EXPECT_TRUE(same.empty());
}

}  // namespace
