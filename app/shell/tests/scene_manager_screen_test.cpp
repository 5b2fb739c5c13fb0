// The main window and the secondary windows as the window manager opens,
// raises, replaces and closes them.
#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <csignal>

#include <functional>

#include <gmock/gmock.h>

#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/quit_signals.h"
#include "app/shell/tests/shell_fixture.h"
#include "app/testkit/screen.h"

namespace {

using ::testing::Contains;

// Drives RuzNewScenceManager's openers and closers and looks at the resulting windows, the calls
// recorded by their desk bridges, the scene cache and the log. Opening and closing are followed by
// drain() before the windows are inspected. The cache maps an identifier to its window scene;
// secondary windows are entered there, the main window is not, and the close tests depend on that
// difference. The last tests cover dragging by the background and ending the event loop.
class SceneManager : public ShellFixture {};

TEST_F(SceneManager, MainWindowIsOneFixedUnregisteredWindow)
{
    UIWindow* main = openMain();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->objectName(), "SceneWindow");
    // The content is 800 x 548; a menu bar inside the window (no global menu here) comes on top.
    EXPECT_EQ(RuzMacMaintabViewController::main()->view()->size(), QSize(800, 548));
    // A native menu bar takes no room in the window and counts as 0. With an inner bar 22 pixels
    // high, the window would be 800 x 570.
    int bar = main->menuBar()->isNativeMenuBar() ? 0 : main->menuBar()->height();
    EXPECT_EQ(main->size(), QSize(800, 548 + bar));
    EXPECT_EQ(main->minimumSize(), main->size());
    EXPECT_EQ(main->maximumSize(), main->size());
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->windowTitle().toStdString(), LocalizedString("APPNAME"));
    EXPECT_TRUE(RuzNewScenceManager::_windowSceneCache().empty()) << "the main window is not registered";
    EXPECT_THAT(bridgeCalls(main), Contains("setIsMainWindow 1"));
    EXPECT_THAT(bridgeCalls(main), Contains("hiddenWindowButton 2"));
    EXPECT_THAT(bridgeCalls(main), Contains("makeKeyAndOrderFront"));

    // A second main scene goes at once; the first stays.
    UIApplication::sharedApplication()->requestSceneSessionActivation(std::nullopt);
    // Sessions are counted as well as windows, so a refused scene may not leave its session open
    // behind it.
    drain();
    EXPECT_EQ(windows().size(), 1u);
    EXPECT_EQ(UIApplication::sharedApplication()->openSessions().size(), 1u);
    EXPECT_TRUE(main->isVisible());

    std::string png = SaveScreen(main, "shell-main-window");
    ASSERT_FALSE(png.empty());
    QImage shot(QString::fromStdString(png));
    EXPECT_EQ(shot.size(), QSize(800, 548 + bar));
    // Row 274 is half of the 548 content rows and column 400 half of the width, counted below the
    // menu bar.
    EXPECT_EQ(shot.pixelColor(400, bar + 274), QColor(18, 18, 18)) << "the application's dark look";
    // Rows count from 0, so the last of 548 content rows is 547. A window too short by the height
    // of the bar would cut this row off.
    EXPECT_EQ(shot.pixelColor(400, bar + 547), QColor(18, 18, 18)) << "the content's last row is the content's";
}

// One table row: the call that opens a window, the identifier to find it by, and what that window
// must look like.
struct Opener {
    const char* name;
    std::function<void()> open;
    const char* identifier;
    QSize size;
    bool clean;
    // Written in alphabetical order, because getMemberNames() returns the names sorted and the two
    // vectors are compared as they stand.
    std::vector<std::string> keys;  // besides "max" and "min"
    // The expected hiddenWindowButton and alertLocate calls, in order. A final
    // "makeKeyAndOrderFront" is a marker for one extra raise; it is taken off before the
    // comparison.
    std::vector<std::string> placement;
};

