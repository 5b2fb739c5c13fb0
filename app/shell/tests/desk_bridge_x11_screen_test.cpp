// The application's windows with the desktop bridge module on a virtual X
// server under openbox (CTest runs this suite through the bridge's
// xvfb_scene.sh): what the window manager drew around them (the main
// window, the threat alert, the About window), read from its frames, holds
// none of the title-bar buttons a window hides; the buttons left are the
// window's own. PNGs of the windows with their frames.
#ifdef ZV_DESKBRIDGE_REAL

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QTest>

#include <algorithm>
#include <iostream>
#include <optional>

#include <gmock/gmock.h>

#include "app/shell/tests/shell_fixture.h"
#include "app/testkit/drawn_frame.h"
#include "app/testkit/screen.h"

namespace {

class ShellOnX11 : public ShellFixture {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server with a window manager: CTest runs it through xvfb_scene.sh";
        std::string why;
        DeskBridgeFactory* factory = DeskBridgeLoader::loadModule(ZV_DESKBRIDGE_REAL, false, &why);
        ASSERT_NE(factory, nullptr) << why;
        DeskBridgeLoader::setFactoryForTesting(factory);
        ThreatAlertStandIn::Register();
    }
    // Runs the main queue and the window system's events for `ms`.
    void settle(int ms)
    {
        for (int waited = 0; waited < ms; waited += 50) {
            drain();
            QTest::qWait(50);
        }
    }
    // The frame the window manager drew around `w`, once it stays the same
    // for a tenth of a second (at most 5 s).
    zv_x11::DrawnFrame frameOf(QWidget* w)
    {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        std::optional<zv_x11::DrawnFrame> last;
        for (int i = 0; i < 50; ++i) {
            auto now = zv_x11::ReadDrawnFrame(x11->connection(), xcb_window_t(w->winId()));
            if (now && last && now->frame == last->frame && now->buttons == last->buttons)
                break;
            last = now;
            settle(100);
        }
        EXPECT_TRUE(last.has_value()) << "the window is gone from the server";
        return last.value_or(zv_x11::DrawnFrame{});
    }
    void saveFrame(const zv_x11::DrawnFrame& frame, const std::string& name)
    {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        const QImage shot = zv_x11::GrabFrame(x11->connection(), frame);
        const QString file = QString::fromStdString(ScreensDirectory() + "/" + name + ".png");
        EXPECT_TRUE(!shot.isNull() && shot.save(file)) << "no PNG " << file.toStdString();
        std::cout << "  screen: " << file.toStdString() << "\n";
    }
    static std::vector<std::string> ownButtons(QWidget* w)
    {
        std::vector<std::string> names;
        if (auto* bar = w->findChild<QWidget*>("deskTitleBar"); bar && bar->isVisible())
            for (auto* b : bar->findChildren<QAbstractButton*>())
                if (b->isVisible())
                    names.push_back(b->objectName().toStdString());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ShellOnX11, TheWindowManagerDrawsNoButtonAWindowHides)
{
    UIWindow* main = openMain();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main, 5000));
    RuzNewScenceManager::openSaveAlertType("trojan", "/nonexistent/threat.bin");
    settle(300);
    UIWindow* alert = windowOf("RuzZovoSafeAlertViewController");
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert, 5000));
    RuzNewScenceManager::openAbout();
    settle(300);
    UIWindow* about = windowOf("RuzMacatalystAboutController");
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about, 5000));
    settle(500);

    struct Row {
        const char* name;
        UIWindow* window;
        std::vector<std::string> own;  // the buttons the window's own bar shows
        QSize content;
    } rows[] = {{"main-window", main, {"deskCloseButton", "deskMinimiseButton"}, {800, 548}},
                {"threat-alert", alert, {}, {400, 220}},
                {"about", about, {"deskCloseButton"}, {330, 396}}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each on top for its grab: the windows open over each other.
        r.window->raise();
        r.window->activateWindow();
        settle(300);
        const zv_x11::DrawnFrame f = frameOf(r.window);
        std::cout << r.name << ": the window manager drew " << zv_x11::Describe(f).toStdString() << "\n";
        saveFrame(f, std::string("shell-x11-") + r.name + "-frame");
        EXPECT_TRUE(f.buttons.empty()) << "the window manager drew " << f.buttons.size() << " title-bar buttons";
        EXPECT_EQ(ownButtons(r.window), r.own);
        EXPECT_NE(r.window->findChild<QWidget*>("deskTitleBar"), nullptr) << "a bar of its own, which moves it";
        EXPECT_EQ(r.window->centralWidget()->size(), r.content) << "the content keeps its size";
        EXPECT_TRUE(r.window->geometry().contains(r.window->centralWidget()->geometry().translated(r.window->geometry().topLeft())))
            << "nothing of the content outside the window";
    }
}

}  // namespace

#endif
