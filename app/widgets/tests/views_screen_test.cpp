// View categories, pointer cursors, labels and buttons as a user meets them:
// clicks and pointer moves through QTest, a PNG per state.
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

#include "app/uikit/ui_button.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view_controller.h"
#include "app/widgets/button_categories.h"
#include "app/widgets/countdown_button.h"
#include "app/widgets/dl_link_label.h"
#include "app/widgets/label_categories.h"
#include "app/widgets/mac_cursor.h"
#include "app/widgets/ruz_selection_button.h"
#include "app/widgets/tests/widget_fixture.h"
#include "app/widgets/ui_hover_gesture_recognizer.h"
#include "app/widgets/view_categories.h"

namespace {

// Widgets are placed in one test window, driven with QTest clicks and pointer moves or by
// advancing the runtime's clock, and then checked through their accessors, their pixels or both.
// The tests go from geometry, transforms and gradients through cursors and labels to buttons. Many
// call showWindow() before they grab pixels or send input, and save a picture of the state
// reached. Widgets made with the window as parent are owned by it, so a test deletes one only when
// it needs it gone early.
class Views : public WidgetFixture {
protected:
    QWidget* box(QRect frame, QColor color = QColor(41, 41, 41))
    {
        auto* w = new QWidget(window.get());
        w->setGeometry(frame);
        // A plain child widget paints no background of its own; without this the palette colour
        // set below would not show.
        w->setAutoFillBackground(true);
        QPalette p = w->palette();
        p.setColor(QPalette::Window, color);
        w->setPalette(p);
        // A child added to a window that is already visible stays hidden until it is shown itself.
        w->show();
        return w;
    }
};

TEST_F(Views, GeometryAccessorsKeepTheRestOfTheFrame)
{
    QWidget* v = box({10, 20, 40, 30});
    setBottom(v, 100);
    // Bottom 100 less the height of 30: the view moves and is not stretched.
    EXPECT_EQ(top(v), 70);
    EXPECT_EQ(height(v), 30);
    setCenterX(v, 200);
    // Half of the width 40 to the left of 200. The vertical centre stays at 70 + 15 = 85.
    EXPECT_EQ(left(v), 180);
    EXPECT_EQ(centerY(v), 85);
    setRight(v, 300);
    // 300 - 40, so the right edge too is set by moving the view.
    EXPECT_EQ(left(v), 260);
    setTransform(v, QTransform().rotate(30));
    // Only the translation part may change; the rotation terms m11 and m12 are compared below with
    // those of an untouched 30 degree turn.
    setTx(v, 5);
    setTy(v, 7);
    QTransform expect = QTransform().rotate(30);
    EXPECT_DOUBLE_EQ(transform(v).m11(), expect.m11());
    EXPECT_DOUBLE_EQ(transform(v).m12(), expect.m12());
    EXPECT_EQ(tx(v), 5);
    EXPECT_EQ(ty(v), 7);
    // A widget with no controller above it gives null; one inside a controller's view finds that
    // controller through its parent.
    EXPECT_EQ(viewController(v), nullptr);
    UIViewController controller;
    auto* inner = new QWidget(controller.view());
    EXPECT_EQ(viewController(inner), &controller);
}

TEST_F(Views, TranslationMovesTheViewAndARotationIsDrawn)
{
    window->setStyleSheet("QWidget#WidgetTestWindow { background: black; }");
    auto* v = new UIView(QRectF(40, 40, 40, 20), window.get());
    v->setBackgroundColor(QColor(255, 0, 0));
    auto* child = new UIView(QRectF(0, 0, 10, 10), v);
    child->setBackgroundColor(QColor(0, 255, 0));
    showWindow();
    // Grabs the window afresh at each call, so a check sees what is drawn at that moment.
    auto red = [&](QPoint p) { return window->grab().toImage().pixelColor(p) == QColor(255, 0, 0); };
    setTx(v, 30);
    setTy(v, 10);
    // Moved on screen with its subviews; the frame follows, as on the platform.
    EXPECT_EQ(v->pos(), QPoint(70, 50));
    EXPECT_EQ(tx(v), 30);
    // The view now covers x 70 to 110 and y 50 to 70, so this point is inside it and (45, 45),
    // inside the old frame only, is background again.
    EXPECT_TRUE(red({100, 65}));
    EXPECT_FALSE(red({45, 45}));
    EXPECT_EQ(window->grab().toImage().pixelColor(72, 52), QColor(0, 255, 0));
    save("widgets-transform-moved");
    // A quarter turn about the centre (90, 60): 20 wide and 40 high on screen.
    QTransform turned = transform(v);
    // Replaces the rotation terms by an exact quarter turn but hands back the current dx and dy;
    // dropping them would also move the view back.
    turned = QTransform(0, 1, -1, 0, turned.dx(), turned.dy());
    setTransform(v, turned);
    // The turn is only drawn: the widget's position stays that of the unturned frame.
    EXPECT_EQ(v->pos(), QPoint(70, 50));
    // The turned shape spans x 80 to 100 and y 40 to 80. The green child has moved to its upper
    // right corner, x 90 to 100, so x 86 still meets red.
    EXPECT_TRUE(red({86, 44}));
    EXPECT_TRUE(red({90, 76}));
    // Inside the unturned frame, which starts at x 70, but left of the turned shape.
    EXPECT_FALSE(red({74, 60}));
    // setTx keeps the turn; alpha and the turn go together.
    setTx(v, 0);
    EXPECT_EQ(v->pos(), QPoint(40, 50));
    EXPECT_DOUBLE_EQ(transform(v).m12(), 1);
    // With the translation back at 0 the centre is (60, 60), so the sample point moves 30 to the
    // left as well.
    EXPECT_TRUE(red({56, 44}));
    v->setAlpha(0.5);
    EXPECT_TRUE(uikit::drawnTransform(v).m12() == 1);
    QColor half = window->grab().toImage().pixelColor(56, 44);
    // Half of 255 over the black window is about 128.
    EXPECT_NEAR(half.red(), 128, 3);
    save("widgets-transform-turned");
    // Back to the identity: the frame and the look of before, with its alpha.
    setTransform(v, QTransform());
    EXPECT_EQ(v->pos(), QPoint(40, 40));
    EXPECT_TRUE(uikit::drawnTransform(v).isIdentity());
    EXPECT_NEAR(window->grab().toImage().pixelColor(75, 55).red(), 128, 3);
    // This point lay in the turned shape, which reached down to y 80. The upright frame ends at y
    // 60, so black must be back here.
    EXPECT_LT(window->grab().toImage().pixelColor(56, 75).red(), 10);
}

TEST_F(Views, GradientViewOfAnyThinClass)
{
    // A deep red, so the label's white text reads over it.
    std::vector<QColor> mine{QColor(200, 0, 0), QColor(0, 0, 255)};
    // Start and end points are fractions of the view's size: (0, 0.5) to (1, 0.5) runs from left
    // to right at mid height, whatever the size.
    auto* plain = gradientViewWithColors(mine, {0, 1}, {0, 0.5}, {1, 0.5}, window.get());
    plain->setGeometry(20, 20, 200, 40);
    auto* label = gradientViewWithColors<UILabel>(mine, {0, 1}, {0, 0}, {0, 1}, window.get());
    label->setGeometry(20, 80, 200, 40);
    label->setTextColor(Qt::white);
    label->setText("Gradient label");
    // Changes the caller's list after the views were made; the count of 2 below shows that they
    // keep colours of their own.
    mine.push_back(Qt::green);
    EXPECT_EQ(colors(plain).size(), 2u);
    EXPECT_EQ(endPoint(label), QPointF(0, 1));
    showWindow();
    QImage shot = window->grab().toImage();
    // Red at the start, blue at the end, across for the view and down for the label.
    EXPECT_GT(shot.pixelColor(22, 40).red(), 180);
    EXPECT_GT(shot.pixelColor(218, 40).blue(), 200);
    // Sampled at x 210, near the right end and clear of the short text, whose white pixels would
    // upset the colour check.
    EXPECT_GT(shot.pixelColor(210, 81).red(), 180);
    EXPECT_GT(shot.pixelColor(210, 118).blue(), 200);
    save("widgets-gradient-views");
}

TEST_F(Views, BadgeShowsAtMost99AndIsReused)
{
    QWidget* icon = box({100, 60, 32, 32}, QColor(55, 115, 245));
    // 120 is cut to 99 when it is stored and not just when it is drawn, as the number read back
    // shows.
    setBrigeNum(icon, 120);
    auto* badge = qobject_cast<QLabel*>(viewWithTag(window.get(), kBadgeTag));
    // The lookup can give null, and the lines below dereference the badge, so the test has to stop
    // here if it is missing.
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text(), "99");
    EXPECT_EQ(brigeNum(icon), 99);
    // The icon's right edge is at 132, so the badge starts 6 before it, level with the icon's top.
    // The position is in window coordinates because the badge belongs to the window and not to the
    // icon.
    EXPECT_EQ(badge->geometry(), QRect(126, 60, 12, 12));
    showWindow();
    save("widgets-badge-99");
    setBrigeNum(icon, 0);
    // Zero keeps the same label and only makes it transparent, so a later number can use it again.
    EXPECT_EQ(qobject_cast<QLabel*>(viewWithTag(window.get(), kBadgeTag)), badge);
    EXPECT_EQ(badge->property("alpha").toDouble(), 0.0);
    // A three-character number in a new badge keeps the usual place.
    delete badge;
    setBrigeNum(icon, -10);
    badge = qobject_cast<QLabel*>(viewWithTag(window.get(), kBadgeTag));
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->geometry(), QRect(126, 60, 12, 12));
    EXPECT_EQ(window->findChildren<QLabel*>().size(), 1);
}

