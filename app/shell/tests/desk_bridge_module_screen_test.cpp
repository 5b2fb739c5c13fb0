// The windows with a bridge module loaded through the loader (the tests'
// small module): the version check, the owner rule of installed builds, and
// the main window's bridge answering for the application.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>

#include "app/shell/tests/shell_fixture.h"
#include "app/testkit/screen.h"
#include "app/widgets/custom_position_bubble_view.h"

namespace {

class Module : public ShellFixture {
protected:
    // Loads the module at `path` in place of the tests' bridges and opens the
    // main window, whose bridge must then be the module's and answer for the application.
    UIWindow* openMainWithModule(const char* path)
    {
        // The `false` turns off the check of owner and mode, so a module from the build tree can
        // load. This helper returns a value and so cannot use ASSERT; it returns null instead, and
        // each caller asserts on that.
        std::string why;
        DeskBridgeFactory* factory = DeskBridgeLoader::loadModule(path, false, &why);
        EXPECT_NE(factory, nullptr) << why;
        if (!factory)
            return nullptr;
        EXPECT_EQ(factory->version(), DeskBridgeFactory::kVersion);
        // Must come before openMain(), because the bridge is bound while the main window opens;
        // the log line below shows that this happened.
        DeskBridgeLoader::setFactoryForTesting(factory);
        UIWindow* main = openMain();
        EXPECT_TRUE(log_->has("M [DeskBridge] setnswindow: 成功找到并设置窗口 - size: 800x548"))
            << ::testing::PrintToString(log_->lines());
        DeskApplicationDelegate* app = UIApplication::sharedApplication()->applicationDelegate();
        EXPECT_NE(app, nullptr) << "the main window's bridge answers for the application";
        // The fallback would pass the null check above as well, so the cast has to fail to show
        // that the module's own bridge is in place.
        EXPECT_EQ(dynamic_cast<FallbackDeskBridge*>(app), nullptr) << "the module's bridge, not the fallback";
        return app ? main : nullptr;
    }
    // QTest keeps the buttons it pressed down across tests; one left down
    // makes every later move a drag, which no hover tracking sees.
    static void releaseButtonsLeftDown(QWidget* on)
    {
        // Releases only buttons that QTest's own record holds as down. A release without a press
        // would be an event of its own and could disturb the widget under test.
        for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton, Qt::BackButton, Qt::ForwardButton})
            if (QTestPrivate::qtestMouseButtons.testFlag(b)) QTest::mouseRelease(on, b);
    }
};

TEST_F(Module, LoadedModuleBindsTheMainWindowAndAnswersForTheApplication)
{
    UIWindow* main = openMainWithModule(ZV_DESKBRIDGE_STUB);
    ASSERT_NE(main, nullptr);

    std::vector<std::string> opened;
    int exits = 0;
    // Both actions hold references to locals of this test, so they must not be called once it has
    // returned.
    RuzMacMaintabViewController::main()->openURLsAction = [&](const std::vector<std::string>& u) { opened = u; };
    RuzMacMaintabViewController::main()->exitAction = [&] { ++exits; };
    UIApplication::sharedApplication()->openURLs({"x-zudadizudid-auth://oauth?code=1"});
    EXPECT_EQ(opened, std::vector<std::string>{"x-zudadizudid-auth://oauth?code=1"});
    // Hidden first, so that being visible after reopen() can only come from the bridge's answer.
    main->hide();
    UIApplication::sharedApplication()->reopen();
    EXPECT_TRUE(main->isVisible()) << "a second start brings the window back";
    EXPECT_TRUE(log_->has("M [DeskBridge] applicationShouldHandleReopen"));
    // Asks the delegate directly instead of quitting, which would end the test program. The answer
    // must be yes, and the exit action must have run exactly once.
    EXPECT_TRUE(UIApplication::sharedApplication()->applicationDelegate()->applicationShouldTerminate());
    EXPECT_EQ(exits, 1) << "quit runs the main window's exit action";
    SaveScreen(main, "shell-main-window-with-module");

    // The sessions go first, then the main controller; afterwards the application must hold no
    // pointer to the bridge that went with them.
    UIApplication::sharedApplication()->destroyAllSessions();
    RuzMacMaintabViewController::resetMain();
    EXPECT_EQ(UIApplication::sharedApplication()->applicationDelegate(), nullptr) << "a bridge that goes empties the slot";
}

