// The bridge on real (offscreen) Qt windows: binding, the main window's
// presence, the application's requests, buttons, placement and the module
// as the application's loader loads it.
#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gmock/gmock.h>

#include "app/testkit/screen.h"
#include "app/uikit/desk_bridge_loader.h"
#include "plugins/deskbridge/desk_title_bar.h"
#include "plugins/deskbridge/qt_desk_bridge.h"
#include "plugins/deskbridge/tests/fake_host.h"

namespace deskbridge {
namespace {

namespace fs = std::filesystem;

// Records what a bridge tells its delegate. `from` stays null until addresses are passed on, so
// the tests read null as "nothing arrived".
class RecordingDelegate final : public DeskBridgeDelegate {
public:
    void catchNSWindowSuccess() override { ++caught; }
    void applicationShouldTerminate() override { ++terminations; }
    void deskBridge(DeskBridge* bridge, const std::vector<std::string>& opened) override
    {
        from = bridge;
        urls = opened;
    }
    int caught = 0;
    int terminations = 0;
    DeskBridge* from = nullptr;
    std::vector<std::string> urls;
};

class Bridge : public ::testing::Test {
protected:
    // The bridges are locals of the test bodies and are gone by now, so they take their filters
    // off living windows. Destroying the windows here also keeps them out of the window list that
    // the next test's bridge searches.
    void TearDown() override
    {
        windows_.clear();
        QApplication::processEvents();
    }
    // A scene window whose content is exactly `size`, shown.
    QMainWindow* scene(QSize size, const char* name = "SceneWindow", const char* text = "Scene")
    {
        auto window = std::make_unique<QMainWindow>();
        window->setObjectName(name);
        auto* content = new QLabel(text);
        content->setAlignment(Qt::AlignCenter);
        // Binding compares the central widget's width and height for exact equality, so the
        // content must not be stretched or shrunk by the layout.
        content->setFixedSize(size);
        content->setStyleSheet("background: #f4f6fa; color: #1f2d3d; font-size: 20px;");
        window->setCentralWidget(content);
        window->show();
        // Lets the show and the layout take effect, so that the content has its final size before
        // a bridge looks for it.
        QApplication::processEvents();
        windows_.push_back(std::move(window));
        return windows_.back().get();
    }
    FakeHost host_;
    std::vector<std::unique_ptr<QMainWindow>> windows_;
};

// The bridge walks the window list from its end, so of two windows that match in name and size the
// later one wins. "OtherWindow" is newer still and has the right size, but its name rules it out.
TEST_F(Bridge, BindsTheLatestSceneWindowOfExactlyTheSizeOnce)
{
    QMainWindow* first = scene({800, 548});
    QMainWindow* later = scene({800, 548});
    scene({800, 548}, "OtherWindow");
    QtDeskBridge bridge;
    RecordingDelegate delegate;
    bridge.setDelegate(&delegate);
    // The view handed over belongs to `first`, yet `later` is bound: the view has no say in the
    // choice.
    bridge.setnswindow({800, 548}, first->centralWidget());
    EXPECT_EQ(bridge.window(), later) << "the one nearest the end of the window list, named SceneWindow";
    EXPECT_EQ(delegate.caught, 1);
    // The fake host writes the level's number before the text: 8 for debug here, 2 for a warning
    // and 4 for an error in the tests below.
    EXPECT_TRUE(host_.has("8 [DeskBridge] setnswindow: 成功找到并设置窗口 - size: 800x548"))
        << ::testing::PrintToString(host_.lines());
    bridge.setnswindow({800, 548}, first->centralWidget());
    // No window has this size, but a bound bridge returns before it searches, so the binding and
    // the count stay as they are.
    bridge.setnswindow({400, 300}, first->centralWidget());
    EXPECT_EQ(bridge.window(), later) << "bound once";
    EXPECT_EQ(delegate.caught, 1) << "announced once";
}

// A failed search leaves the bridge unbound, so a later call with the right size can still
// succeed. The delegate hears only of the success.
TEST_F(Bridge, APassOfAnotherSizeBindsNothingAndALaterRightOneBinds)
{
    QtDeskBridge bridge;
    RecordingDelegate delegate;
    bridge.setDelegate(&delegate);
    scene({800, 548});
    struct Row {
        DeskSize size;
        const char* line;
    } misses[] = {
        {{400, 300}, "2 [DeskBridge] setnswindow: 未找到匹配的窗口 - size: 400x300"},
        {{800.5, 548}, nullptr},
        {{0, 0}, nullptr},
    };
    for (const Row& r : misses) {
        bridge.setnswindow(r.size, nullptr);
        EXPECT_EQ(bridge.window(), nullptr);
        if (r.line) {
            EXPECT_TRUE(host_.has(r.line)) << ::testing::PrintToString(host_.lines());
        }
    }
    EXPECT_EQ(delegate.caught, 0);
    QMainWindow* small = scene({400, 300});
    bridge.setnswindow({400, 300}, nullptr);
    EXPECT_EQ(bridge.window(), small);
    EXPECT_EQ(delegate.caught, 1);
}

// The whole log is compared, so this also fixes that alertLocate and closeWindow return silently
// when there is no window, while the other four requests each write one line.
TEST_F(Bridge, WithoutAWindowEachRequestLogsItsLineAtItsLevel)
{
    QtDeskBridge bridge;
    bridge.setIsMainWindow(true);
    bridge.hiddenWindowButton(kDeskButtonZoom);
    bridge.enableWindowDragAtPoint({10, 10});
    bridge.makeKeyAndOrderFront();
    bridge.alertLocate(kDeskLocateCentre);
    bridge.closeWindow();
    EXPECT_EQ(host_.lines(), (std::vector<std::string>{
                                 "4 [DeskBridge] setIsMainWindow: curNSWindow is nil",
                                 "2 [DeskBridge] hiddenWindowButton: curNSWindow is nil",
                                 "4 [DeskBridge] enableWindowDragAtPoint: curNSWindow is nil",
                                 "2 [DeskBridge] makeKeyAndOrderFront: curNSWindow is nil",
                             }));
    EXPECT_EQ(host_.appDelegate, nullptr) << "no window, no application delegate";
}

// Follows the main window through a refused close, the delayed change of presence, a reopen and
// the application's own close. The fake host's clock moves only through `advance`, so the 600 ms
// delay is checked to the millisecond without waiting.
TEST_F(Bridge, ClosingTheMainWindowHidesItAndLeavesOnlyTheTrayAfterTheDelay)
{
    QMainWindow* main = scene({800, 548}, "SceneWindow", "Main");
    QtDeskBridge bridge;
    bridge.setnswindow({800, 548}, main->centralWidget());
    bridge.setIsMainWindow(true);
    EXPECT_EQ(host_.appDelegate, &bridge) << "the main window's bridge answers for the application";
    // The presence is one variable for the whole process, and an earlier test may have left it at
    // accessory. Raising the main window sets it to regular, which gives this test a known start.
    bridge.makeKeyAndOrderFront();
    ASSERT_EQ(QtDeskBridge::activationPolicy(), ActivationPolicy::kRegular);
    SaveScreen(main, "deskbridge-main-window");

    // The bridge's event filter ignores the close event, hides the window and swallows the event,
    // so close() reports false.
    EXPECT_FALSE(main->close()) << "a close by the title bar or the window manager is refused";
    EXPECT_FALSE(main->isVisible());
    host_.advance(599);
    EXPECT_EQ(QtDeskBridge::activationPolicy(), ActivationPolicy::kRegular);
    // 599 + 1 reaches the 600 ms of kHideDelayMs, when the delayed job switches the presence.
    host_.advance(1);
    EXPECT_EQ(QtDeskBridge::activationPolicy(), ActivationPolicy::kAccessory);

    EXPECT_TRUE(bridge.applicationShouldHandleReopen());
    EXPECT_TRUE(main->isVisible()) << "a new start brings the window back";
    EXPECT_EQ(QtDeskBridge::activationPolicy(), ActivationPolicy::kRegular);
    EXPECT_TRUE(host_.has("8 [DeskBridge] applicationShouldHandleReopen"));

    // closeWindow sets a mark that lets its own close event through the filter. No delayed job is
    // queued on that path, so the presence is still regular after another 1000 ms.
    bridge.closeWindow();
    EXPECT_FALSE(main->isVisible()) << "the application's own close really closes";
    host_.advance(1000);
    EXPECT_EQ(QtDeskBridge::activationPolicy(), ActivationPolicy::kRegular) << "and is no hide";
}

// The filter is installed on any bound window, but it lets the close through unless the bridge is
// the main window's. The application slot is left alone as well.
TEST_F(Bridge, OtherWindowsCloseNormally)
{
    QMainWindow* alert = scene({400, 300}, "SceneWindow", "Alert");
    QtDeskBridge bridge;
    bridge.setnswindow({400, 300}, alert->centralWidget());
    bridge.setIsMainWindow(false);
    EXPECT_TRUE(alert->close());
    EXPECT_EQ(host_.appDelegate, nullptr);
}

// Three bridges bind the same window in turn: one started with the flag, one without it, and one
// destroyed before its delayed hide is due.
TEST_F(Bridge, AnAutomaticStartHidesTheMainWindowAfterTheDelayOnce)
{
    char tmpl[] = "/tmp/zv_bridge_XXXXXX";
    const std::string dir = ::mkdtemp(tmpl);
    host_.flagPath = dir + "/vynent_temp.conf";
    std::ofstream(host_.flagPath) << "autoLaunch=1";
    QMainWindow* main = scene({800, 548});
    {
        QtDeskBridge bridge;
        bridge.setnswindow({800, 548}, nullptr);
        // The flag is read and deleted inside this call, while the hide itself waits for the 600
        // ms delay.
        bridge.setIsMainWindow(true);
        EXPECT_FALSE(fs::exists(host_.flagPath)) << "read once, then deleted";
        host_.advance(599);
        EXPECT_TRUE(main->isVisible());
        host_.advance(1);
        EXPECT_FALSE(main->isVisible()) << "an automatic start leaves no window";
        EXPECT_EQ(QtDeskBridge::activationPolicy(), ActivationPolicy::kAccessory);
        // Brings the window back and makes the presence regular again, so the next bridge starts
        // with a visible window.
        bridge.makeKeyAndOrderFront();
        EXPECT_TRUE(main->isVisible());
    }
    // A start by the user (no flag) stays.
    QtDeskBridge second;
    second.setnswindow({800, 548}, nullptr);
    // The first bridge used up the flag file, so this call queues no hide and the window outlasts
    // the delay.
    second.setIsMainWindow(true);
    host_.advance(1000);
    EXPECT_TRUE(main->isVisible());
    // A bridge that is gone runs no delayed job.
    std::ofstream(host_.flagPath) << "autoLaunch=1";
    {
        QtDeskBridge gone;
        gone.setnswindow({800, 548}, nullptr);
        // Queues a hide and then loses its bridge at the end of the block. The job holds a guarded
        // pointer to the bridge and returns when that is null, so the window stays visible past
        // 600 ms.
        gone.setIsMainWindow(true);
    }
    host_.advance(1000);
    EXPECT_TRUE(main->isVisible());
    fs::remove_all(dir);
}

// Addresses come in through the application slot, which only the main window's bridge fills, and a
// bridge checks again that it is the main one before it passes them on.
TEST_F(Bridge, OpenedAddressesReachOnlyTheMainWindowsObject)
{
    QMainWindow* main = scene({800, 548});
    QMainWindow* other = scene({400, 300});
    QtDeskBridge mainBridge, otherBridge;
    RecordingDelegate mainDelegate, otherDelegate;
    mainBridge.setDelegate(&mainDelegate);
    otherBridge.setDelegate(&otherDelegate);
    mainBridge.setnswindow({800, 548}, main->centralWidget());
    otherBridge.setnswindow({400, 300}, other->centralWidget());
    mainBridge.setIsMainWindow(true);
    otherBridge.setIsMainWindow(false);
    ASSERT_EQ(host_.appDelegate, &mainBridge);

    const size_t before = host_.lines().size();
    host_.appDelegate->applicationOpenURLs({});
    EXPECT_EQ(host_.lines().size(), before) << "an empty list logs nothing";
    EXPECT_EQ(mainDelegate.from, nullptr);

    host_.appDelegate->applicationOpenURLs({"x-zudadizudid-auth://oauth?code=1", "x-zudadizudid-auth://b"});
    EXPECT_EQ(mainDelegate.from, &mainBridge);
    EXPECT_EQ(mainDelegate.urls.size(), 2u);
    EXPECT_TRUE(host_.has("8 [DeskBridge] application:openURLs: 收到 2 个 URL"));
    // Called directly, past the slot: this bridge has a delegate too, but it is not the main
    // window's and therefore keeps the addresses to itself.
    otherBridge.applicationOpenURLs({"x-zudadizudid-auth://c"});
    EXPECT_EQ(otherDelegate.from, nullptr) << "another window's bridge passes nothing on";

    // The delegate is told of the quit but cannot veto it, since the answer is true in any case.
    EXPECT_TRUE(host_.appDelegate->applicationShouldTerminate());
    EXPECT_EQ(mainDelegate.terminations, 1);
}

// A bridge that goes must not leave its dead address in the slot, nor clear a slot that another
// bridge holds by then. The destructor therefore compares the slot with itself before emptying it.
TEST_F(Bridge, TheMainBridgeGoingEmptiesTheApplicationSlotOnlyWhileItHoldsIt)
{
    QMainWindow* main = scene({800, 548});
    auto bridge = std::make_unique<QtDeskBridge>();
    bridge->setnswindow({800, 548}, main->centralWidget());
    bridge->setIsMainWindow(true);
    ASSERT_EQ(host_.appDelegate, bridge.get());
    bridge.reset();
    EXPECT_EQ(host_.appDelegate, nullptr);
    EXPECT_TRUE(host_.has("8 [DeskBridge] dealloc - 资源已清理"));

    QtDeskBridge held;
    held.setnswindow({800, 548}, main->centralWidget());
    held.setIsMainWindow(true);
    {
        QtDeskBridge other;
        other.setnswindow({800, 548}, main->centralWidget());
        other.setIsMainWindow(true);
        // `other` took the slot when it became the main one; handing it back by hand makes `other`
        // go while `held` is registered.
        host_.appDelegate = &held;
    }
    EXPECT_EQ(host_.appDelegate, &held);
}

// The window manager is asked for no title bar once a button is hidden (it
// may draw every button on one it draws); the window's own bar, above the
// content, shows the buttons left, and the title alone once none is.
TEST_F(Bridge, HiddenButtonsLeaveTheRestToTheWindowsOwnTitleBar)
{
    QMainWindow* main = scene({800, 548});
    QtDeskBridge bridge;
    bridge.setnswindow({800, 548}, main->centralWidget());
    // Taken before any button is hidden, as the base for the height that the window's own bar
    // adds.
    const int bare = main->height();
    // Names of the visible buttons on the window's own bar, sorted so that the order of the
    // children does not matter. The list is empty both without a bar and with a bar that has no
    // buttons, which is why the bar itself is looked up separately below.
    auto shownButtons = [&] {
        std::vector<std::string> names;
        if (auto* bar = main->findChild<QWidget*>("deskTitleBar"); bar && bar->isVisible())
            for (auto* b : bar->findChildren<QAbstractButton*>())
                if (b->isVisible())
                    names.push_back(b->objectName().toStdString());
        std::sort(names.begin(), names.end());
        return names;
    };
    // The rows build on one another: hidden buttons add up in the bridge, so `left` is what
    // remains after this row and all rows before it.
    struct Row {
        int64_t button;
        Qt::WindowType hint;
        std::vector<std::string> left;
    } rows[] = {{kDeskButtonZoom, Qt::WindowMaximizeButtonHint, {"deskCloseButton", "deskMinimiseButton"}},
                {kDeskButtonMinimise, Qt::WindowMinimizeButtonHint, {"deskCloseButton"}},
                {kDeskButtonClose, Qt::WindowCloseButtonHint, {}}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.button);
        bridge.hiddenWindowButton(r.button);
        // The bar is made by a zero-delay timer after the call, so it exists only once the events
        // have run.
        QApplication::processEvents();
        EXPECT_FALSE(main->windowFlags().testFlag(r.hint));
        EXPECT_TRUE(main->windowFlags().testFlag(Qt::FramelessWindowHint)) << "no title bar of the window manager's";
        auto* edge = main->findChild<QWidget*>("deskWindowEdge");
        ASSERT_NE(edge, nullptr) << "the window draws its own edge";
        EXPECT_EQ(edge->geometry(), main->rect());
        EXPECT_TRUE(main->isVisible());
        EXPECT_EQ(shownButtons(), r.left);
        EXPECT_EQ(main->centralWidget()->size(), QSize(800, 548)) << "the content keeps its size";
        ASSERT_NE(main->findChild<QWidget*>("deskTitleBar"), nullptr) << "the bar still moves the window";
        // The expected height is the same in each row: the bar is added with the first hidden
        // button and only its buttons change afterwards, so the window grows once.
        EXPECT_EQ(main->height(), bare + DeskTitleBar::kHeight);
        EXPECT_EQ(main->centralWidget()->geometry().top(), DeskTitleBar::kHeight) << "the content starts below the bar";
        if (r.button == kDeskButtonZoom)
            SaveScreen(main, "deskbridge-own-title-bar");
    }
    // An unknown number returns before the set of hidden buttons or the window flags are touched.
    bridge.hiddenWindowButton(9);  // no such button: nothing changes
    QApplication::processEvents();
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->height(), bare + DeskTitleBar::kHeight);
}