TEST_F(Views, SnappingToTheNearerSideEdge)
{
    window->resize(400, 600);
    struct Case {
        QRect frame;
        QPoint expect;
    };
    // In a window of 400 by 600 a view 50 high may have its top from 44 to 600 - 44 - 50 = 506, so
    // 10 becomes 44 and 580 becomes 506. The side is the nearer one: a view at x 300 goes to 400 -
    // 50 = 350. With a height of 560 the lower bound would be -4, below the upper one.
    const Case cases[] = {
        {{30, 10, 50, 50}, {0, 44}},
        {{30, 580, 50, 50}, {0, 506}},
        {{300, 200, 50, 50}, {350, 200}},
        {{30, 300, 50, 560}, {0, 44}},  // no room between the bounds: 44 wins
    };
    for (const Case& c : cases) {
        QWidget* v = box(c.frame);
        positionAdjust_moveToBoundary(v);
        EXPECT_EQ(origin(v), c.expect);
        // Each case starts without the view of the case before.
        delete v;
    }
}

TEST_F(Views, GridMakesLabelledCellsAndShortDataLeavesThemEmpty)
{
    window->setStyleSheet("QWidget#WidgetTestWindow { background: white; }");
    // Three columns and two rows in 300 by 100 give cells of 100 by 50.
    auto labels = yp_drawListWithRect(window.get(), QRectF(20, 20, 300, 100), 3, 2, {"0", "1", "2", "3", "4", "5"});
    // Labels are indexed below, so a wrong count must end the test before an index runs past the
    // end.
    ASSERT_EQ(labels.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(labels[i]->text(), QString::number(i));
        EXPECT_EQ(labels[i]->size(), QSize(100, 50));
    }
    // Cells are filled row by row: index 4 is the second column of the second row, at 20 + 100 and
    // 20 + 50.
    EXPECT_EQ(labels[4]->pos(), QPoint(120, 70));
    auto shortData = yp_drawListWithRect(window.get(), QRectF(20, 160, 300, 100), 3, 2, {"a", "b"});
    // The grid's size follows the columns and rows and not the data, so two texts still give six
    // labels.
    ASSERT_EQ(shortData.size(), 6u);
    EXPECT_EQ(shortData[1]->text(), "b");
    EXPECT_TRUE(shortData[5]->text().isEmpty());
    // A grid with an empty rectangle or with no columns gives no labels at all.
    EXPECT_TRUE(yp_drawListWithRect(window.get(), QRectF(), 3, 2, {"a"}).empty());
    EXPECT_TRUE(yp_drawListWithRect(window.get(), QRectF(0, 0, 10, 10), 0, 2, {"a"}).empty());
    showWindow();
    save("widgets-grid");
}