#ifdef ZV_DESKBRIDGE_REAL
TEST_F(Module, TheDesktopBridgeModuleHidesTheMainWindowOnCloseAndBringsItBack)
{
    UIWindow* main = openMainWithModule(ZV_DESKBRIDGE_REAL);
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(main->windowFlags().testFlag(Qt::WindowMaximizeButtonHint)) << "the main window has no zoom";
    main->show();
    drain();
    // QWidget::close() returns false when the close event is refused. The window is then hidden
    // but still exists, so `main` stays usable and reopen() can show it again.
    EXPECT_FALSE(main->close()) << "a close by the title bar only hides the main window";
    EXPECT_FALSE(main->isVisible());
    UIApplication::sharedApplication()->reopen();
    EXPECT_TRUE(main->isVisible()) << "a second start brings it back";
    std::vector<std::string> opened;
    RuzMacMaintabViewController::main()->openURLsAction = [&](const std::vector<std::string>& u) { opened = u; };
    UIApplication::sharedApplication()->openURLs({"x-zudadizudid-auth://oauth?code=3"});
    EXPECT_EQ(opened, std::vector<std::string>{"x-zudadizudid-auth://oauth?code=3"});
    SaveScreen(main, "shell-main-window-desktop-bridge-module");
    UIApplication::sharedApplication()->destroyAllSessions();
    RuzMacMaintabViewController::resetMain();
    EXPECT_EQ(UIApplication::sharedApplication()->applicationDelegate(), nullptr);
}

TEST_F(Module, AHoverBubbleFollowsThePointerThroughTheModulesTracking)
{
    UIWindow* main = openMainWithModule(ZV_DESKBRIDGE_REAL);
    ASSERT_NE(main, nullptr);
    auto* button = new QPushButton("Packet loss", main);
    button->setObjectName("HoverAnchor");
    // The anchor covers x 340 to 459 and y 300 to 331, so the point (20, 500) used below lies
    // outside it in both directions.
    button->setGeometry(340, 300, 120, 32);
    button->show();
    main->show();
    QApplication::setActiveWindow(main);
    drain();
    ASSERT_TRUE(main->isActiveWindow());
    releaseButtonsLeftDown(main);
    // Start with the pointer away from the anchor, so the first move enters it.
    QTest::mouseMove(main, QPoint(20, 500));
    drain();

    auto* bubble = new CustomPositionBubbleView();
    auto* tip = new QLabel("The share of pings without an answer");
    tip->setObjectName("HoverTip");
    tip->setFixedSize(290, 40);
    tip->setStyleSheet("color: white; padding: 8px;");
    // Setting up ties the tip to the anchor but shows nothing yet; only the pointer's entry does.
    bubble->setupHoverBubbleWith(tip, button, BubbleDirection::top);
    ASSERT_NE(bubble->trackArea(), nullptr) << "the module gives the tracking object";
    EXPECT_FALSE(bubble->isVisible());

    QTest::mouseMove(button, button->rect().center());
    drain();
    EXPECT_TRUE(bubble->isMouseInSource());
    EXPECT_TRUE(bubble->isVisible()) << "the pointer on the anchor shows the bubble";
    // The bubble already counts as visible; running out the fade lets the picture show its final
    // look.
    rt_->Advance(WindowOverlayView::kFadeMs);
    rt_->RunUntilIdle();
    SaveScreen(main, "shell-hover-bubble-real-tracking");

    // Off the anchor into empty space: gone after the grace and the fade.
    QTest::mouseMove(main, QPoint(20, 500));
    drain();
    // The pointer's state changes at once, while the bubble itself needs the grace and then the
    // fade, both added up in the next step.
    EXPECT_FALSE(bubble->isMouseInSource());
    rt_->Advance(CustomPositionBubbleView::kHoverGraceMs + WindowOverlayView::kFadeMs);
    rt_->RunUntilIdle();
    EXPECT_FALSE(bubble->isVisible());
    // The bubble goes before the window, because its anchor button is a child of that window and
    // dies with it.
    delete bubble;
    UIApplication::sharedApplication()->destroyAllSessions();
    RuzMacMaintabViewController::resetMain();
}
#endif