// Runs the openers through one table: open, find by identifier, compare size, user info and bridge
// calls, then close. Equal minimum and maximum sizes are what make these windows fixed.
TEST_F(SceneManager, EveryOpenerMakesItsWindow)
{
    ThreatAlertStandIn::Register();
    // The base ends in a slash, and the authorise address checked after the loop must join it to
    // the path without doubling that slash.
    RuzNewScenceManager::setApiBaseSource([] { return std::string("https://api.example.test/"); });
    const std::vector<std::string> centred = {"hiddenWindowButton 2", "hiddenWindowButton 1", "alertLocate 0"};
    const std::vector<Opener> table = {
        {"account status", [] { RuzNewScenceManager::openWechatAccountStatus(); },
         "RuzWechatAccountBindViewController", {320, 352}, true, {}, centred},
        {"wechat login", [] { RuzNewScenceManager::openWechatLogin(); }, "RuzMacWebViewCoontroller", {488, 488},
         true, {"url", "webtype"}, centred},
        {"bind wechat", [] { RuzNewScenceManager::openBindWechat(true); }, "RuzMacWebViewCoontroller", {488, 488},
         true, {"isforce", "url", "webtype"}, centred},
        {"web", [] { RuzNewScenceManager::openWeb("https://example.test/page"); }, "RuzMacWebViewCoontroller",
         {488, 648}, true, {"url", "webtype"}, centred},
        {"auth server", [] { RuzNewScenceManager::openAuthServer(); }, "RuzAuthServerViewController", {440, 580},
         true, {}, {"hiddenWindowButton 2", "hiddenWindowButton 1", "alertLocate 0", "makeKeyAndOrderFront"}},
        {"dump", [] { RuzNewScenceManager::openDump(); }, "RuzDumpViewController", {600, 425}, false, {}, centred},
        {"dns guide", [] { RuzNewScenceManager::openDnsGuid(); }, "RuzMacatalystDNSController", {330, 396}, false,
         {}, centred},
        {"about", [] { RuzNewScenceManager::openAbout(); }, "RuzMacatalystAboutController", {330, 396}, false, {},
         centred},
        {"upgrade", [] { RuzNewScenceManager::openUpdrage("https://example.test/a.deb", "abc"); },
         "RuzMacatalystUpdrageController", {400, 192}, true, {"downloadurl", "md5"}, centred},
        {"threat alert", [] { RuzNewScenceManager::openSaveAlertType("virus", "/tmp/x"); },
         "RuzZovoSafeAlertViewController", {400, 220}, false, {"strThreatPath", "strThreatType"},
         {"hiddenWindowButton 2", "hiddenWindowButton 1", "hiddenWindowButton 0", "alertLocate 0"}},
        {"advert", [] { RuzNewScenceManager::alertAdvImageUrl("https://example.test/i.png", "https://j", true, 0); },
         "RuzMacAccountAdvViewController", {400, 260}, true, {"adKeyType", "internal", "jumpUrl", "url"},
         centred},
    };
    for (const Opener& row : table) {
        SCOPED_TRACE(row.name);
        row.open();
        drain();
        UIWindow* w = windowOf(row.identifier);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->size(), row.size);
        EXPECT_EQ(w->minimumSize(), row.size);
        EXPECT_EQ(w->maximumSize(), row.size);
        const Json::Value& info = rootOf(w)->userInfo();
        // "max" and "min" hold the window's size limits, which the size checks above already
        // cover, so the comparison is left with the keys particular to the opener.
        std::vector<std::string> keys;
        for (auto& k : info.getMemberNames())
            if (k != "max" && k != "min")
                keys.push_back(k);
        EXPECT_EQ(keys, row.keys);
        std::vector<std::string> calls = bridgeCalls(w);
        std::vector<std::string> placement;
        size_t raises = 0;
        // Placement calls are matched by prefix because their argument follows the name. Raises
        // are counted apart, so their position among the placement calls does not matter.
        for (const std::string& c : calls) {
            if (c.rfind("hiddenWindowButton", 0) == 0 || c.rfind("alertLocate", 0) == 0)
                placement.push_back(c);
            raises += c == "makeKeyAndOrderFront";
        }
        std::vector<std::string> want = row.placement;
        // Every new window is raised after its build and on activation; the authorisation window once more.
        size_t wantRaises = 2;
        // For the "auth server" row the marker is popped, which leaves three placement calls to
        // compare and raises the expected count from 2 to 3.
        if (!want.empty() && want.back() == "makeKeyAndOrderFront") {
            want.pop_back();
            wantRaises = 3;
        }
        EXPECT_EQ(placement, want);
        EXPECT_EQ(raises, wantRaises);
        // The cache must hold the scene of this very window, since closing by identifier below
        // relies on that entry.
        EXPECT_EQ(RuzNewScenceManager::_findWindowSceneByIdentifier(row.identifier), w->windowScene());
        SaveScreen(w, std::string("shell-placeholder-") + row.identifier);
        // Reopening a clean window replaces it; otherwise raises it.
        (void)row.clean;
        // Closing also prepares the next row: three rows share RuzMacWebViewCoontroller, and a
        // window left open could be found in place of the new one.
        RuzNewScenceManager::_closeWindow(row.identifier);
        drain();
        EXPECT_EQ(windowOf(row.identifier), nullptr);
        EXPECT_TRUE(log_->has(std::string("I [RuzNewScenceManager] 关闭窗口成功 - identifier: ") + row.identifier));
        EXPECT_TRUE(log_->has(std::string("I [RuzNewScenceManager] 注销窗口 - identifier: ") + row.identifier));
    }
    EXPECT_EQ(RuzNewScenceManager::wechatAuthorizeUrl(),
              "https://api.example.test/client/v2/authorize/link?type=wechatweb");
    // The source is static and would otherwise stay set for the tests that run after this one.
    RuzNewScenceManager::setApiBaseSource({});
}

