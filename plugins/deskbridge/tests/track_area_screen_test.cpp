// Hover tracking on real (offscreen) Qt windows.
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMainWindow>
#include <QVBoxLayout>

#include <memory>

#include <gmock/gmock.h>

#include "app/testkit/screen.h"
#include "plugins/deskbridge/bridge_host.h"
#include "plugins/deskbridge/qt_track_area.h"
#include "plugins/deskbridge/tests/fake_host.h"

namespace deskbridge {
namespace {

struct Event {
    int64_t kind;
    QWidget* view;
    DeskPoint at;
};

// Keeps the callbacks in arrival order, so a test can check both how many came and what each one
// carried.
class RecordingAreaDelegate final : public AppKitTrackAreaDelegate {
public:
    void appKitTrackArea(AppKitTrackArea*, int64_t kind, DeskPoint location, QWidget* view) override
    {
        events.push_back({kind, view, location});
    }
    std::vector<Event> events;
};

// Shows a scene window with one label and an area that reports to a recording delegate. Members
// are destroyed in reverse order, so area_ goes first, while the delegate and the tracked widgets
// still exist.
class Tracking : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetSystemLogForTesting([this](const std::string& line) { systemLog_.push_back(line); });
        window_ = std::make_unique<QMainWindow>();
        // The tracker finds its window by this object name; under another name nothing is tracked,
        // as the last test shows.
        window_->setObjectName("SceneWindow");
        auto* content = new QWidget;
        content->setFixedSize(400, 300);
        auto* layout = new QVBoxLayout(content);
        // No delete is needed for the raw pointer: the layout parents the label to content, and
        // the window owns content as its central widget.
        button_ = new QLabel("Hover me");
        button_->setStyleSheet("background: #dfe8ff; color: #1f2d3d; padding: 8px;");
        layout->addWidget(button_);
        window_->setCentralWidget(content);
        window_->show();
        // Events are reported only while the window is active, so it is activated before a test
        // sends one.
        QApplication::setActiveWindow(window_.get());
        QApplication::processEvents();
        area_.setDelegate(&delegate_);
    }
    // The sink captures this, so it has to be removed before the fixture is destroyed.
    void TearDown() override { SetSystemLogForTesting(nullptr); }
    // Sends the event straight to the view instead of moving a pointer. sendEvent returns after
    // delivery, so the delegate's list can be read at once. The point (5, 6) is in the view's
    // coordinates and is mapped for the window and global positions.
    static void enter(QWidget* view)
    {
        QEnterEvent e(QPointF(5, 6), view->mapTo(view->window(), QPointF(5, 6)), view->mapToGlobal(QPointF(5, 6)));
        QApplication::sendEvent(view, &e);
    }
    static void leave(QWidget* view)
    {
        QEvent e(QEvent::Leave);
        QApplication::sendEvent(view, &e);
    }
    FakeHost host_;
    std::vector<std::string> systemLog_;
    std::unique_ptr<QMainWindow> window_;
    QLabel* button_ = nullptr;
    RecordingAreaDelegate delegate_;
    QtTrackArea area_;
};

TEST_F(Tracking, EnterAndLeaveOfATrackedViewReachTheDelegate)
{
    area_.setupTrackingForView(button_);
    ASSERT_TRUE(area_.isTracking(button_));
    EXPECT_EQ(area_.currentWindow(), window_.get());
    enter(button_);
    leave(button_);
    ASSERT_EQ(delegate_.events.size(), 2u);
    // Kind 0 is an enter and kind 1, checked below, is a leave.
    EXPECT_EQ(delegate_.events[0].kind, 0);
    EXPECT_EQ(delegate_.events[0].view, button_);
    EXPECT_EQ(delegate_.events[0].at.x, 5) << "the location is in the view";
    EXPECT_EQ(delegate_.events[0].at.y, 6);
    EXPECT_EQ(delegate_.events[1].kind, 1);
    SaveScreen(window_.get(), "deskbridge-tracked-view");
}

TEST_F(Tracking, TrackingTwiceLeavesOneArea)
{
    area_.setupTrackingForView(button_);
    area_.setupTrackingForView(button_);
    EXPECT_EQ(area_.trackedCount(), 1u);
    enter(button_);
    EXPECT_EQ(delegate_.events.size(), 1u) << "one area, one event";
}

