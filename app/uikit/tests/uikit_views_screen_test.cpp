// The thin views as the widgets use them: per-state button looks, label
// wrapping and truncation, colours that follow the appearance, the image
// view's content modes and animations on the virtual clock.
#include <QPropertyAnimation>
#include <QTest>

#include <gtest/gtest.h>

#include "app/foundation/runtime/runtime.h"
#include "app/testkit/animation_driver.h"
#include "app/testkit/screen.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_gradient.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"

namespace {

// Filled with one colour throughout, so a single sampled pixel is enough to tell which image was
// painted.
QImage Solid(QColor c, int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(c);
    return img;
}

// Renders the widget off screen, so it need not be shown first. The point is looked up in image
// pixels, which match widget coordinates at a device pixel ratio of 1.
QColor PixelAt(QWidget* w, QPoint p)
{
    return w->grab().toImage().pixelColor(p);
}

// Titles and colours are registered for some states and left out for others, and the button is
// then moved through those states to see which entry is picked.
TEST(UIButtonLook, StatesFallBackToNormal)
{
    UIButton b;
    b.setTitle("Go");
    b.setTitle("Going", UIControlStateHighlighted);
    b.setTitleColor(QColor(Qt::red), UIControlStateDisabled);
    EXPECT_EQ(b.currentTitle(), "Go");
    b.setDown(true);
    EXPECT_EQ(b.currentTitle(), "Going");
    b.setDown(false);
    b.setEnabled(false);
    EXPECT_EQ(b.currentTitle(), "Go") << "no disabled title: the normal one";
    EXPECT_EQ(b.currentTitleColor().resolve(&b), QColor(Qt::red));
    // Nothing is registered for disabled and selected together. The lookup then tries disabled
    // before highlighted and selected, and finds the red set above.
    b.setSelected(true);
    EXPECT_EQ(b.state(), unsigned(UIControlStateDisabled | UIControlStateSelected));
    EXPECT_EQ(b.currentTitleColor().resolve(&b), QColor(Qt::red)) << "a combined state takes its strongest one";
}

TEST(UIButtonLook, BackgroundImagePerStateIsPainted)
{
    UIButton b;
    b.resize(60, 30);
    // A single pixel is enough because the background image is stretched over the whole face, so
    // the centre sample shows its colour.
    b.setBackgroundImage(Solid(QColor(0, 0, 255), 1, 1));
    b.setBackgroundImage(Solid(QColor(0, 255, 0), 1, 1), UIControlStateHighlighted);
    EXPECT_EQ(PixelAt(&b, {30, 15}), QColor(0, 0, 255));
    b.setDown(true);
    EXPECT_EQ(PixelAt(&b, {30, 15}), QColor(0, 255, 0));
}

TEST(UIButtonLook, ClickRunsTouchUpInsideActionsInOrder)
{
    UIButton b;
    b.resize(60, 30);
    std::vector<int> order;
    b.addTarget([&](UIButton*) { order.push_back(1); });
    // Registered second but expected first: the press is signalled before the click, so the
    // touch-down action records 0 ahead of both click actions. Those two then run in the order
    // they were added, giving 0, 1, 2.
    b.addTarget([&](UIButton*) { order.push_back(0); }, UIControlEvents::kTouchDown);
    b.addTarget([&](UIButton*) { order.push_back(2); });
    QTest::mouseClick(&b, Qt::LeftButton);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    b.setUserInteractionEnabled(false);
    EXPECT_TRUE(b.testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(UIButtonLook, ImageAndTitleSitSideBySideInTheMiddle)
{
    UIButton b;
    b.resize(200, 40);
    b.setImage(Solid(Qt::white, 16, 16));
    b.setTitle("Check");
    QRectF i = b.imageRect(), t = b.titleRect();
    EXPECT_DOUBLE_EQ(i.right(), t.left());
    // The midpoint between the image's left edge and the title's right edge is the middle of the
    // pair, which has to fall at 200 / 2 = 100.
    EXPECT_NEAR((i.left() + t.right()) / 2, 100, 0.5);
    // Insets move the title by half the difference of the two sides: (4 - -4) / 2 = 4 points to
    // the right. Their sum is 0, so the title's width stays as it was.
    b.setTitleEdgeInsets({0, 4, 0, -4});
    EXPECT_DOUBLE_EQ(b.titleRect().left() - t.left(), 4);
}

// Margins grow where a button hears clicks, not the face it draws; a
// transparent or non-interactive button hears none.
TEST(UIButtonLook, MarginsGrowTheClickAreaNotTheFace)
{
    QWidget parent;
    parent.resize(200, 100);
    auto* b = new UIButton(QRectF(50, 30, 40, 20), &parent);
    b->setBackgroundColor(QColor(0, 0, 255));
    int clicks = 0;
    b->addTarget([&](UIButton*) { ++clicks; });
    setEnlargeEdgeWithTop(b, 10, 10, 10, 10);
    // The face at (50, 30), 40 x 20, gains 10 on each side: the widget starts at (40, 20) and
    // measures 60 x 40. Inside it the face begins at (10, 10), so the centre of the content is at
    // x = 10 + 40 / 2 = 30.
    EXPECT_EQ(b->geometry(), QRect(40, 20, 60, 40));
    EXPECT_EQ(faceRect(b), QRect(10, 10, 40, 20));
    EXPECT_NEAR(b->titleRect().center().x(), 30, 0.5) << "content centred on the face";
    QImage shot = parent.grab().toImage();
    // Samples are in the parent's coordinates: (45, 25) is (5, 5) in the button, inside the
    // margin, while (70, 40) is (30, 20), the centre of the face.
    EXPECT_NE(shot.pixelColor(45, 25), QColor(0, 0, 255)) << "the margin is not painted";
    EXPECT_EQ(shot.pixelColor(70, 40), QColor(0, 0, 255));
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(clicks, 1) << "a click in the margin belongs to the button";
    // Below the 0.01 limit that hitButton uses, so even a click at the centre of the face leaves
    // the count at 1.
    b->setAlpha(0.005);
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(30, 20));
    EXPECT_EQ(clicks, 1) << "a transparent button takes no click";
    b->setAlpha(1);
    b->setUserInteractionEnabled(false);
    EXPECT_FALSE(buttonTakesClick(b, QPointF(30, 20)));
}

// Every thin view paints its gradient values over its background, inside
// its rounded corners; a view without colours paints only its background.
TEST(UIViewLook, GradientValuesArePaintedByTheLayer)
{
    UIView v(QRectF(0, 0, 100, 40));
    v.setBackgroundColor(QColor(10, 10, 10));
    EXPECT_EQ(PixelAt(&v, {50, 20}), QColor(10, 10, 10));
    // The gradient runs from the left edge to the right edge in unit coordinates. Samples are
    // taken one pixel in from each end, where a little of the other colour is already mixed in,
    // hence limits of 240 and 15 and not exact colours.
    setGradientBackgroundWithColors(&v, {QColor(255, 0, 0), QColor(0, 0, 255)}, {0, 1}, {0, 0}, {1, 0});
    QColor left = PixelAt(&v, {1, 20}), right = PixelAt(&v, {98, 20});
    EXPECT_GT(left.red(), 240);
    EXPECT_LT(left.blue(), 15);
    EXPECT_GT(right.blue(), 240);
    EXPECT_LT(right.red(), 15);
    UILabel label(QRectF(0, 0, 100, 20));
    // A radius of 10 on a height of 20 makes the ends half circles, which leaves the pixel at (0,
    // 0) outside the shape.
    label.layer()->setCornerRadius(10);
    setColors(&label, {QColor(0, 255, 0)});
    EXPECT_EQ(PixelAt(&label, {50, 10}), QColor(0, 255, 0));
    EXPECT_NE(PixelAt(&label, {0, 0}), QColor(0, 255, 0)) << "outside the rounded corner";
}

TEST(UILabelText, PlainTextIsNeverReadAsMarkup)
{
    UILabel l;
    l.setText("<b>name</b>");
    EXPECT_EQ(l.text(), "<b>name</b>");
    QFontMetricsF fm(l.font());
    // The tags count as characters: a label that read them as markup would drop them and measure
    // narrower than the literal string.
    EXPECT_NEAR(l.singleLineWidth(), fm.horizontalAdvance("<b>name</b>"), 1);
}

TEST(UILabelText, WrapsToItsLinesAndTruncatesTheTail)
{
    UILabel l;
    l.resize(120, 200);
    l.setText("one two three four five six seven eight nine ten eleven twelve");
    EXPECT_EQ(l.lineCount(), 1) << "one line by default";
    // The same text at the same width is counted under a limit of 1, then 3, then 0. Zero lifts
    // the limit, so the count must exceed 3.
    l.setNumberOfLines(3);
    EXPECT_EQ(l.lineCount(), 3);
    l.setNumberOfLines(0);
    EXPECT_GT(l.lineCount(), 3);
    QSizeF one = l.sizeThatFits({120, 0});
    auto styled = l.attributedText();
    // This edits a copy of the label's text, so the new spacing takes effect when the text is set
    // again.
    styled.paragraphStyle().lineSpacing = 6;
    l.setAttributedText(styled);
    QSizeF spaced = l.sizeThatFits({120, 0});
    // Spacing falls between lines, so n lines gain 6 * (n - 1) points: five lines would grow by
    // 24. The tolerance leaves room for heights rounded to whole points.
    EXPECT_NEAR(spaced.height() - one.height(), 6 * (l.lineCount() - 1), 1.01);
}

TEST(UILabelText, RunsColourTheirCharactersOnly)
{
    UILabel l;
    l.resize(200, 30);
    QFont f = l.font();
    // Large letters have strokes thick enough to contain fully covered pixels. At small sizes
    // smoothing could blend the text with the black background and miss the colour limits below.
    f.setPixelSize(20);
    l.setFont(f);
    l.setTextColor(QColor(Qt::white));
    l.setBackgroundColor(QColor(Qt::black));
    NSAttributedString s("WWWW WWWW");
    // Covers the first four characters. The second word has no colour of its own and must keep the
    // label's white.
    s.setForegroundColor(QColor(255, 0, 0), 0, 4);
    l.setAttributedText(s);
    QImage shot = l.grab().toImage();
    bool red = false, white = false;
    for (int x = 0; x < shot.width(); ++x)
        for (int y = 0; y < shot.height(); ++y) {
            QColor c = shot.pixelColor(x, y);
            // Red needs a low green value, so white pixels and the grey edges of white letters do
            // not count as red.
            red |= c.red() > 200 && c.green() < 60;
            white |= c.red() > 200 && c.green() > 200 && c.blue() > 200;
        }
    EXPECT_TRUE(red);
    EXPECT_TRUE(white);
}

TEST(DynamicColorResolve, PairFollowsTheAppearance)
{
    DynamicColor pair = DynamicColor::lightDark(QColor(1, 2, 3), QColor());
    // The override is static and outlives this view, so it is cleared at the end of the test to
    // keep it from reaching later ones.
    DynamicColor::setAppearanceOverrideForTesting(DynamicColor::Appearance::kDark);
    UIView v;
    v.resize(10, 10);
    v.setBackgroundColor(pair);
    EXPECT_EQ(PixelAt(&v, {5, 5}), QColor(Qt::black)) << "no dark side: black";
    DynamicColor::setAppearanceOverrideForTesting(DynamicColor::Appearance::kLight);
    // No setter is called between the two grabs, so the colour has to be resolved while painting
    // and not when it was set.
    EXPECT_EQ(PixelAt(&v, {5, 5}), QColor(1, 2, 3)) << "the same view repaints in the new look";
    DynamicColor::setAppearanceOverrideForTesting(std::nullopt);
    EXPECT_FALSE(DynamicColor().isValid());
    EXPECT_EQ(DynamicColor().resolve(&v).alpha(), 0);
}

TEST(UIImageViewModes, CenterKeepsTheImageSizeAndFitScales)
{
    UIImageView v;
    v.resize(40, 40);
    v.setImage(Solid(Qt::red, 16, 16));
    v.setContentMode(UIViewContentMode::kCenter);
    // Centring leaves (40 - 16) / 2 = 12 points on each side.
    EXPECT_EQ(v.imageRect(), QRectF(12, 12, 16, 16));
    v.setImage(Solid(Qt::red, 60, 20));
    v.setContentMode(UIViewContentMode::kScaleAspectFit);
    // The scale is the smaller of 40 / 60 and 40 / 20, so 60 x 20 becomes 40 x 13.33, with (40 -
    // 13.33) / 2 = 13.33 points above it.
    EXPECT_EQ(v.imageRect(), QRectF(0, 40.0 / 3, 40, 40.0 / 3));
}

TEST(VirtualAnimation, PropertyAnimationsMoveOnlyWithTheVirtualClock)
{
    ScopedManualRuntime rt;
    VirtualAnimationDriver driver;
    UIView v;
    QPropertyAnimation a(&v, "pos");
    a.setDuration(200);
    a.setStartValue(QPoint(0, 0));
    a.setEndValue(QPoint(100, 0));
    a.start();
    // Gives an animation driven by real time a chance to move the view. It must still be at 0
    // because the virtual clock has not been advanced.
    QCoreApplication::processEvents();
    EXPECT_EQ(v.pos().x(), 0);
    driver.advance(*rt, 100);
    // Half of the 200 ms has passed, so the linear run is near 50. The tolerance allows for the
    // size of the driver's steps.
    EXPECT_NEAR(v.pos().x(), 50, 10);
    // Brings the total to 250 ms, beyond the duration: the value must stop at 100 without
    // overshooting.
    driver.advance(*rt, 150);
    EXPECT_EQ(v.pos().x(), 100);
    EXPECT_EQ(a.state(), QAbstractAnimation::Stopped);
}

TEST(UIViewScreen, LayerLookAndLabelsAsAUserSeesThem)
{
    UIView card(QRectF(0, 0, 320, 140));
    card.setBackgroundColor(QColor(31, 31, 31));
    card.layer()->setCornerRadius(8);
    auto* title = new UILabel(QRectF(16, 12, 288, 22));
    title->setTextColor(QColor::fromRgbF(1, 1, 1, 0.8f));
    title->setText(QString::fromUtf8("温馨提示 · Notice"));
    card.addSubview(title);
    auto* body = new UILabel(QRectF(16, 40, 288, 48));
    body->setTextColor(QColor::fromRgbF(1, 1, 1, 0.6f));
    body->setNumberOfLines(2);
    // Angle brackets check that the text is shown literally, and the length is more than two lines
    // hold, so the end has to be cut.
    body->setText(QString::fromUtf8("设备 <Work PC> 已连接到虚拟网络，这一行很长，会在第二行末尾被截断并显示省略号 and more"));
    card.addSubview(body);
    auto* button = new UIButton(QRectF(200, 96, 104, 32));
    button->setBackgroundColor(QColor(55, 115, 245));
    button->layer()->setCornerRadius(4);
    button->setTitle(QString::fromUtf8("确定 OK"));
    card.addSubview(button);
    auto* outlined = new UIButton(QRectF(88, 96, 104, 32));
    outlined->layer()->setBorderWidth(1);
    outlined->layer()->setBorderColor(QColor::fromRgbF(1, 1, 1, 0.1f));
    outlined->layer()->setCornerRadius(4);
    outlined->setTitle("Cancel");
    outlined->setTitleColor(QColor::fromRgbF(1, 1, 1, 0.8f));
    card.addSubview(outlined);
    auto* strip = new UIView(QRectF(16, 92, 64, 40));
    strip->layer()->setCornerRadius(4);
    setGradientBackgroundWithColors(strip, {QColor(55, 115, 245), QColor(140, 90, 245)}, {0, 1}, {0, 0}, {1, 1});
    card.addSubview(strip);
    EXPECT_EQ(body->lineCount(), 2);
    EXPECT_FALSE(SaveScreen(&card, "uikit-card").empty());
}

}  // namespace