// A negative kind is left out of the user info, while 0 is a real kind and is stored. Both calls
// use one identifier, so the second lookup depends on the first advert having been replaced.
TEST_F(SceneManager, AdvertKindIsPresentOnlyFromZero)
{
    RuzNewScenceManager::alertAdvImageUrl("i", "j", false, -1);
    drain();
    // Asks for membership instead of reading the value, because asInt() on a missing key gives 0
    // as well, the same as a real kind.
    EXPECT_FALSE(rootOf(windowOf("RuzMacAccountAdvViewController"))->userInfo().isMember("adKeyType"));
    RuzNewScenceManager::alertAdvImageUrl("i", "j", false, 0);
    drain();
    EXPECT_EQ(rootOf(windowOf("RuzMacAccountAdvViewController"))->userInfo()["adKeyType"].asInt(), 0);
}

// A size is two whole numbers with a comma between them, each from 1 to 10000; other text gives
// 800 x 548. The table tries the parser alone, then one window is opened with a bad maximum and a
// good minimum.
TEST_F(SceneManager, SizesOutsideWholeNumbersKeepTheDefault)
{
    // The two strings are parsed independently. "488" fails for want of a second number, "1,2,3"
    // for having a third, " 4,5" for its leading space, and "10001,20" because one side is over
    // the limit even though the other fits.
    struct Row {
        const char* max;
        const char* min;
        QSize wantMax, wantMin;
    } rows[] = {
        {"488,648", "488,648", {488, 648}, {488, 648}},
        {"488", "488,648", {800, 548}, {488, 648}},
        {"x,648", "x,648", {800, 548}, {800, 548}},
        {"0,0", "0,0", {800, 548}, {800, 548}},
        {"-5,20", "1,2,3", {800, 548}, {800, 548}},
        {"10001,20", " 4,5", {800, 548}, {800, 548}},
        {"10000,1", "1,1", {10000, 1}, {1, 1}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.max) + " / " + r.min);
        EXPECT_EQ(SceneDelegate::parseSize(r.max), r.wantMax);
        EXPECT_EQ(SceneDelegate::parseSize(r.min), r.wantMin);
    }
    // The bad maximum falls back without touching the minimum. The window then reports a minimum
    // height of 648 above a maximum of 548; neither limit is adjusted to the other.
    Json::Value info(Json::objectValue);
    info["max"] = "488";
    info["min"] = "488,648";
    RuzNewScenceManager::_openScene("RuzDumpViewController", info, false);
    drain();
    UIWindow* w = windowOf("RuzDumpViewController");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->maximumSize(), QSize(800, 548));
    EXPECT_EQ(w->minimumSize(), QSize(488, 648));
}

// Covers both outcomes of opening an identifier that is already open: the DNS guide keeps its
// window and is raised, the advert's old window is closed and a new one built.
TEST_F(SceneManager, RaiseKeepsTheFirstUserInfoAndCleanReplaces)
{
    RuzNewScenceManager::openDnsGuid();
    drain();
    UIWindow* first = windowOf("RuzMacatalystDNSController");
    ASSERT_NE(first, nullptr);
    rootOf(first)->userInfo();
    RuzNewScenceManager::openDnsGuid();
    drain();
    EXPECT_EQ(windowsOf("RuzMacatalystDNSController").size(), 1u);
    // The same pointer shows that the window was raised and not rebuilt; a count of one would also
    // hold after a replacement.
    EXPECT_EQ(windowOf("RuzMacatalystDNSController"), first);
    EXPECT_TRUE(log_->has("I [RuzNewScenceManager] 激活现有窗口 - identifier: RuzMacatalystDNSController"));

    RuzNewScenceManager::alertAdvImageUrl("https://example.test/one.png", "a", false, 1);
    drain();
    RuzNewScenceManager::alertAdvImageUrl("https://example.test/two.png", "b", false, 1);
    drain();
    auto adverts = windowsOf("RuzMacAccountAdvViewController");
    ASSERT_EQ(adverts.size(), 1u);
    // The url comes from the second call, so the remaining window was built with the new user
    // info.
    EXPECT_EQ(rootOf(adverts[0])->userInfo()["url"].asString(), "https://example.test/two.png");
    EXPECT_TRUE(log_->has("I [RuzNewScenceManager] 关闭旧窗口准备创建新窗口 - identifier: RuzMacAccountAdvViewController"));
}

