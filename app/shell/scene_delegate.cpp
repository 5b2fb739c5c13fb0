/*
 * Decides what a newly connected scene becomes. A scene with an activity gets a secondary window
 * whose root controller is made from the activity's identifier and user info; one without gets the
 * main window, unless that exists already, in which case the new session is destroyed. Secondary
 * scenes with an identifier are registered with the window manager here and unregistered on
 * disconnect, through the activity stored on the scene. Windows are brought to the front a little
 * later through their controller's desktop bridge.
 */
#include "app/shell/scene_delegate.h"

#include <charconv>

#include <QApplication>

#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/shell/app_menu_bar.h"
#include "app/shell/root_controller_registry.h"
#include "app/shell/mainwindow/ruz_mac_maintab_view_controller.h"
#include "app/shell/ruz_new_scence_manager.h"

namespace {

const QSize kDefaultSize(RuzMacMaintabViewController::kWidth, RuzMacMaintabViewController::kHeight);

// The whole text must be one number: "640" passes, while "", "640px", " 640" and "+640" fail, as
// from_chars skips neither blanks nor a plus sign. Overflow is reported in ec. On failure out
// keeps its value.
bool ParseDimension(std::string_view part, int& out)
{
    int value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size() || value < 1 || value > 10000)
        return false;
    out = value;
    return true;
}

void RaiseLater(UIWindow* window, int64_t delayMs)
{
    // The window may be closed during the delay, so the task holds a QPointer and does nothing
    // once it is null.
    QPointer<UIWindow> target(window);
    MainQueue::Get().After(delayMs, [target] {
        if (!target)
            return;
        auto* root = qobject_cast<RuzNewSceneBaseViewController*>(target->rootViewController());
        // The bridge exists only after the controller's viewDidLoad.
        if (root && root->deskBridge())
            root->deskBridge()->makeKeyAndOrderFront();
    });
}

}  // namespace

QSize SceneDelegate::parseSize(const std::string& text)
{
    // A window of zero or absurd size would be unusable: such texts keep the default.
    auto comma = text.find(',');
    // Exactly one comma is accepted: "640,480" splits into 640 and 480, while "640" and
    // "640,480,1" give the default. "640, 480" also does, because of the blank before the second
    // number.
    if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos)
        return kDefaultSize;
    int w = 0, h = 0;
    std::string_view all(text);
    if (!ParseDimension(all.substr(0, comma), w) || !ParseDimension(all.substr(comma + 1), h))
        return kDefaultSize;
    return QSize(w, h);
}

void SceneDelegate::sceneWillConnect(UIWindowScene* scene, UISceneSession* session,
                                     const std::optional<NSUserActivity>& activity)
{
    if (activity) {
        openNewWindowWithScene(scene, *activity);
        return;
    }
    // Comparing meta objects matches this exact class, so a window rooted in a subclass would not
    // count as the main one.
    for (UIWindow* w : UIApplication::sharedApplication()->windows())
        if (w->rootViewController() && w->rootViewController()->metaObject() == &RuzMacMaintabViewController::staticMetaObject) {
            UIApplication::sharedApplication()->requestSceneSessionDestruction(session);
            return;
        }
    setupRootViewControllerWithScene(scene);
}

void SceneDelegate::setupRootViewControllerWithScene(UIWindowScene* scene)
{
    scene->titleHidden = true;
    // Equal maximum and minimum sizes make the main window's size fixed.
    scene->setMaximumSize(kDefaultSize);
    scene->setMinimumSize(kDefaultSize);
    auto* window = new UIWindow(scene);
    window->setRootViewController(RuzMacMaintabViewController::main());
    // The menu bar is the main window's: the fixed 800 x 548 is its content,
    // the bar comes on top where the desktop has no global menu.
    BuildAppMenuBar(window->menuBar(), AppMenuActions{
        [] { RuzNewScenceManager::openAbout(); },
        [] {
            if (SceneDelegate::updateCommand())
                SceneDelegate::updateCommand()();
        },
        [] { UIApplication::sharedApplication()->terminate(); },
    });
    window->menuBar()->setNativeMenuBar(true);
    window->applySceneSize();
    window->makeKeyAndVisible();
}

void SceneDelegate::openNewWindowWithScene(UIWindowScene* scene, const NSUserActivity& activity)
{
    if (activity.activityType != RuzNewScenceManager::kActivityType)
        return;
    // Kept on the scene because sceneDidDisconnect reads the identifier back from it to unregister
    // the window.
    scene->userActivity = activity;
    const std::string& identifier = activity.targetContentIdentifier;
    const Json::Value& info = activity.userInfo;
    // A missing or non-string value is passed as empty text, which has no comma and so yields the
    // default size.
    QSize max = parseSize(info.isObject() && info["max"].isString() ? info["max"].asString() : "");
    QSize min = parseSize(info.isObject() && info["min"].isString() ? info["min"].asString() : "");
    scene->titleHidden = true;
    scene->setMaximumSize(max);
    scene->setMinimumSize(min);
    RuzNewSceneBaseViewController* root = RootControllerRegistry::shared().make(identifier, info);
    if (!root) {
        // Nothing to show: the scene goes again rather than linger without a window.
        UIApplication::sharedApplication()->requestSceneSessionDestruction(scene->session());
        return;
    }
    auto* window = new UIWindow(scene);
    // The window becomes the root's Qt parent, so the controller is deleted along with it.
    root->setParent(window);
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    // Windows without an identifier stay out of the cache; sceneDidDisconnect makes the same test.
    if (!identifier.empty())
        RuzNewScenceManager::_registerWindowScene(scene, identifier);
    RaiseLater(window, 200);
}

void SceneDelegate::sceneDidBecomeActive(UIWindowScene* scene)
{
    auto windows = scene->windows();
    if (!windows.empty())
        RaiseLater(windows.front(), 100);
}

void SceneDelegate::sceneDidDisconnect(UIWindowScene* scene)
{
    if (scene->userActivity && !scene->userActivity->targetContentIdentifier.empty())
        RuzNewScenceManager::_unregisterWindowSceneForIdentifier(scene->userActivity->targetContentIdentifier);
}

// Returned by reference so the program can put another command in its place. The menu action
// fetches it at each click, so a replacement takes effect at once, and an empty function makes the
// click do nothing.
std::function<void()>& SceneDelegate::updateCommand()
{
    // The main window's version check, as its settings and the tray's item
    // start it: the offer, or what the check found, then the window shown.
    static std::function<void()> command = [] {
        if (auto log = Logger::logger())
            log->logInfo("[SceneDelegate] update command: the version check");
        RuzMacMaintabViewController::main()->updrageAlert();
    };
    return command;
}
