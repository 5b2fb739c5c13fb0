// The hidden debug switch on an About-style title, as a user sees it off and on.
#include <QGuiApplication>
#include <QLabel>
#include <QStyleHints>
#include <QPointingDevice>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/foundation/tests/app_scene.h"
#include "app/testkit/screen.h"
#include "app/widgets/ruz_bonus_egg.h"

namespace {

using Lines = std::vector<std::string>;

// An About window's top: the title the switch sits on, and a version line.
struct AboutTop {
    // The labels added to its layout become children of the window and are deleted with it, so
    // title stays valid as long as this struct does.
    QWidget window;
    QLabel* title;
    AboutTop()
    {
        window.setFixedSize(320, 160);
        window.setObjectName("AboutWindow");
        auto* layout = new QVBoxLayout(&window);
        title = new QLabel("Razeduzo");
        title->setObjectName("AboutTitleLabel");
        title->setAlignment(Qt::AlignCenter);
        QFont font = title->font();
        font.setPointSize(18);
        font.setBold(true);
        title->setFont(font);
        title->setFixedHeight(64);
        auto* version = new QLabel("Version 2.1.0");
        version->setAlignment(Qt::AlignCenter);
        layout->addWidget(title);
        layout->addWidget(version);
        window.show();
        QApplication::processEvents();
    }
};

// Click times come from now_ and not from real time, so each test decides exactly how far apart
// its clicks are.
class BonusEggScreen : public testing::Test {
protected:
    void SetUp() override
    {
        RuzBonusEgg::setClockForTesting([this] { return now_; });
    }
    // The clock lambda holds this fixture, so it must be taken out before the fixture is
    // destroyed.
    void TearDown() override { RuzBonusEgg::setClockForTesting(nullptr); }

    // One click; `gap_ms` after the one before.
    void click(QWidget* view, int64_t gap_ms = 100)
    {
        // The clock moves before the click, so the handler sees the new time. The default of 100
        // ms keeps clicks within one series.
        now_ += gap_ms;
        QTest::mouseClick(view, Qt::LeftButton);
    }
    void clicks(QWidget* view, int count)
    {
        for (int i = 0; i < count; ++i) click(view);
    }
    bool isGreen(QWidget* view)
    {
        // The point (4, 4) is in the label's corner, clear of the centred text. The fill flag is
        // tested as well, so a green pixel alone is not enough.
        QImage shot = view->grab().toImage();
        return view->autoFillBackground() && shot.pixelColor(4, 4) == RuzBonusEgg::systemGreen();
    }

