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

// The main window's root: the screen background with a line of content, so
// a dimmed backdrop shows something under it.
class DarkRootController : public UIViewController {
public:
    void loadView() override
    {
        auto* v = new UIView;
        v->setObjectName("DarkRoot");
        v->setBackgroundColor(QColor(18, 18, 18));
        auto* line = new UILabel(QRectF(24, 20, 600, 24), v);
        line->setTextColor(QColor::fromRgbF(1, 1, 1, 0.8f));
        line->setText(QString::fromUtf8("成员列表 · Members"));
        auto* row = new UIView(QRectF(24, 56, 752, 48), v);
        row->setBackgroundColor(QColor(31, 31, 31));
        row->layer()->setCornerRadius(6);
        auto* name = new UILabel(QRectF(16, 12, 400, 24), row);
        name->setTextColor(QColor::fromRgbF(1, 1, 1, 0.6f));
        name->setText(QString::fromUtf8("Work PC  10.26.0.12  已连接"));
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
