// The contextual popover and the positioned bubble over a window, and the
// bubble's hover mode driven through a recording tracking object in place of
// the desktop bridge's.
#include <QLabel>
#include <QPushButton>

#include "app/uikit/desk_bridge_loader.h"
#include "app/widgets/contextual_popover_view.h"
#include "app/widgets/custom_position_bubble_view.h"
#include "app/widgets/tests/widget_fixture.h"

namespace {

// The tracking object the bridge would hand out: records every request and
// lets the test report pointer events.
class RecordingTrackArea final : public AppKitTrackArea {
public:
    // The log is borrowed and must outlive this object, which writes to it on every tracking
    // request.
    explicit RecordingTrackArea(std::vector<std::string>* log) : log_(log) {}
    void setDelegate(AppKitTrackAreaDelegate* d) override { delegate = d; }
    void setupTrackingForView(QWidget* v) override { log_->push_back("setup " + v->objectName().toStdString()); }
    void removeTrackingForView(QWidget* v) override { log_->push_back("remove " + v->objectName().toStdString()); }
    void removeAllTracking() override { log_->push_back("removeAll"); }
    // Calls straight into the delegate, so setDelegate() must have run before. The tests use kind
    // 0 for the pointer entering a view and kind 1 for it leaving.
    void report(int64_t kind, QWidget* view) { delegate->appKitTrackArea(this, kind, {}, view); }
    AppKitTrackAreaDelegate* delegate = nullptr;

private:
    std::vector<std::string>* log_;
};

// Hands out the recording track area and keeps what is needed to steer it. The bridge is the
// fallback one and there is no Wi-Fi provider, so pointer tracking is the only part replaced by a
// recorder.
class TrackingFactory final : public DeskBridgeFactory {
public:
    int version() const override { return kVersion; }
    void setHost(DeskBridgeHost*) override {}
    std::unique_ptr<DeskBridge> createDeskBridge() override { return std::make_unique<FallbackDeskBridge>(); }
    std::unique_ptr<AppKitTrackArea> createTrackArea() override
    {
        auto area = std::make_unique<RecordingTrackArea>(&log);
        // Ownership goes to the caller with the return, so last is valid only while that caller
        // keeps the area.
        last = area.get();
        return area;
    }
    std::unique_ptr<RuzMacOSWifiProvider> createWifiProvider() override { return nullptr; }
    // Kept here and not in the area, so that a test can still read the final "removeAll" after the
    // area is gone.
    std::vector<std::string> log;
    RecordingTrackArea* last = nullptr;
};

// Sets up an 800 by 548 window with a 48 by 48 anchor at (60, 80). The expected positions in the
// tests follow from these numbers: the anchor's right edge is at 108 and its centre line at y =
// 104.
class Bubbles : public WidgetFixture {
protected:
    Bubbles()
    {
        window->resize(800, 548);
        anchor = new QPushButton("Avatar", window.get());
        anchor->setObjectName("AnchorButton");
        anchor->setGeometry(60, 80, 48, 48);
    }
    QLabel* content(const QString& text, QSize size)
    {
        auto* l = new QLabel(text);
        l->setObjectName("BubbleContent");
        l->setAlignment(Qt::AlignCenter);
        // A longer text wraps inside the bubble's margins rather than
        // running past its edges.
        l->setWordWrap(true);
        l->setContentsMargins(12, 6, 12, 6);
        l->setStyleSheet("color: rgba(255, 255, 255, 204);");
        // The bubble takes the content's size as its own, so the size set here is the one the
        // geometry checks expect.
        l->resize(size);
        return l;
    }
    QPushButton* anchor;
};

TEST_F(Bubbles, PopoverSizesFollowTheMessage)
{
    showWindow();
    auto* popover = new ContextualPopoverView();
    // The popover is made without a parent; showing it puts it into the anchor's window and
    // stretches it over the whole of it. An empty message gives the smallest bubble, 180 by 72.
    popover->showPopoverFrom(anchor, "", "OK", PopoverDirection::bottom, 8);
    EXPECT_EQ(popover->bubbleView()->size(), QSize(180, 72));
    EXPECT_EQ(popover->parentWidget(), window.get());
    EXPECT_EQ(popover->geometry(), window->rect());
    QString longText;
    for (int i = 0; i < 12; ++i) longText += "A message that runs on and on. ";
    // Shown again while still open: the same popover is laid out anew. The long text widens the
    // bubble to 280 and then makes it grow in height.
    popover->showPopoverFrom(anchor, longText, "I see", PopoverDirection::bottom, 8);
    EXPECT_EQ(popover->bubbleView()->width(), 280);
    EXPECT_GT(popover->bubbleView()->height(), 120);
    run(WindowOverlayView::kFadeMs);
    EXPECT_DOUBLE_EQ(popover->alpha(), 1.0);
    save("widgets-popover-long");
    // The button sits at the bubble's right, under the message.
    QRect button = popover->confirmButton()->geometry();
    // QRect::right() is one less than the real edge, hence the + 1. The button ends at 264, which
    // leaves 16 to the bubble's edge.
    EXPECT_EQ(button.right() + 1, 280 - 16);
    EXPECT_EQ(button.height(), 28);
}

TEST_F(Bubbles, PopoverAtTheRightEdgeIsClampedAndStillPointsAtTheAnchor)
{
    anchor->setGeometry(740, 200, 48, 48);
    showWindow();
    auto* popover = new ContextualPopoverView();
    testing::internal::CaptureStdout();
    // The anchor ends at 740 + 48 = 788, so a gap of 8 puts the bubble at x = 796, the position
    // found in the output. It would run out of the 800 wide window, so it is moved left until 8
    // remain at the right.
    popover->showPopoverFrom(anchor, "Short", "OK", PopoverDirection::right, 8);
    std::string out = testing::internal::GetCapturedStdout();
    QRect b = popover->bubbleView()->geometry();
    EXPECT_EQ(b.right() + 1, 800 - 8);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_NE(out.find("ContextualPopoverView: 边界调整 - 窗口尺寸: {{0, 0}, {800, 548}}, 原始位置: {{796, "),
              std::string::npos)
        << out;
    // The arrow keeps the anchor's centre line.
    QRect arrow = popover->arrowView()->geometry();
    // The anchor's centre is 200 + 24 = 224. QRect::center() rounds down for an even height: an
    // arrow 12 high from 218 has its centre at 223, hence the + 1.
    EXPECT_EQ(arrow.center().y() + 1, 224);
    run(WindowOverlayView::kFadeMs);
    save("widgets-popover-clamped");
}

TEST_F(Bubbles, TheMainWindowsProfileGuide)
{
    showWindow();
    auto* popover = new ContextualPopoverView();
    int done = 0;
    popover->showPopoverFrom(anchor, QString::fromStdString(LocalizedString("GUIDE_PROFILE_TITLE")),
                             QString::fromStdString(LocalizedString("I_KNOW")), PopoverDirection::topRightDown, 6,
                             QPointF(0, -12), [&] { ++done; });
    QRect b = popover->bubbleView()->geometry();
    // The gap of 6 starts at the anchor's right edge, 60 + 48 = 108, and the arrow fills it from
    // 108 to 114.
    EXPECT_EQ(b.left(), 108 + 6);
    EXPECT_EQ(b.top(), 80 - 6);
    QRect arrow = popover->arrowView()->geometry();
    EXPECT_EQ(arrow.left(), 108);  // the tip touches the anchor's right edge
    EXPECT_EQ(arrow.top() + 6, 104);
    // The tip in the arrow's own coordinates: with the arrow at (108, 98) it lands on (108, 104),
    // the middle of the anchor's right edge.
    EXPECT_EQ(popover->arrowView()->triangle()[0], QPointF(0, 6));
    run(WindowOverlayView::kFadeMs);
    save("widgets-popover-profile-guide");
    // A click inside the bubble but off the button does nothing.
    QTest::mouseClick(popover, Qt::LeftButton, {}, b.topLeft() + QPoint(4, 4));
    run(WindowOverlayView::kFadeMs);
    EXPECT_EQ(done, 0);
    QTest::mouseClick(popover->confirmButton(), Qt::LeftButton);
    run(WindowOverlayView::kFadeMs);
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(popover->isVisible());
}

TEST_F(Bubbles, QuickDismissalsTellOnceAndAShowStopsAFadeOut)
{
    showWindow();
    auto* popover = new ContextualPopoverView();
    int completion = 0, block = 0;
    // This callback belongs to the popover and stays for later shows, while the completion is
    // passed with a single show. One dismissal runs both.
    popover->confirmBlock = [&] { ++block; };
    popover->showPopoverFrom(anchor, "Hello", "OK", [&] { ++completion; });
    run(WindowOverlayView::kFadeMs);
    QTest::mouseClick(popover, Qt::LeftButton, {}, QPoint(700, 500));
    // The second click arrives while the first one's fade-out is running and must not report the
    // dismissal again.
    QTest::mouseClick(popover, Qt::LeftButton, {}, QPoint(700, 500));
    run(WindowOverlayView::kFadeMs);
    EXPECT_EQ(completion, 1);
    EXPECT_EQ(block, 1);
    popover->dismissPopover();  // hidden: nothing
    run(WindowOverlayView::kFadeMs);
    EXPECT_EQ(block, 1);

    popover->showPopoverFrom(anchor, "Again", "OK");
    run(WindowOverlayView::kFadeMs);
    popover->dismissPopover();
    run(WindowOverlayView::kFadeMs / 2);
    // Shown again halfway through the fade-out. The show takes over, so the popover ends fully
    // opaque, and the broken-off dismissal never reaches confirmBlock: block stays at 1.
    popover->showPopoverFrom(anchor, "Back", "OK");
    run(WindowOverlayView::kFadeMs);
    EXPECT_TRUE(popover->isVisible());
    EXPECT_DOUBLE_EQ(popover->alpha(), 1.0);
    EXPECT_EQ(block, 1);

    // An anchor in no window: nothing shown, the completion kept.
    QPushButton lone("lone");
    // The window is given as parent here, because the show fails and so cannot place the popover
    // in one.
    auto* orphan = new ContextualPopoverView(window.get());
    int kept = 0;
    orphan->showPopoverFrom(&lone, "x", "OK", [&] { ++kept; });
    EXPECT_FALSE(orphan->isVisible());
    EXPECT_EQ(kept, 0);
}

TEST_F(Bubbles, BubbleShowsContentBesideTheAnchorAndClosesOnAClickOutside)
{
    showWindow();
    auto* bubble = new CustomPositionBubbleView();
    int blocks = 0;
    bubble->dismissBlock = [&] { ++blocks; };
    bubble->padding = 14;
    bubble->showBubbleWith(content("Try the WeChat sign-in", {180, 44}), anchor, BubbleDirection::right);
    run(WindowOverlayView::kFadeMs);
    // Left is the anchor's right edge plus the padding, 108 + 14 = 122. Top is the centre line
    // minus half the height, 104 - 22 = 82.
    EXPECT_EQ(bubble->bubbleView()->geometry(), QRect(108 + 14, 104 - 22, 180, 44));
    EXPECT_TRUE(bubble->bubbleView()->hasShadow());
    save("widgets-bubble-right");
    // (130, 90) lies inside the bubble, which spans 180 by 44 from (122, 82), so this click does
    // not dismiss it. The two clicks at (600, 400) do, and count once.
    QTest::mouseClick(bubble, Qt::LeftButton, {}, QPoint(130, 90));
    run(WindowOverlayView::kFadeMs);
    EXPECT_EQ(blocks, 0);
    QTest::mouseClick(bubble, Qt::LeftButton, {}, QPoint(600, 400));
    QTest::mouseClick(bubble, Qt::LeftButton, {}, QPoint(600, 400));
    run(WindowOverlayView::kFadeMs);
    EXPECT_EQ(blocks, 1);
    EXPECT_FALSE(bubble->isVisible());

    anchor->setGeometry(700, 300, 80, 30);
    bubble->showArrow = false;
    bubble->showBubbleWith(content("Aligned", {160, 60}), anchor, BubbleDirection::bottomRightAligned);
    EXPECT_FALSE(bubble->arrowView()->isVisible());
    // Right edges are aligned: 700 + 80 - 160 = 620. The top is 300 + 30 + 14 = 344, so the
    // padding of 14 applies even without an arrow.
    EXPECT_EQ(bubble->bubbleView()->geometry(), QRect(620, 344, 160, 60));
    bubble->showArrow = true;
    bubble->showBubbleWith(content("Aligned", {160, 60}), anchor, BubbleDirection::bottomRightAligned);
    // The arrow is centred under the anchor, 740 - 6 = 734, and ends where the bubble starts, 344
    // - 6 = 338. Switching it on leaves the bubble's place unchanged.
    EXPECT_EQ(bubble->arrowView()->geometry(), QRect(734, 338, 12, 6));
    run(WindowOverlayView::kFadeMs);
    save("widgets-bubble-aligned");
    // Too wide for the window: 8 from the left.
    bubble->showBubbleWith(content("Wide", {790, 40}), anchor, BubbleDirection::bottom);
    EXPECT_EQ(bubble->bubbleView()->x(), 8);
}

class HoverBubbles : public Bubbles {
protected:
    // The factory has to be in place before a test sets up hover mode, since that is when the
    // track area is created.
    HoverBubbles() { DeskBridgeLoader::setFactoryForTesting(&factory); }
    // The destructor body runs before the members are destroyed, so the loader lets go of the
    // factory while it still exists.
    ~HoverBubbles() override { DeskBridgeLoader::setFactoryForTesting(nullptr); }
    // Destroyed before the base fixture and its window, so a bubble still alive then would write
    // its "removeAll" into a log that is gone. Delete hover bubbles within the test.
    TrackingFactory factory;
};

TEST_F(HoverBubbles, ContentReachedWithinTheGraceKeepsTheBubble)
{
    showWindow();
    auto* bubble = new CustomPositionBubbleView();
    QLabel* tip = content("Packet loss: the share of pings without an answer", {220, 48});
    bubble->setupHoverBubbleWith(tip, anchor, BubbleDirection::top);
    ASSERT_NE(factory.last, nullptr);
    // Set-up tracks the anchor only; the content is tracked once the bubble is shown.
    EXPECT_EQ(factory.log, std::vector<std::string>{"setup AnchorButton"});
    EXPECT_FALSE(bubble->isVisible());
    factory.last->report(0, anchor);
    run();
    EXPECT_TRUE(bubble->isVisible());
    EXPECT_EQ(factory.log.back(), "setup BubbleContent");
    run(WindowOverlayView::kFadeMs);
    save("widgets-hover-bubble");
    factory.last->report(1, anchor);
    // 50 ms is half of the 100 ms grace. Entering the content now cancels the hiding, and the 200
    // ms that follow go well past the deadline to prove it.
    run(50);
    factory.last->report(0, tip);
    run(200);
    EXPECT_TRUE(bubble->isVisible());
    EXPECT_TRUE(bubble->isMouseInContent());
    // From the content into empty space: hidden at once.
    factory.last->report(1, tip);
    // Leaving the content starts the hiding without a grace and ends the content's tracking in the
    // same step.
    EXPECT_EQ(factory.log.back(), "remove BubbleContent");
    run(WindowOverlayView::kFadeMs);
    EXPECT_FALSE(bubble->isVisible());
    // Off the anchor alone: hidden after the grace.
    factory.last->report(0, anchor);
    run(WindowOverlayView::kFadeMs);
    factory.last->report(1, anchor);
    run(99);
    // The phase is compared because the bubble stays visible while it fades out. At 99 ms it is
    // still shown, and the next millisecond completes the grace of 100.
    EXPECT_EQ(bubble->phase(), WindowOverlayView::Phase::kShown);
    run(1);
    EXPECT_EQ(bubble->phase(), WindowOverlayView::Phase::kDismissing);
    run(WindowOverlayView::kFadeMs);
    // Other views are ignored; the bubble's end removes all tracking.
    factory.last->report(0, window.get());
    EXPECT_FALSE(bubble->isVisible());
    // Deleted by hand so that the last tracking request can be checked while the factory's log
    // still exists.
    delete bubble;
    EXPECT_EQ(factory.log.back(), "removeAll");
}

TEST_F(Bubbles, WithoutTheModuleHoverModeNeverShows)
{
    showWindow();
    NoDeskBridgeModuleFactory none;
    DeskBridgeLoader::setFactoryForTesting(&none);
    auto* bubble = new CustomPositionBubbleView();
    bubble->setupHoverBubbleWith(content("never", {100, 30}), anchor, BubbleDirection::top);
    EXPECT_TRUE(bubble->isHoverMode());
    // Hover mode stays on, but with no track area nothing can report the pointer, so the bubble is
    // never asked to show.
    EXPECT_EQ(bubble->trackArea(), nullptr);
    run(WindowOverlayView::kFadeMs);
    EXPECT_FALSE(bubble->isVisible());
}

}  // namespace