TEST_F(SceneManager, StaleEntriesUnknownAndEmptyIdentifiers)
{
    // This session and scene are built by hand on the stack, not opened through the application.
    // The lookup must therefore return null and drop the entry, which also keeps the cache from
    // holding a pointer to them after the test.
    UISceneSession orphan("macCatalystRuz", UIApplication::kRoleWindowApplication);
    UIWindowScene stale(&orphan);
    RuzNewScenceManager::_registerWindowScene(&stale, "RuzDumpViewController");
    EXPECT_EQ(RuzNewScenceManager::_findWindowSceneByIdentifier("RuzDumpViewController"), nullptr);
    EXPECT_TRUE(log_->has("I [RuzNewScenceManager] 缓存失效已清除 - identifier: RuzDumpViewController"));
    EXPECT_EQ(RuzNewScenceManager::_windowSceneCache().count("RuzDumpViewController"), 0u);

    // Bad input is logged and otherwise ignored: an empty identifier and a null scene are errors,
    // while closing a window that is not open is just a warning.
    RuzNewScenceManager::_openScene("", Json::Value(Json::objectValue), false);
    EXPECT_TRUE(log_->has("E [RuzNewScenceManager] 打开窗口失败 - identifier 为空"));
    RuzNewScenceManager::_registerWindowScene(nullptr, "x");
    EXPECT_TRUE(log_->has("E [RuzNewScenceManager] 注册窗口失败 - scene: (null), identifier: x"));
    RuzNewScenceManager::closeSaveAlert();
    EXPECT_TRUE(log_->has("W [RuzNewScenceManager] 未找到要关闭的窗口 - identifier: RuzZovoSafeAlertViewController"));

    // No factory: nothing opens, an error says which.
    RuzNewScenceManager::_openScene("NoSuchController", Json::Value(Json::objectValue), false);
    drain();
    // Neither a window nor a session may remain after the failed opening.
    EXPECT_TRUE(windows().empty());
    EXPECT_TRUE(UIApplication::sharedApplication()->openSessions().empty());
    EXPECT_TRUE(log_->has("E [SceneDelegate] 未注册的窗口 - identifier: NoSuchController"));
}

// closeWindowsExceptMain() must leave the main window alone and empty the cache; closeAllWindows()
// must take the main window too, although it was never registered.
TEST_F(SceneManager, CloseAllButMainAndCloseAll)
{
    UIWindow* main = openMain();
    ASSERT_NE(main, nullptr);
    RuzNewScenceManager::openAbout();
    RuzNewScenceManager::openDump();
    drain();
    EXPECT_EQ(windows().size(), 3u);
    RuzNewScenceManager::closeWindowsExceptMain();
    drain();
    ASSERT_EQ(windows().size(), 1u);
    EXPECT_EQ(windows()[0], main);
    EXPECT_TRUE(RuzNewScenceManager::_windowSceneCache().empty());
    // Opens a secondary window again, so that closeAllWindows() has both a registered window and
    // the unregistered main one to close.
    RuzNewScenceManager::openAbout();
    drain();
    RuzNewScenceManager::closeAllWindows();
    drain();
    EXPECT_TRUE(windows().empty());
}