TEST_F(Views, OutlinesGradientsAndDividers)
{
    // A thin view, whose layer look paints the gradient.
    auto* card = new UIView(QRectF(20, 20, 200, 80), window.get());
    card->setBackgroundColor(QColor(41, 41, 41));
    card->layer()->setCornerRadius(8);
    setCornerRadius(card, 8);
    LPCDashedLine(card, QColor(55, 115, 245), 2, {4, 2});
    LPCSolidLine(card, QColor(255, 255, 255, 60), 1);
    // One outline is dashed and one solid: the second call adds to the first and does not replace
    // it.
    EXPECT_EQ(outlineLayerCount(card), 2);
    std::vector<QColor> mine{Qt::red, Qt::blue};
    setGradientBackgroundWithColors(card, mine, {0, 1}, {0, 0}, {1, 0});
    // Added after the call, so the card must still report two colours.
    mine.push_back(Qt::green);
    EXPECT_EQ(colors(card).size(), 2u);
    QLinearGradient g;
    EXPECT_TRUE(gradientFor(card, QRectF(0, 0, 200, 80), &g));
    // The end point (1, 0) is scaled by the 200 by 80 rectangle.
    EXPECT_EQ(g.finalStop(), QPointF(200, 0));
    auto* line = new DefaultLine(window.get());
    line->setGeometry(20, 120, 200, 1);
    auto* framed = new DefaultLine(QRect(20, 130, 200, 1), window.get());
    (void)framed;
    QPainterPath path = cornerRadiusPath(4, 8, 0, 12, 100, 50);
    // The outline lies 1 inside each edge of the 100 by 50 area, whichever corner radii are used;
    // a radius of 0 is among them.
    EXPECT_EQ(path.boundingRect(), QRectF(1, 1, 98, 48));
    showWindow();
    save("widgets-outlines");
}