TEST_F(Tracking, OversizedEmptyOrWindowlessViewsAreNotTracked)
{
    // The three children are created after the window was shown and are never shown themselves;
    // widest is still tracked at the end, so visibility is not a condition.
    auto* wide = new QWidget(window_->centralWidget());
    wide->setGeometry(0, 0, 10001, 20);
    auto* widest = new QWidget(window_->centralWidget());
    widest->setGeometry(0, 0, 10000, 20);
    auto* empty = new QWidget(window_->centralWidget());
    empty->setGeometry(0, 0, 0, 20);
    // On the stack and without a parent, so no widget tree deletes it.
    QLabel loose("not in a window");
    area_.setupTrackingForView(wide);
    area_.setupTrackingForView(empty);
    area_.setupTrackingForView(&loose);
    area_.setupTrackingForView(nullptr);
    EXPECT_EQ(area_.trackedCount(), 0u);
    // Compared as a whole, so order and count matter. The four rejected calls leave three pairs of
    // lines, which means one of them is turned away without logging.
    EXPECT_EQ(systemLog_, (std::vector<std::string>{
                              "AppKitTrackArea: 警告 - 屏幕坐标异常，可能计算错误",
                              "AppKitTrackArea: 视图坐标转换失败，跳过跟踪设置",
                              "AppKitTrackArea: 警告 - 视图坐标为空",
                              "AppKitTrackArea: 视图坐标转换失败，跳过跟踪设置",
                              "AppKitTrackArea: 警告 - 视图坐标为空",
                              "AppKitTrackArea: 视图坐标转换失败，跳过跟踪设置",
                          }));
    area_.setupTrackingForView(widest);
    EXPECT_TRUE(area_.isTracking(widest)) << "10000 is still a view's size";
}

TEST_F(Tracking, AnInactiveWindowGetsNoEvents)
{
    area_.setupTrackingForView(button_);
    QMainWindow other;
    // Same name as the first window, so the two differ in being active and not in how they are
    // found.
    other.setObjectName("SceneWindow");
    other.setCentralWidget(new QLabel("other"));
    other.show();
    QApplication::setActiveWindow(&other);
    QApplication::processEvents();
    // Without this check the test could pass for the wrong reason if the activation had not taken
    // effect.
    ASSERT_FALSE(window_->isActiveWindow());
    enter(button_);
    leave(button_);
    EXPECT_TRUE(delegate_.events.empty());
    QApplication::setActiveWindow(window_.get());
    // No second setup call: the area stayed in place while its window was inactive, and activity
    // is judged when the event arrives.
    enter(button_);
    EXPECT_EQ(delegate_.events.size(), 1u);
}

TEST_F(Tracking, RemovedAndDestroyedAreasReportNothing)
{
    auto* second = new QLabel("second", window_->centralWidget());
    second->setGeometry(10, 10, 80, 20);
    area_.setupTrackingForView(button_);
    area_.setupTrackingForView(second);
    // Removes one view's area only; second stays tracked, so the count of 0 further down comes
    // from its deletion.
    area_.removeTrackingForView(button_);
    enter(button_);
    EXPECT_TRUE(delegate_.events.empty());
    delete second;
    EXPECT_EQ(area_.trackedCount(), 0u) << "a view that goes takes its area";
    {
        // area_ no longer tracks button_ here, so an event after this block could come only from
        // what this short-lived tracker left behind on the view.
        QtTrackArea gone;
        gone.setDelegate(&delegate_);
        gone.setupTrackingForView(button_);
    }
    enter(button_);
    EXPECT_TRUE(delegate_.events.empty()) << "destruction removes every area";
    area_.setupTrackingForView(button_);
    area_.removeAllTracking();
    enter(button_);
    EXPECT_TRUE(delegate_.events.empty());
}

// Does without the fixture, whose SetUp would create a window with the name the tracker looks for.
// The view here is in a shown window, but that window has a different name.
TEST(TrackingAlone, WithoutASceneWindowNothingIsTracked)
{
    std::vector<std::string> lines;
    SetSystemLogForTesting([&](const std::string& line) { lines.push_back(line); });
    QMainWindow plain;
    plain.setObjectName("OtherWindow");
    auto* view = new QLabel("x");
    plain.setCentralWidget(view);
    plain.show();
    QtTrackArea area;
    area.setupTrackingForView(view);
    EXPECT_FALSE(area.isTracking(view));
    EXPECT_EQ(lines, (std::vector<std::string>{"AppKitTrackArea: 未找到 identifier 为 'SceneWindow' 的窗口",
                                               "AppKitTrackArea: 无法获取 NSWindow，跳过跟踪设置"}));
    // The sink refers to the local vector, so it is removed before that goes out of scope.
    SetSystemLogForTesting(nullptr);
}

}  // namespace
}  // namespace deskbridge