// The bar's buttons act on the window as the window manager's would; the
// main window's close only hides it.
TEST_F(Bridge, TheOwnTitleBarsButtonsMinimiseAndClose)
{
    QMainWindow* main = scene({800, 548});
    QtDeskBridge bridge;
    bridge.setnswindow({800, 548}, main->centralWidget());
    bridge.setIsMainWindow(true);
    bridge.hiddenWindowButton(kDeskButtonZoom);
    QApplication::processEvents();
    auto* bar = main->findChild<QWidget*>("deskTitleBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->findChild<QLabel*>("deskTitleLabel")->text(), main->windowTitle());
    // The title change reaches the bridge's event filter, which has the bar take its state from
    // the window again.
    main->setWindowTitle("Renamed");
    QApplication::processEvents();
    EXPECT_EQ(bar->findChild<QLabel*>("deskTitleLabel")->text(), "Renamed") << "the bar follows the title";
    bar->findChild<QAbstractButton*>("deskMinimiseButton")->click();
    QApplication::processEvents();
    EXPECT_TRUE(main->isMinimized());
    main->showNormal();
    // With the bridge marked as the main window's, a close asked for here has to end like one from
    // the window manager: hidden, with the window object kept.
    bar->findChild<QAbstractButton*>("deskCloseButton")->click();
    QApplication::processEvents();
    EXPECT_FALSE(main->isVisible()) << "the main window hides";
    EXPECT_NE(windows_.front().get(), nullptr);
}

// On a screen of 1000x800 at the origin, a 400x300 frame is centred at (300, 250) and goes to
// (600, 500) for the lower-right corner.
TEST_F(Bridge, PlacesTheWindowOnItsScreen)
{
    QMainWindow* alert = scene({400, 300});
    QtDeskBridge bridge;
    bridge.setnswindow({400, 300}, alert->centralWidget());
    const QRect screen = alert->screen()->geometry();
    const QSize frame = alert->frameGeometry().size();
    bridge.alertLocate(kDeskLocateCentre);
    QApplication::processEvents();
    EXPECT_EQ(alert->frameGeometry().topLeft(),
              screen.topLeft() + QPoint((screen.width() - frame.width()) / 2, (screen.height() - frame.height()) / 2));
    bridge.alertLocate(kDeskLocateLowerRight);
    QApplication::processEvents();
    // QRect's bottom right is the last point inside: in that example 600 + 400 - 1 = 999 and 500 +
    // 300 - 1 = 799, the same as the screen's.
    EXPECT_EQ(alert->frameGeometry().bottomRight(), screen.bottomRight());
    EXPECT_TRUE(host_.has("8 [DeskBridge] Dock is HIDDEN")) << "the offscreen screen has no panel";
}

TEST_F(Bridge, APointOutsideTheContentStartsNoDrag)
{
    QMainWindow* main = scene({800, 548});
    QtDeskBridge bridge;
    bridge.setnswindow({800, 548}, main->centralWidget());
    const size_t before = host_.lines().size();
    // The valid range leaves out its upper end, so y = 548 and x = 800 are the first values beyond
    // an 800x548 content. NAN would slip past plain comparisons and is caught by a separate check
    // for finite values.
    for (DeskPoint p : {DeskPoint{-1, 10}, DeskPoint{10, 548}, DeskPoint{800, 0}, DeskPoint{NAN, 1}, DeskPoint{400, 200}})
        bridge.enableWindowDragAtPoint(p);  // outside ignored; inside asks the window system (offscreen: refused)
    EXPECT_EQ(host_.lines().size(), before);
}

// The exit function is passed in, so the test can record the status and run on where the program
// would end.
TEST_F(Bridge, AnotherRunningInstanceEndsThisOneWithStatusZero)
{
    std::vector<int> exits;
    QtDeskBridge::makeSoureVynentUniqueness([&](int status) { exits.push_back(status); });
    EXPECT_TRUE(exits.empty()) << "alone: it runs on";
    host_.otherRunning = true;
    QtDeskBridge::makeSoureVynentUniqueness([&](int status) { exits.push_back(status); });
    // The braces make a vector with one element, 0: exit was called once, and not by the first
    // call.
    EXPECT_EQ(exits, std::vector<int>{0});
    ASSERT_FALSE(host_.lines().empty());
    EXPECT_THAT(host_.lines().back(), ::testing::StartsWith("4 *****The application is running****\n(localizedName :"));
    EXPECT_THAT(host_.lines().back(), ::testing::HasSubstr(" path："));
    EXPECT_THAT(host_.lines().back(), ::testing::HasSubstr("，bundleIdentifier："));
}

// Closing the main window and waiting out the delay leads to the accessory presence; only a change
// to the active state leads back.
TEST_F(Bridge, BecomingActiveWhileOnlyInTheTrayRestoresTheRegularPresence)
{
    QMainWindow* main = scene({800, 548});
    QtDeskBridge bridge;
    bridge.setnswindow({800, 548}, main->centralWidget());
    bridge.setIsMainWindow(true);
    main->close();
    host_.advance(QtDeskBridge::kHideDelayMs);
    ASSERT_EQ(QtDeskBridge::activationPolicy(), ActivationPolicy::kAccessory);
    // The desktop makes the application active again (the offscreen platform
    // keeps it active throughout, so its signal stands in for the change).
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(QtDeskBridge::activationPolicy(), ActivationPolicy::kAccessory);
    // The bridge connected to this signal when it became the main window's, so the emission runs
    // its handler directly. The handler restores the presence only for a main window that is in
    // the accessory state.
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(host_.has("8 [DeskBridge] applicationDidBecomeActiveNotification")) << ::testing::PrintToString(host_.lines());
    EXPECT_TRUE(host_.has("8 [DeskBridge] applicationDidBecomeActiveNotification - 恢复激活策略"));
    EXPECT_EQ(QtDeskBridge::activationPolicy(), ActivationPolicy::kRegular);
}

TEST_F(Bridge, TheModuleLoadsThroughTheApplicationsLoader)
{
    std::string why;
    // The loader puts its reason into `why` when it returns null, and the assertion below prints
    // it.
    DeskBridgeFactory* factory = DeskBridgeLoader::loadModule(ZV_DESKBRIDGE_MODULE, false, &why);
    ASSERT_NE(factory, nullptr) << why;
    EXPECT_EQ(factory->version(), DeskBridgeFactory::kVersion);
    // The host has to be set before a bridge is made and used, because its log lines go out
    // through it.
    factory->setHost(&host_);
    QMainWindow* main = scene({800, 548});
    std::unique_ptr<DeskBridge> bridge = factory->createDeskBridge();
    ASSERT_NE(bridge, nullptr);
    bridge->setnswindow({800, 548}, main->centralWidget());
    EXPECT_TRUE(host_.has("8 [DeskBridge] setnswindow: 成功找到并设置窗口 - size: 800x548"))
        << "the module writes through the host it was given";
    EXPECT_NE(factory->createTrackArea(), nullptr);
    EXPECT_NE(factory->createWifiProvider(), nullptr);
    // A bridge still logs and looks at the application slot through the host while it is
    // destroyed, so it goes first. The module is then detached from `host_`, which ends with this
    // test.
    bridge.reset();
    factory->setHost(nullptr);
}

}  // namespace
}  // namespace deskbridge