TEST_F(Views, AutomaticCursorGivesViewsTheHandButNotTables)
{
    enableAutoCursor();
    // The second call must do no harm; enabling may be asked for more than once.
    enableAutoCursor();
    EXPECT_TRUE(isAutoCursorEnabled());
    QWidget* clickable = box({20, 20, 100, 60});
    int taps = 0;
    // Adding a tap target is what gives the view its hand cursor here; nothing in the test asks
    // for a cursor directly.
    addTarget(clickable, [&] { ++taps; });
    auto* table = new QTableWidget(3, 2, window.get());
    table->setGeometry(200, 20, 200, 120);
    addTarget(table, [] {});
    EXPECT_TRUE(isCursorEnabled(clickable));
    EXPECT_FALSE(isCursorEnabled(table));
    // A second tap recogniser changes nothing.
    UIHoverGestureRecognizer* hover = hoverGesture(clickable);
    addTarget(clickable, [] {});
    // The same recogniser object must still be there; a second one would handle each enter and
    // leave twice.
    EXPECT_EQ(hoverGesture(clickable), hover);
    showWindow();
    // Parks the pointer on bare window first, so that the next move is a real enter of the view.
    QTest::mouseMove(window.get(), QPoint(300, 200));
    run();
    QTest::mouseMove(clickable, QPoint(50, 30));
    run();
    EXPECT_EQ(currentMacCursor(), Qt::PointingHandCursor);
    EXPECT_EQ(clickable->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(clickable, Qt::LeftButton, {}, QPoint(50, 30));
    EXPECT_EQ(taps, 1);
    // A table is a scroll area whose cells lie in its viewport, so that is the widget the pointer
    // has to enter.
    QTest::mouseMove(table->viewport(), QPoint(50, 50));
    run();
    EXPECT_EQ(currentMacCursor(), Qt::ArrowCursor);
}

TEST_F(Views, CursorTypesReplaceAndLeaveThenEnterEndsOnTheNewShape)
{
    QWidget* a = box({20, 20, 100, 60});
    QWidget* b = box({120, 20, 100, 60});
    enableMacCursor(a, kCursorHand);
    enableMacCursor(a, kCursorIBeam);
    // The second cursor type takes the place of the first, so one view never has two shapes
    // competing on an enter.
    EXPECT_EQ(UIHoverGestureRecognizer::recognizersOf(a).size(), 1);
    // a ends at x 120, where b begins, so the pointer can pass from one to the other with no
    // window between them.
    enableMacCursor(b, kCursorResizeLeftRight);
    showWindow();
    QTest::mouseMove(window.get(), QPoint(300, 200));
    run();
    QTest::mouseMove(a, QPoint(50, 30));
    run();
    EXPECT_EQ(currentMacCursor(), Qt::IBeamCursor);
    // Out of a straight into b: a's arrow first, then b's shape.
    QTest::mouseMove(b, QPoint(10, 30));
    run();
    EXPECT_EQ(currentMacCursor(), Qt::SizeHorCursor);
    setMacCursor(b, 9);
    run();
    // 9 is not a known cursor type and leaves the current shape as it is.
    EXPECT_EQ(currentMacCursor(), Qt::SizeHorCursor);
    QWidget* never = box({300, 100, 20, 20});
    // Disabling resets the pointer to the arrow even for a view that never had a cursor, and must
    // not create a recogniser on the way.
    disableMacCursor(never);
    run();
    EXPECT_EQ(currentMacCursor(), Qt::ArrowCursor);
    EXPECT_TRUE(UIHoverGestureRecognizer::recognizersOf(never).isEmpty());
    EXPECT_FALSE(isCursorEnabled(never));
}

TEST_F(Views, LinkLabelClicksTheFirstOccurrenceOnly)
{
    auto* label = new DLLinkLabel(window.get());
    label->setGeometry(20, 40, 440, 24);
    setTextColor(label, QColor(255, 255, 255, 153));
    label->setText("I agree to the User Agreement and again the User Agreement");
    QTextCharFormat link;
    link.setForeground(QColor(55, 115, 245));
    std::vector<QString> got;
    auto item = label->addClickText("User Agreement", link, QString("agreement"),
                                    [&](const QVariant& v) { got.push_back(v.toString()); });
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->location, 15);
    EXPECT_EQ(item->textRects.size(), 14u);
    // A phrase that is not in the text gives null and registers nothing.
    EXPECT_EQ(label->addClickText("Privacy Policy", link, {}, [&](const QVariant&) { got.push_back("x"); }), nullptr);
    showWindow();
    save("widgets-link-label");
    // Rectangles are read after the window is shown, and the same letter, index 3 of the phrase,
    // is aimed at in both occurrences.
    QPoint first = item->textRects[3].center().toPoint();
    QPoint second = label->characterRect(int(label->text().lastIndexOf("User Agreement")) + 3).center().toPoint();
    QTest::mouseClick(label, Qt::LeftButton, {}, first);
    QTest::mouseClick(label, Qt::LeftButton, {}, second);
    // Two clicks but one entry: the later occurrence is plain text. The entry is the value given
    // with the phrase, passed on to the callback.
    EXPECT_EQ(got, std::vector<QString>{"agreement"});
    // After this the same point that worked before must no longer answer.
    label->cleanClickItems();
    QTest::mouseClick(label, Qt::LeftButton, {}, first);
    EXPECT_EQ(got.size(), 1u);
}