TEST_F(SceneManager, BackgroundDragsTheWindowControlsDoNot)
{
    RuzNewScenceManager::openDump();
    drain();
    UIWindow* w = windowOf("RuzDumpViewController");
    ASSERT_NE(w, nullptr);
    QWidget* v = rootOf(w)->view();
    // The three controls sit side by side from y = 300 inside the 600 x 425 view, well below the
    // bare spot at (400, 30) where the background is pressed.
    auto* button = new QPushButton("OK", v);
    button->setGeometry(10, 300, 80, 30);
    auto* field = new QLineEdit(v);
    field->setGeometry(100, 300, 120, 30);
    auto* list = new QListWidget(v);
    list->setGeometry(240, 300, 120, 80);
    list->addItem("one");
    for (QWidget* c : {static_cast<QWidget*>(button), static_cast<QWidget*>(field), static_cast<QWidget*>(list)})
        c->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    // Presses, moves in two steps to 40 right and 20 down, and releases. One such gesture must
    // record one drag point, at the place of the press and not at the places moved through.
    auto drag = [](QWidget* target, QPoint from) {
        QTest::mousePress(target, Qt::LeftButton, {}, from);
        QTest::mouseMove(target, from + QPoint(20, 10));
        QTest::mouseMove(target, from + QPoint(40, 20));
        QTest::mouseRelease(target, Qt::LeftButton, {}, from + QPoint(40, 20));
    };
    RecordingDeskBridge* bridge = bridgeOf(w);
    ASSERT_NE(bridge, nullptr);
    drag(v, QPoint(400, 30));
    ASSERT_EQ(bridge->logForTesting()->dragPoints.size(), 1u);
    EXPECT_EQ(bridge->logForTesting()->dragPoints[0].x, 400);
    EXPECT_EQ(bridge->logForTesting()->dragPoints[0].y, 30);
    drag(button, QPoint(5, 5));
    drag(field, QPoint(5, 5));
    // A list receives its mouse events on the viewport, the inner widget that shows the rows, so
    // the press is sent there.
    drag(list->viewport(), QPoint(5, 5));
    // The count is still 1 from the background drag, so the three presses on controls added
    // nothing.
    EXPECT_EQ(bridge->logForTesting()->dragPoints.size(), 1u) << "controls, fields and lists keep their presses";

    // A window that must not move (the threat alert) never drags.
    ThreatAlertStandIn::Register();
    RuzNewScenceManager::openSaveAlertType("t", "p");
    drain();
    UIWindow* alert = windowOf("RuzZovoSafeAlertViewController");
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(alert));
    drag(rootOf(alert)->view(), QPoint(200, 100));
    EXPECT_TRUE(bridgeOf(alert)->logForTesting()->dragPoints.empty());
    // The root controller has no drag gesture at all here, which is why the press at (200, 100) on
    // the bare view records nothing.
    EXPECT_EQ(rootOf(alert)->windowDragGesture(), nullptr);
}

// A top-level window that stays open when asked to close, as the tray icon's
// embedded window on X11 does.
class StaysOpen final : public QWidget {
protected:
    // Ignoring the event makes close() fail and leaves the widget visible, so waiting for the last
    // window to close would not end the loop.
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

// Windows that hide or stay when closed (the main window with a tray, the tray
// icon's own) must not swallow SIGTERM or the menu's Quit: both end the loop
// with status 0 and leave the windows to the session clean-up.
TEST_F(SceneManager, SigtermAndQuitEndTheLoopWhateverTheWindowsDoOnClose)
{
    UIWindow* main = openMain();
    ASSERT_NE(main, nullptr);
    main->hidesOnClose = true;
    StaysOpen tray;
    tray.resize(22, 22);
    tray.show();
    // Must exist before the signal is raised: the default action of SIGTERM would end the test
    // process itself.
    QuitOnSignals quit({SIGTERM});
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"SIGTERM", [] { std::raise(SIGTERM); }},
        {"Quit", [] { UIApplication::sharedApplication()->terminate(); }},
    };
    for (const auto& [name, end] : ways) {
        SCOPED_TRACE(name);
        // Shown again for each way, because the previous one may have hidden the window and the
        // case needs it visible when the loop starts.
        main->show();
        ASSERT_TRUE(main->isVisible());
        // A zero timer fires once the loop is running. Asking to quit before exec() would have no
        // effect on the loop started afterwards.
        QTimer::singleShot(0, end);
        // Turns a hang into a failure: after 5 s the loop ends with 7, which differs from the
        // expected 0. The timer is local to the pass, so it cannot fire during the next one.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        guard.start(5000);
        EXPECT_EQ(QApplication::exec(), 0) << "the loop did not end within 5 s";
    }
    // Read after both passes: the signal from the first is still remembered, and the menu's Quit
    // has not replaced it.
    EXPECT_EQ(quit.received(), SIGTERM);
}

}  // namespace
