// Turns every connecting scene into the single main window or into the
// secondary window its activity names.
#pragma once

#include <QSize>

#include <functional>
#include <string>

#include "app/uikit/ui_window.h"

class SceneDelegate : public UISceneDelegate {
public:
    void sceneWillConnect(UIWindowScene* scene, UISceneSession* session,
                          const std::optional<NSUserActivity>& activity) override;
    void sceneDidBecomeActive(UIWindowScene* scene) override;
    void sceneDidDisconnect(UIWindowScene* scene) override;

    void setupRootViewControllerWithScene(UIWindowScene* scene);
    void openNewWindowWithScene(UIWindowScene* scene, const NSUserActivity& activity);

    // What the update command runs (the main window's version check).
    static std::function<void()>& updateCommand();

    // "w,h" with both parts whole numbers 1-10000; anything else is 800 x 548.
    static QSize parseSize(const std::string& text);
};