TEST_F(Views, LinkLabelNeverBreaksInsideAPhrase)
{
    // Widths at which the line would break between "User" and "Agreement",
    // or inside the Chinese phrase: the whole phrase goes to the next line.
    struct Case {
        const char* text;
        const char* phrase;
    } cases[] = {
        {"I have read and agree to the User Agreement and the Privacy Policy", "User Agreement"},
        {"我已阅读并同意用户协议和隐私政策以及其他条款", "用户协议"},
    };
    for (const Case& c : cases) {
        // Names the text in a failure message, since both cases run through the same lines.
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text), phrase = QString::fromUtf8(c.phrase);
        auto* label = new DLLinkLabel(window.get());
        label->setText(text);
        QTextCharFormat link;
        link.setForeground(QColor(55, 115, 245));
        const int at = int(text.indexOf(phrase));
        const QFontMetricsF fm(label->font());
        // Room up to the middle of the phrase, so a plain break would split it.
        const qreal room = fm.horizontalAdvance(text.left(at + int(phrase.size()) / 2)) + 1;
        label->setGeometry(20, 80, int(room), 60);
        auto item = label->addClickText(phrase, link, {}, nullptr);
        ASSERT_NE(item, nullptr);
        const QRectF first = label->characterRect(at);
        const QRectF last = label->characterRect(at + int(phrase.size()) - 1);
        // Equal tops of the first and last character mean one line; a top lower than that of
        // character 0 means that the phrase moved down as a whole.
        EXPECT_EQ(first.top(), last.top()) << "the phrase is on one line";
        EXPECT_GT(first.top(), label->characterRect(0).top()) << "on the next line";
        delete label;
    }
}

TEST_F(Views, RollingNumberCountsOneValueEvery950Ms)
{
    auto* label = new QLabel(window.get());
    label->setGeometry(20, 20, 200, 40);
    label->setStyleSheet("color: white; font-size: 24px;");
    showWindow();
    std::vector<std::string> shown;
    QObject::connect(label, &QObject::objectNameChanged, [] {});
    animationFromNum(label, 10, 100, 9);
    // The start value is on the label at once, before any time passes.
    shown.push_back(label->text().toStdString());
    for (int i = 0; i < 9; ++i) {
        // 949 and then 1: the text must hold until the last millisecond of each interval and
        // change exactly on it.
        env.rt().Advance(949);
        EXPECT_EQ(label->text().toStdString(), shown.back());
        env.rt().Advance(1);
        shown.push_back(label->text().toStdString());
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"10", "20", "30", "40", "50", "60", "70", "80", "90", "100"}));
    // Nine steps of 10 have reached 100, yet the roll counts as running until one more interval
    // has passed.
    EXPECT_TRUE(isRunning(label));
    env.rt().Advance(950);
    EXPECT_FALSE(isRunning(label));
    save("widgets-rolling-number");

    // A stop freezes the label; a new roll replaces a running one.
    animationFromNum(label, 0, 5000, 10);
    env.rt().Advance(950 * 3);
    // Three intervals bring the label to 60 and not to 1500, as 5000 shared evenly over 10 steps
    // would give.
    EXPECT_EQ(label->text(), "60");
    stopRunning(label);
    env.rt().Advance(950 * 3);
    EXPECT_EQ(label->text(), "60");
    // Starts a long roll only to have it replaced at once. If it were still alive, the label would
    // leave 5 in the intervals below.
    animationFromNum(label, 0, 1e9, 10);
    animationFromNum(label, 5, 5, 1);
    EXPECT_EQ(label->text(), "5");
    env.rt().Advance(950);
    EXPECT_EQ(label->text(), "5");
    env.rt().Advance(950 * 5);
    EXPECT_EQ(label->text(), "5");
    // Neither the stopped roll nor the replaced one may leave a delayed task behind.
    EXPECT_EQ(env.rt().PendingDelayed(), 0u);
}

TEST_F(Views, LabelTextsArePlainAndSpacingIsAStyle)
{
    auto* label = new QLabel(window.get());
    label->setGeometry(20, 20, 300, 80);
    label->setStyleSheet("color: white;");
    setText(label, "<b>not bold</b>", 0);
    // Without spacing the label is set to plain text, so the tags are shown as typed.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    setText(label, "<b>not bold</b> & two\nlines", 6);
    // With spacing the label's own text() is no longer the string given, so plainText() has to
    // return the original, tags, ampersand and line break included.
    EXPECT_EQ(plainText(label), "<b>not bold</b> & two\nlines");
    EXPECT_FALSE(label->text().contains("<b>"));
    auto* empty = new QLabel(window.get());
    empty->setGeometry(20, 120, 300, 24);
    empty->setStyleSheet("color: rgba(255, 255, 255, 153);");
    setParagraphModule(empty);
    // Applying the style to a label without text must not put any markup into it.
    EXPECT_TRUE(empty->text().isEmpty());
    setLocalizedText(empty, "I_KNOW");
    EXPECT_EQ(localizedText(empty), "OK");
    // Setting the localized text also leaves one entry with the resulting string in the log.
    EXPECT_EQ(env.syslog().Count("OK"), 1u);
    showWindow();
    save("widgets-label-spacing");
}