    AppScene scene;
    int64_t now_ = 0;
};

TEST_F(BonusEggScreen, TheTenthQuickClickTogglesTheSwitch)
{
    AboutTop about;
    RuzBonusEgg::addBounsScene(about.title);
    SaveScreen(&about.window, "bonus-egg-off");
    clicks(about.title, 9);
    EXPECT_FALSE(RuzConfigurationManager::isBonusEggEnabled()) << "nine clicks do nothing";
    EXPECT_FALSE(isGreen(about.title));
    click(about.title);
    EXPECT_TRUE(RuzConfigurationManager::isBonusEggEnabled());
    EXPECT_TRUE(isGreen(about.title));
    std::string png = SaveScreen(&about.window, "bonus-egg-on");
    ASSERT_FALSE(png.empty());
    QImage shot(QString::fromStdString(png));
    // The saved image covers the whole window, so the title's corner has to be mapped into window
    // coordinates first.
    QPoint corner = about.title->mapTo(&about.window, QPoint(3, 3));
    EXPECT_EQ(shot.pixelColor(corner), RuzBonusEgg::systemGreen());
    // The list must match as a whole: the nine clicks before the tenth logged nothing.
    EXPECT_EQ(scene.logged("[RuzBonusEgg]"), Lines{"[RuzBonusEgg] L78 彩蛋开关切换 → 开启（调试日志）"});
    // A second series of ten returns the switch and the colour.
    clicks(about.title, 10);
    // The count starts at zero again after a toggle, so clicks 11 to 19 change nothing and click
    // 20 switches back.
    EXPECT_FALSE(RuzConfigurationManager::isBonusEggEnabled());
    EXPECT_FALSE(isGreen(about.title));
    EXPECT_EQ(scene.logged("L78").back(), "[RuzBonusEgg] L78 彩蛋开关切换 → 关闭");
}

TEST_F(BonusEggScreen, ALongGapStartsTheSeriesOver)
{
    AboutTop about;
    RuzBonusEgg::addBounsScene(about.title);
    // Read from the platform's settings, so the limits tested below hold wherever the double-click
    // interval differs. Of the 17 clicks before the first check, the late one restarts the count
    // at 1 and eight more bring it to 9; one further click completes the ten.
    int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    clicks(about.title, 8);
    click(about.title, interval + 1);  // late: this is tap 1 of a new series
    clicks(about.title, 8);
    EXPECT_FALSE(RuzConfigurationManager::isBonusEggEnabled());
    click(about.title, interval);  // exactly the interval still counts
    EXPECT_TRUE(RuzConfigurationManager::isBonusEggEnabled());
}

TEST_F(BonusEggScreen, OtherButtonsAndTwoFingerTouchesDoNotCount)
{
    AboutTop about;
    RuzBonusEgg::addBounsScene(about.title);
    std::unique_ptr<QPointingDevice> touchscreen(QTest::createTouchDevice());
    for (int i = 0; i < 10; ++i) {
        now_ += 100;
        // The sequence object sends its event when it is destroyed at the end of the statement.
        // Both presses must be chained in one statement to arrive as a single two-point touch.
        QTest::touchEvent(about.title, touchscreen.get()).press(0, QPoint(10, 10)).press(1, QPoint(40, 10));
        QTest::touchEvent(about.title, touchscreen.get()).release(0, QPoint(10, 10)).release(1, QPoint(40, 10));
    }
    EXPECT_FALSE(RuzConfigurationManager::isBonusEggEnabled()) << "ten two-point touches";
    for (int i = 0; i < 10; ++i) {
        now_ += 100;
        QTest::mouseClick(about.title, Qt::RightButton);
    }
    EXPECT_FALSE(RuzConfigurationManager::isBonusEggEnabled()) << "ten right clicks";
    // Five clicks, a two-point touch and five clicks, all 100 ms apart: no gap is long enough to
    // end the series, so only the touch can keep the ten clicks from toggling.
    clicks(about.title, 5);
    now_ += 100;
    QTest::touchEvent(about.title, touchscreen.get()).press(0, QPoint(10, 10)).press(1, QPoint(40, 10));
    QTest::touchEvent(about.title, touchscreen.get()).release(0, QPoint(10, 10)).release(1, QPoint(40, 10));
    clicks(about.title, 5);
    EXPECT_FALSE(RuzConfigurationManager::isBonusEggEnabled()) << "a two-point touch breaks the series";
    // Even if the five clicks before still count, ten touches bring the series to 15 at most, so
    // exactly one toggle fits in and the switch ends up on.
    for (int i = 0; i < 10; ++i) {
        now_ += 100;
        QTest::touchEvent(about.title, touchscreen.get()).press(0, QPoint(10, 10));
        QTest::touchEvent(about.title, touchscreen.get()).release(0, QPoint(10, 10));
    }
    EXPECT_TRUE(RuzConfigurationManager::isBonusEggEnabled()) << "ten one-point touches";
}

TEST_F(BonusEggScreen, InstalledWhileOnItStartsGreen)
{
    RuzConfigurationManager::openDebugLog(true);
    // The switch is set before the restart, so installing on the title has to pick up the stored
    // state. No click follows: the green comes from addBounsScene() itself.
    scene.restart();
    AboutTop about;
    RuzBonusEgg::addBounsScene(about.title);
    EXPECT_TRUE(isGreen(about.title));
    EXPECT_EQ(scene.logged("[RuzBonusEgg]"), Lines{"[RuzBonusEgg] L59 彩蛋已开启，提示绿色背景"});
    SaveScreen(&about.window, "bonus-egg-installed-on");
}

TEST_F(BonusEggScreen, ATapWithoutAViewStillToggles)
{
    // A direct call toggles at once, without counting to ten. With no view there is nothing to
    // colour, but the setting and the log line still change.
    RuzBonusEgg::tapClick(nullptr);
    EXPECT_TRUE(RuzConfigurationManager::isBonusEggEnabled());
    EXPECT_EQ(scene.logged("L78"), Lines{"[RuzBonusEgg] L78 彩蛋开关切换 → 开启（调试日志）"});
}

}  // namespace