TEST_F(Module, WithoutTheModuleTheFallbackStillAnswersAndAddressesWaitForIt)
{
    // No module: the built-in bridge.
    NoDeskBridgeModuleFactory none;
    DeskBridgeLoader::setFactoryForTesting(&none);
    std::vector<std::string> opened;
    // A first start's own addresses come before the main window is bound.
    UIApplication::sharedApplication()->openURLs({"x-zudadizudid-auth://oauth?code=2"});
    // Set before openMain(): the address sent above is kept until the bridge is bound, and it
    // needs this action as its target when it is handed over. A late action would leave `opened`
    // empty.
    RuzMacMaintabViewController::main()->openURLsAction = [&](const std::vector<std::string>& u) { opened = u; };
    UIWindow* main = openMain();
    ASSERT_NE(main, nullptr);
    // Here the cast must succeed, the reverse of openMainWithModule(): with no module factory the
    // built-in bridge takes the delegate's place.
    ASSERT_NE(dynamic_cast<FallbackDeskBridge*>(UIApplication::sharedApplication()->applicationDelegate()), nullptr);
    EXPECT_EQ(opened, std::vector<std::string>{"x-zudadizudid-auth://oauth?code=2"});
    main->hide();
    UIApplication::sharedApplication()->reopen();
    EXPECT_TRUE(main->isVisible());
    SaveScreen(main, "shell-main-window-fallback");
}

TEST_F(Module, InstalledBuildsLoadOnlyRootsUnwritableFiles)
{
    // mkdtemp() writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zv_module_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    ::chmod(dir.c_str(), 0755);
    std::string file = dir + "/DeskBridge.so";
    std::filesystem::copy_file(ZV_DESKBRIDGE_STUB, file);
    // One case for the check; `refusal` is the exact text expected, and an empty one means the
    // file is accepted. Rows after the first change one thing each, so a failure points at a
    // single rule.
    struct Row {
        const char* name;
        mode_t fileMode, dirMode;
        uid_t owner;
        std::string refusal;
    } rows[] = {
        {"root's 0644 in a 0755 folder", 0644, 0755, 0, ""},
        {"group-writable file", 0664, 0755, 0, "writable by others: " + file},
        {"world-writable folder", 0644, 0777, 0, "writable by others: " + dir},
        {"another user's file", 0644, 0755, 65534, "not owned by root: " + file},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Only root may give a file to another user. For a user with id 1000 neither owner 0 nor
        // 65534 matches, so each row is skipped.
        if (::geteuid() != 0 && r.owner != ::geteuid())
            continue;
        ASSERT_EQ(::chown(file.c_str(), r.owner, 0), 0);
        ::chmod(file.c_str(), r.fileMode);
        ::chmod(dir.c_str(), r.dirMode);
        // 0664 adds the group's write bit 020 to 0644, and 0777 adds 022 to 0755; either is enough
        // for a refusal, which names the file or the folder at fault.
        EXPECT_EQ(DeskBridgeLoader::refusal(file, true), r.refusal);
        EXPECT_EQ(DeskBridgeLoader::refusal(file, false), "") << "test builds load the build tree's module";
    }
    std::string why;
    ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
    ::chmod(dir.c_str(), 0755);
    ::chmod(file.c_str(), 0666);
    // The loader must apply the same check before it loads anything: no factory comes back, and
    // the reason carries the prefix "module refused - ".
    EXPECT_EQ(DeskBridgeLoader::loadModule(file, true, &why), nullptr);
    EXPECT_EQ(why, "module refused - writable by others: " + file);
    // A file that does not exist gets its own reason and is not reported as a wrong owner.
    EXPECT_EQ(DeskBridgeLoader::refusal(dir + "/missing.so", true), "missing: " + dir + "/missing.so");
    std::filesystem::remove_all(dir);
}

}  // namespace