TEST_F(Views, CountdownButtonCountsDownThenOffersAResend)
{
    auto* button = new RuzCountdownButton(window.get());
    button->setGeometry(280, 20, 180, 32);
    showWindow();
    EXPECT_EQ(button->shownTitle(), "Get code");
    save("widgets-countdown-idle");
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(button->isCountingDown());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->shownTitle(), "60s to resend");
    // A click while counting does nothing.
    QTest::mouseClick(button, Qt::LeftButton);
    // 60 - 51 leaves 9, which this button pads to two digits so that the title keeps its length.
    env.rt().Advance(51000);
    EXPECT_EQ(button->shownTitle(), "09s to resend");
    save("widgets-countdown-counting");
    // The last 9 s bring the count to 0: the button takes clicks again and has a title of its own
    // for the second try.
    env.rt().Advance(9000);
    EXPECT_FALSE(button->isCountingDown());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->shownTitle(), "Resend");
    save("widgets-countdown-resend");

    CountdownButton plain(window.get());
    // A block that returns false stops the tap before any counting starts.
    plain.shouldStartCountdownBlock = [] { return false; };
    plain.buttonTapped();
    EXPECT_FALSE(plain.isCountingDown());
    plain.shouldStartCountdownBlock = nullptr;
    // With an empty format the title is the bare number, not padded.
    plain.countdownFormat = "";
    plain.normalTitle = QString();
    int finished = 0;
    plain.countdownFinishedBlock = [&] { ++finished; };
    plain.countdownDuration = 3;
    plain.startCountdown();
    EXPECT_EQ(plain.shownTitle(), "3");
    env.rt().Advance(3000);
    EXPECT_EQ(finished, 1);
    // No title was set for the finished state, so the button's built-in one appears.
    EXPECT_EQ(plain.shownTitle(), QString::fromUtf8("重新发送"));
}

TEST_F(Views, EnlargedButtonsAnswerOutsideTheirFace)
{
    auto* button = new QPushButton("+", window.get());
    button->setGeometry(100, 100, 20, 20);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    auto* plainButton = new QPushButton("-", window.get());
    plainButton->setGeometry(200, 100, 20, 20);
    // Adds 100 where the other button adds 1, so the total tells which of them was clicked.
    QObject::connect(plainButton, &QPushButton::clicked, [&] { clicks += 100; });
    setEnlargeEdgeWithTop(button, 10, 10, 10, 10);
    // Relative to the face: 10 more on each side turns 20 by 20 into 40 by 40, starting at (-10,
    // -10).
    EXPECT_EQ(enlargedRect(button), QRectF(-10, -10, 40, 40));
    // The widget itself has grown, so the face now starts at (10, 10) in the widget's own
    // coordinates.
    EXPECT_EQ(faceRect(button), QRect(10, 10, 20, 20));
    showWindow();
    // 8 points left of the face, level with its top.
    EXPECT_EQ(button->geometry(), QRect(90, 90, 40, 40));
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(2, 10));
    EXPECT_EQ(clicks, 1);
    // Also 8 points left of a face, but this button was not enlarged, so the count stays at 1.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(192, 100));
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(buttonTakesClick(button, QPointF(2, 2)));
    button->setProperty("alpha", 0.005);
    // A button that is almost fully transparent takes no clicks, even inside its enlarged area. A
    // disabled one takes none either, though its alpha is back at 1.
    EXPECT_FALSE(buttonTakesClick(button, QPointF(2, 2)));
    button->setProperty("alpha", 1.0);
    button->setEnabled(false);
    EXPECT_FALSE(buttonTakesClick(button, QPointF(2, 2)));
}

