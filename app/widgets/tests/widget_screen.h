// What the widgets' screen suites share: a fresh user on the manual runtime
// with the animations on its clock, the bundle's real texts in a chosen
// language, and an 800 x 548 main window in the dark look whose root
// controller is the top controller.
#pragma once

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "app/foundation/tests/app_scene.h"
#include "app/testkit/animation_driver.h"
#include "app/testkit/screen.h"
#include "app/uikit/ui_color.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_window.h"

// The main window's root: the screens' plain background. A widget under test
// shows over what its screen would show; these suites have no real screen to
// put there, and made-up content would show a page no user ever sees.
class DarkRootController : public UIViewController {
public:
    void loadView() override
    {
        auto* v = new UIView;
        v->setObjectName("DarkRoot");
        v->setBackgroundColor(QColor(18, 18, 18));
        setView(v);
    }
};

class OneWindowDelegate : public UISceneDelegate {
public:
    void sceneWillConnect(UIWindowScene* scene, UISceneSession*, const std::optional<NSUserActivity>&) override
    {
        auto* w = new UIWindow(scene);
        w->setFixedSize(800, 548);
        w->setRootViewController(new DarkRootController);
        w->makeKeyAndVisible();
    }
};

class WidgetScreen : public testing::Test {
protected:
    // `locale` as LANG: "en_US.UTF-8" or "zh_CN.UTF-8".
    explicit WidgetScreen(const char* locale = "en_US.UTF-8")
    {
        bundle_ = std::make_unique<ScopedSeam<Bundle>>(BundleForLocale(locale));
        DynamicColor::setAppearanceOverrideForTesting(DynamicColor::Appearance::kDark);
    }
    ~WidgetScreen() override
    {
        if (opened_) {
            UIApplication::sharedApplication()->destroyAllSessions();
            scene.drain();
            UIApplication::sharedApplication()->setSceneDelegate(nullptr);
        }
        DynamicColor::setAppearanceOverrideForTesting(std::nullopt);
    }

    // The main window, opened on first use.
    UIWindow* mainWindow()
    {
        if (!opened_) {
            opened_ = true;
            UIApplication::sharedApplication()->setSceneDelegate(std::make_shared<OneWindowDelegate>());
            UIApplication::sharedApplication()->requestSceneSessionActivation(std::nullopt);
            scene.drain();
            QApplication::processEvents();
        }
        auto windows = UIApplication::sharedApplication()->windows();
        return windows.empty() ? nullptr : windows.front();
    }
    UIViewController* root() { return mainWindow() ? mainWindow()->rootViewController() : nullptr; }

    // Virtual time for the queues, the timers and the animations.
    void advance(int64_t ms) { driver_.advance(scene.rt(), ms); }
    void drain()
    {
        scene.drain();
        QApplication::processEvents();
        // deleteLater's deletions, which only an event loop's return would run.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // A click through the window system at the widget's place, as a user's:
    // what lies there takes it (a widget that lets clicks through does not).
    static void click(QWidget* widget, QPoint at = QPoint())
    {
        QPoint local = at.isNull() ? widget->rect().center() : at;
        QWidget* top = widget->window();
        if (!top->isVisible()) {
            top->show();
            (void)QTest::qWaitForWindowExposed(top);
        }
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, Qt::NoModifier, widget->mapTo(top, local));
        QApplication::processEvents();
    }

    AppScene scene;
    VirtualAnimationDriver driver_;

private:
    std::unique_ptr<ScopedSeam<Bundle>> bundle_;
    bool opened_ = false;
};

class ChineseWidgetScreen : public WidgetScreen {
protected:
    ChineseWidgetScreen() : WidgetScreen("zh_CN.UTF-8") {}
};
