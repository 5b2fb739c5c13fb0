// Windows and scenes: a UIWindow is a top-level QMainWindow whose central
// widget is its root controller's view; a scene is one window's place in the
// application, a session the application's record of it. The application
// makes and ends sessions on the main queue and tells the scene delegate.
#pragma once

#include <json/value.h>

#include <QMainWindow>
#include <QPointer>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <deskbridge/desk_bridge.h>

#include "app/uikit/ui_view_controller.h"

class UIWindowScene;
class UISceneSession;

struct NSUserActivity {
    std::string activityType;
    std::string targetContentIdentifier;
    Json::Value userInfo{Json::objectValue};
};

class UIWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit UIWindow(UIWindowScene* scene);
    ~UIWindow() override;

    UIWindowScene* windowScene() const { return scene_; }
    void setRootViewController(UIViewController* controller);
    UIViewController* rootViewController() const { return root_; }
    // Shows the window and makes it the active one.
    void makeKeyAndVisible();
    // Fixes the window to its scene's size (800 x 548 without one) for its
    // content; a menu bar inside the window adds its height.
    void applySceneSize();
    // Closing by the title bar hides the window instead (the main window).
    bool hidesOnClose = false;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QPointer<UIWindowScene> scene_;
    QPointer<UIViewController> root_;
};

class UIWindowScene : public QObject {
    Q_OBJECT
public:
    explicit UIWindowScene(UISceneSession* session);
    ~UIWindowScene() override;

    UISceneSession* session() const { return session_; }
    std::vector<UIWindow*> windows() const;
    std::optional<NSUserActivity> userActivity;
    // Size restrictions, applied to the scene's windows.
    void setMinimumSize(QSize size);
    void setMaximumSize(QSize size);
    QSize minimumSize() const { return min_; }
    QSize maximumSize() const { return max_; }
    bool titleHidden = true;

private:
    friend class UIWindow;
    UISceneSession* session_;
    std::vector<QPointer<UIWindow>> windows_;
    QSize min_;
    QSize max_;
};

class UISceneSession : public QObject {
    Q_OBJECT
public:
    UISceneSession(std::string configurationName, std::string role);
    ~UISceneSession() override;
    UIWindowScene* scene() const { return scene_; }
    const std::string& configurationName() const { return configuration_; }
    const std::string& role() const { return role_; }

private:
    friend class UIApplication;
    std::string configuration_;
    std::string role_;
    UIWindowScene* scene_ = nullptr;
};

class UISceneDelegate {
public:
    virtual ~UISceneDelegate() = default;
    virtual void sceneWillConnect(UIWindowScene* scene, UISceneSession* session,
                                  const std::optional<NSUserActivity>& activity) = 0;
    virtual void sceneDidBecomeActive(UIWindowScene* scene) { (void)scene; }
    virtual void sceneDidDisconnect(UIWindowScene* scene) { (void)scene; }
};

class UIApplication : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kRoleWindowApplication = "UIWindowSceneSessionRoleApplication";

    static UIApplication* sharedApplication();

    // Every scene connects through this delegate (the program sets it once).
    void setSceneDelegate(std::shared_ptr<UISceneDelegate> delegate);
    std::vector<UISceneSession*> openSessions() const;
    // Every window of every open scene, in the order the scenes were made.
    std::vector<UIWindow*> windows() const;

    // Makes a new session on the main queue and connects its scene; then
    // the scene becomes active. `errorHandler` hears why nothing was made.
    void requestSceneSessionActivation(std::optional<NSUserActivity> activity,
                                       std::function<void(const std::string&)> errorHandler = {});
    // Ends a session on the main queue: its scene disconnects and its windows go.
    void requestSceneSessionDestruction(UISceneSession* session);
    // The controller on top of the key window: the presented one, if any.
    UIViewController* _topViewController() const;

    // The application's delegate for quit, reopen and opened addresses: the
    // main window's bridge, once bound. Not owned; null empties the slot.
    void setApplicationDelegate(DeskApplicationDelegate* delegate);
    DeskApplicationDelegate* applicationDelegate() const { return appDelegate_; }
    // The terminate path (the menu's Quit): the delegate hears it first, then
    // the event loop ends.
    void terminate();
    // A second start asked for the window: the delegate brings it forward.
    void reopen();
    // Addresses to open: handed to the delegate, or kept until there is one
    // (a first start's own addresses arrive before the main window is bound).
    void openURLs(const std::vector<std::string>& urls);

    // Ends every session now (the end of a test or of the program).
    void destroyAllSessions();

private:
    UIApplication() = default;
    void connect(std::optional<NSUserActivity> activity, std::function<void(const std::string&)> errorHandler);
    void destroy(UISceneSession* session);

    std::shared_ptr<UISceneDelegate> delegate_;
    std::vector<std::unique_ptr<UISceneSession>> sessions_;
    DeskApplicationDelegate* appDelegate_ = nullptr;
    std::vector<std::string> pendingURLs_;
};