QImage Icon(QColor color)
{
    // The side of 24 goes into the expected positions of the style test below, so the two must
    // change together.
    QImage image(24, 24, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

UIButton* StyledButton(QWidget* parent, QRect frame, const QString& title)
{
    auto* b = new UIButton(QRectF(frame), parent);
    b->setImage(Icon(QColor(55, 115, 245)));
    b->setTitle(title);
    QFont f = b->font();
    // A size in pixels rather than points, so the title does not grow with the screen's
    // resolution.
    f.setPixelSize(13);
    b->setFont(f);
    b->setTitleColor(QColor(255, 255, 255, 204));
    b->setBackgroundColor(QColor(41, 41, 41));
    return b;
}

// The placements as a real button draws them: where image and title end up
// after each style, from the frames of the default placement.
TEST_F(Views, ImageAndTitleStylesMoveARealButtonsContent)
{
    auto* b = StyledButton(window.get(), {20, 20, 100, 100}, "Scan");
    // Taken before any style is applied; the later frames are compared with these.
    const QRectF image0 = b->imageRect(), title0 = b->titleRect();
    const double th = b->titleRect().height(), tw = b->titleRect().width();
    // With an empty title the checks on gaps and centres below would say nothing.
    ASSERT_GT(tw, 0);
    auto at = [&](int style, double padding) {
        setButtonImageTitleStyle(b, style, padding);
        return std::pair<QRectF, QRectF>{b->imageRect(), b->titleRect()};
    };
    // Image left of the title, 6 apart: each moves 3.
    auto [i0, t0] = at(0, 6);
    EXPECT_DOUBLE_EQ(i0.x(), image0.x() - 3);
    EXPECT_DOUBLE_EQ(t0.x(), title0.x() + 3);
    EXPECT_DOUBLE_EQ(t0.x() - i0.right(), 6);
    auto [i00, t00] = at(0, 0);
    // Back at the default frame after a padding of 6: a style starts from the default placement
    // and does not add to the shift of the one before.
    EXPECT_EQ(t00, title0);
    // Image above the title, gap 6, the pair centred both ways.
    const double V = (100 - (24 + 6 + th)) / 2;
    auto [i3, t3] = at(3, 6);
    EXPECT_DOUBLE_EQ(i3.y(), V);
    EXPECT_DOUBLE_EQ(t3.y(), V + 24 + 6);
    EXPECT_DOUBLE_EQ(i3.center().x(), 50);
    EXPECT_DOUBLE_EQ(t3.center().x(), 50);
    // Title above the image.
    auto [i4, t4] = at(4, 6);
    EXPECT_DOUBLE_EQ(t4.y(), V);
    EXPECT_DOUBLE_EQ(i4.y(), V + th + 6);
    // Image right of the title; each at its own edge.
    auto [i2, t2] = at(2, 6);
    // The gap is measured from the title's right edge to the image's left one, the reverse of
    // style 0.
    EXPECT_DOUBLE_EQ(i2.x() - t2.right(), 6);
    auto [i9, t9] = at(9, 6);
    // Here the padding is the distance from the button's edges and not the gap: 6 on the left and
    // 100 - 6 = 94 on the right.
    EXPECT_DOUBLE_EQ(t9.x(), 6);
    EXPECT_DOUBLE_EQ(i9.right(), 94);
    auto [i10, t10] = at(10, 6);
    EXPECT_DOUBLE_EQ(i10.x(), 6);
    EXPECT_DOUBLE_EQ(t10.right(), 94);
    // The default placement, a style past the table, and no image at all.
    for (int style : {1, 11}) {
        auto [i, t] = at(style, 6);
        EXPECT_EQ(t, title0) << style;
    }
    b->setImage(QImage());
    at(3, 6);
    // With no image there is nothing to arrange, so both insets are cleared and those of the
    // styles before do not linger.
    EXPECT_EQ(b->titleEdgeInsets, UIEdgeInsets{});
    EXPECT_EQ(b->imageEdgeInsets, UIEdgeInsets{});

    // A title too long for the side-by-side placement gets the whole width
    // once it stands alone under the image.
    auto* longer = StyledButton(window.get(), {140, 20, 100, 100}, "Scan the code");
    // Beside the image the title has to share the 100 points of width, so this frame is narrower
    // than the text needs.
    QRectF cut = longer->titleRect();
    setButtonImageTitleStyle(longer, 3, 6);
    EXPECT_GT(longer->titleRect().width(), cut.width());
    EXPECT_DOUBLE_EQ(longer->titleRect().center().x(), 50);
}

TEST_F(Views, ButtonStylesAsAUserSeesThem)
{
    // Four columns of buttons, the last ending at x 620, do not fit a narrower window.
    window->resize(640, 300);
    struct Case {
        int style;
        const char* caption;
        QRect frame;
    };
    const Case cases[] = {
        {0, "0 image, title", {20, 30, 130, 40}},   {2, "2 title, image", {170, 30, 130, 40}},
        {9, "9 title | image", {320, 30, 140, 40}}, {10, "10 image | title", {480, 30, 140, 40}},
        {3, "3 image over title", {20, 120, 130, 100}}, {4, "4 title over image", {170, 120, 130, 100}},
        {5, "5 title at the top", {320, 120, 140, 100}}, {6, "6 title at the bottom", {480, 120, 140, 100}},
    };
    for (const Case& c : cases) {
        auto* b = StyledButton(window.get(), c.frame, "Scan");
        b->layer()->setCornerRadius(4);
        setButtonImageTitleStyle(b, c.style, 6);
        auto* caption = new QLabel(QString::fromUtf8(c.caption), window.get());
        caption->setStyleSheet("color: rgba(255, 255, 255, 102); font-size: 11px;");
        // The caption sits 18 above its button and is 16 high, so it never touches the face.
        caption->setGeometry(c.frame.x(), c.frame.y() - 18, c.frame.width() + 10, 16);
        // Image and title inside the face, never on each other.
        EXPECT_TRUE(QRectF(b->rect()).contains(b->imageRect())) << c.style;
        EXPECT_TRUE(QRectF(b->rect()).contains(b->titleRect())) << c.style;
        EXPECT_FALSE(b->imageRect().intersects(b->titleRect())) << c.style;
    }
    auto* link = new UIButton(QRectF(20, 250, 200, 24), window.get());
    link->setTitle("Forgot the password?");
    link->setTitleColor(QColor(55, 115, 245));
    // Characters 4 to 19 of the 20, so the line runs up to the end of the title and the first four
    // letters stay plain.
    SLAddBottomLineForRange(link, 4, 16);
    showWindow();
    save("widgets-button-styles");
}

TEST_F(Views, UnderlinedTitlesOfThinButtons)
{
    auto* b = new UIButton(QRectF(20, 20, 220, 28), window.get());
    b->setTitle("Forgot password");
    b->setTitleColor(QColor(55, 115, 245));
    struct Case {
        int start, length;
        std::pair<int, int> underlined;  // length 0: the title stays plain
    };
    // The title has 15 characters. A length above 15 is refused, so 40 leaves it plain. 12 is
    // accepted, but from 10 it would run to 22, so only the last 5 characters get the line.
    const Case cases[] = {
        {0, 40, {0, 0}},  // longer than the title
        {7, 8, {7, 8}},
        {10, 12, {10, 5}},  // starts inside and runs past the end: clamped
        {15, 2, {0, 0}},    // starts at the end
        {0, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        // A new button for each case, so that a title left plain cannot inherit the line of an
        // earlier one.
        UIButton fresh(QRectF(0, 0, 220, 28));
        fresh.setTitle("Forgot password");
        fresh.setTitleColor(QColor(55, 115, 245));
        SLAddBottomLineForRange(&fresh, c.start, c.length);
        NSAttributedString styled = fresh.attributedTitleForState(UIControlStateNormal);
        SCOPED_TRACE(testing::Message() << c.start << "+" << c.length);
        // A refused range leaves no styled title at all, not one without a line.
        if (c.underlined.second == 0) {
            EXPECT_TRUE(styled.isEmpty());
            continue;
        }
        ASSERT_EQ(styled.string(), "Forgot password");
        for (int i = 0; i < styled.length(); ++i) {
            bool inside = i >= c.underlined.first && i < c.underlined.first + c.underlined.second;
            EXPECT_EQ(styled.formatAt(i).fontUnderline(), inside) << i;
            if (inside) {
                // The styled title has to carry the button's colour itself, or the underlined part
                // would lose it.
                EXPECT_EQ(styled.formatAt(i).foreground().color(), QColor(55, 115, 245));
            }
        }
    }
    SLAddBottomLine(b);
    EXPECT_TRUE(b->attributedTitleForState(UIControlStateNormal).formatAt(0).fontUnderline());
    UIButton empty;
    SLAddBottomLine(&empty);
    EXPECT_TRUE(empty.attributedTitleForState(UIControlStateNormal).isEmpty());
    showWindow();
    // The line is drawn: a row of the title colour under the text.
    QImage shot = b->grab().toImage();
    QRectF t = b->titleRect();
    int best = 0;
    // Looks from the middle of the title to just below it for the row with the most bluish pixels.
    // Letters alone leave gaps; only a drawn line fills more than 80 percent of the width.
    for (int y = int(t.center().y()); y < int(t.bottom()) + 2; ++y) {
        int n = 0;
        for (int x = int(t.left()); x < int(t.right()); ++x) n += shot.pixelColor(x, y).blue() > 150;
        best = std::max(best, n);
    }
    EXPECT_GT(best, int(t.width() * 0.8));
    save("widgets-underlined-title");
}

TEST_F(Views, UnderlinesSelectionLinesAndBarItems)
{
    auto* link = new QPushButton("Forgot password", window.get());
    link->setGeometry(20, 30, 160, 28);
    SLAddBottomLineForRange(link, 0, 40);
    // The same rule for a platform push button: 40 is longer than the 15 characters, so the stored
    // range has length 0.
    EXPECT_EQ(underlineRange(link).second, 0);
    SLAddBottomLineForRange(link, 7, 8);
    EXPECT_EQ(underlineRange(link), (std::pair<int, int>{7, 8}));
    SLAddBottomLine(link);
    EXPECT_TRUE(link->font().underline());
    auto* empty = new QPushButton(window.get());
    // Hidden because it is needed only for the empty-title check and should not appear in the
    // picture.
    empty->hide();
    SLAddBottomLine(empty);
    EXPECT_EQ(underlineRange(empty).second, 0);

    auto* tabA = new RuzSelectionButton(window.get());
    tabA->setText("Account");
    tabA->setGeometry(20, 100, 100, 32);
    auto* tabB = new RuzSelectionButton(window.get());
    tabB->setText("Code");
    tabB->setGeometry(130, 100, 100, 32);
    // There is no line until setSelected() is called. Calling it with false also creates one, in
    // the paler colour.
    EXPECT_FALSE(tabA->bottomLineColor().has_value());
    tabA->setSelected(true);
    tabB->setSelected(false);
    EXPECT_EQ(*tabA->bottomLineColor(), QColor(55, 115, 245));
    EXPECT_EQ(*tabB->bottomLineColor(), QColor(255, 255, 255, 102));
    // The line is 2 high and lies along the bottom of the 32 high button, across its full width.
    EXPECT_EQ(tabA->bottomLineFrame(), QRect(0, 30, 100, 2));

    auto* item = new QPushButton("Edit", window.get());
    item->setGeometry(20, 160, 80, 28);
    // A button on which the flag was never set reads as not selected.
    EXPECT_FALSE(p_isSelected(item));
    setP_isSelected(item, true);
    EXPECT_TRUE(p_isSelected(item));
    showWindow();
    save("widgets-selection-tabs");
}

}  // namespace
