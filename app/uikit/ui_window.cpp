/*
 * Runs the windows, scenes and sessions of the application. A session owns its scene and the scene
 * deletes its windows, so removing a session from the application's list takes all of them down.
 * Requests to open or end a session are queued on the main queue and carried out later by connect
 * and destroy, which tell the scene delegate. Windows turn their show and hide events into
 * appearance calls for the root controller. URLs that arrive before an application delegate is set
 * are held and handed over when it comes.
 */
#include "app/uikit/ui_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>

#include <algorithm>

#include "app/foundation/platform/bundle.h"
#include "app/foundation/runtime/dispatch.h"

UIWindow::UIWindow(UIWindowScene* scene) : scene_(scene)
{
    setObjectName("SceneWindow");
    // The scene deletes its windows, so closing one must not delete it as well.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The window manager names the window by the application; the title bar shows nothing else.
    setWindowTitle(QString::fromStdString(LocalizedString("APPNAME")));
    if (scene)
        scene->windows_.push_back(this);
    applySceneSize();
}

void UIWindow::applySceneSize()
{
    // Without a valid maximum the content is 800 by 548. Without a valid minimum the minimum
    // equals the maximum, and the window has a fixed size.
    QSize max = scene_ && scene_->maximumSize().isValid() ? scene_->maximumSize() : QSize(800, 548);
    QSize min = scene_ && scene_->minimumSize().isValid() ? scene_->minimumSize() : max;
    // The scene's size is its content's: a menu bar shown in the window (no
    // global menu on this desktop) comes on top of it.
    int bar = 0;
    if (auto* menu = qobject_cast<QMenuBar*>(menuWidget()); menu && !menu->isNativeMenuBar())
        bar = menu->sizeHint().height();
    // So does room the window keeps at its edges (a title bar of its own, say).
    bar += contentsMargins().top() + contentsMargins().bottom();
    // The extra height goes into both limits and the size alike. With the default size and a menu
    // bar 22 high, the window is fixed at 800 by 570.
    setMinimumSize(min + QSize(0, bar));
    setMaximumSize(max + QSize(0, bar));
    // Always goes to the maximum, so applying the scene's size again undoes a smaller size the
    // user chose.
    resize(max + QSize(0, bar));
}

UIWindow::~UIWindow()
{
    // Once this destructor ends, a hide event no longer reaches this class's hideEvent, so a root
    // controller still on screen is told here.
    if (root_ && root_->isAppeared()) {
        root_->beginAppearanceTransition(false, false);
        root_->endAppearanceTransition();
    }
}

void UIWindow::setRootViewController(UIViewController* controller)
{
    if (root_ == controller)
        return;
    if (root_ && root_->isViewLoaded()) {
        // Taking the widget out gives up the window's ownership. Setting a new central widget over
        // it would delete the old view, which belongs to its controller.
        QWidget* old = takeCentralWidget();
        if (old)
            old->setParent(nullptr);
    }
    root_ = controller;
    if (controller) {
        setCentralWidget(controller->view());
        // In a window not yet shown the hooks wait for showEvent.
        if (isVisible()) {
            controller->beginAppearanceTransition(true, false);
            controller->endAppearanceTransition();
        }
    }
}

void UIWindow::makeKeyAndVisible()
{
    show();
    // show() does nothing for a window already visible, so raising and activating are what bring
    // it forward.
    raise();
    activateWindow();
}

void UIWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Spontaneous events come from the window system, for example when the user restores a
    // minimised window; they do not count as an appearance.
    if (root_ && !event->spontaneous()) {
        root_->beginAppearanceTransition(true, false);
        root_->endAppearanceTransition();
    }
}

void UIWindow::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    if (root_ && !event->spontaneous()) {
        root_->beginAppearanceTransition(false, false);
        root_->endAppearanceTransition();
    }
}

void UIWindow::closeEvent(QCloseEvent* event)
{
    // The window is only hidden and its session stays open, so it can be shown again. hide() leads
    // to hideEvent, which sends the disappearance.
    if (hidesOnClose) {
        event->ignore();
        hide();
        return;
    }
    QMainWindow::closeEvent(event);
    // A closed window ends its scene, as the desktop's close button does.
    if (scene_ && scene_->session())
        UIApplication::sharedApplication()->requestSceneSessionDestruction(scene_->session());
}

UIWindowScene::UIWindowScene(UISceneSession* session) : session_(session) {}

UIWindowScene::~UIWindowScene()
{
    // An entry may be null, which delete ignores.
    for (auto& w : windows_)
        delete w.data();
}

std::vector<UIWindow*> UIWindowScene::windows() const
{
    std::vector<UIWindow*> out;
    for (auto& w : windows_)
        if (w)
            out.push_back(w);
    return out;
}

void UIWindowScene::setMinimumSize(QSize size)
{
    min_ = size;
    // Each window is resized at once, also to the maximum when only the minimum changed.
    for (UIWindow* w : windows())
        w->applySceneSize();
}

void UIWindowScene::setMaximumSize(QSize size)
{
    max_ = size;
    for (UIWindow* w : windows())
        w->applySceneSize();
}

UISceneSession::UISceneSession(std::string configurationName, std::string role)
    : configuration_(std::move(configurationName)), role_(std::move(role))
{
}

UISceneSession::~UISceneSession()
{
    // Deletes the scene's windows too, through the scene's destructor.
    delete scene_;
}

UIApplication* UIApplication::sharedApplication()
{
    // Created on first use and never deleted, so it stays usable while other static objects are
    // destroyed.
    static UIApplication* app = new UIApplication;
    return app;
}

void UIApplication::setSceneDelegate(std::shared_ptr<UISceneDelegate> delegate)
{
    delegate_ = std::move(delegate);
}

std::vector<UISceneSession*> UIApplication::openSessions() const
{
    std::vector<UISceneSession*> out;
    // The pointers are borrowed: each is valid only until its session is destroyed.
    for (auto& s : sessions_)
        out.push_back(s.get());
    return out;
}

std::vector<UIWindow*> UIApplication::windows() const
{
    std::vector<UIWindow*> out;
    // Windows come in the order their sessions were opened, which reopen() relies on to find the
    // first one.
    for (auto& s : sessions_)
        if (s->scene_)
            for (UIWindow* w : s->scene_->windows())
                out.push_back(w);
    return out;
}

void UIApplication::requestSceneSessionActivation(std::optional<NSUserActivity> activity,
                                                  std::function<void(const std::string&)> errorHandler)
{
    QPointer<UIApplication> self(this);
    // The caller returns before any session exists, so a failure can reach it only through the
    // error handler. The lambda is mutable because it moves its captures on.
    MainQueue::Get().Async([self, activity = std::move(activity), errorHandler = std::move(errorHandler)]() mutable {
        if (self)
            self->connect(std::move(activity), std::move(errorHandler));
    });
}

void UIApplication::connect(std::optional<NSUserActivity> activity,
                            std::function<void(const std::string&)> errorHandler)
{
    // Checked before anything is created, so a failed request leaves no session behind.
    if (!delegate_) {
        if (errorHandler)
            errorHandler("no scene delegate");
        return;
    }
    std::string configuration = activity ? activity->activityType : "Default Configuration";
    auto session = std::make_unique<UISceneSession>(configuration, kRoleWindowApplication);
    // The plain pointer stays usable after the unique_ptr moves into the list. The session is
    // listed before the delegate hears of it, so the delegate can already find it or end it.
    UISceneSession* s = session.get();
    s->scene_ = new UIWindowScene(s);
    sessions_.push_back(std::move(session));
    // This copy keeps the delegate alive through both calls, even if the first one sets another
    // delegate.
    std::shared_ptr<UISceneDelegate> delegate = delegate_;
    delegate->sceneWillConnect(s->scene_, s, activity);
    // The delegate may have ended the session already (a second main window).
    if (std::find_if(sessions_.begin(), sessions_.end(), [s](auto& p) { return p.get() == s; }) != sessions_.end())
        delegate->sceneDidBecomeActive(s->scene_);
}

void UIApplication::requestSceneSessionDestruction(UISceneSession* session)
{
    // Queued so that a window can ask for this from its own closeEvent without being deleted under
    // it. If two requests name the same session, the second finds the pointer null and does
    // nothing.
    QPointer<UISceneSession> target(session);
    QPointer<UIApplication> self(this);
    MainQueue::Get().Async([self, target] {
        if (self && target)
            self->destroy(target);
    });
}

void UIApplication::destroy(UISceneSession* session)
{
    auto it = std::find_if(sessions_.begin(), sessions_.end(), [session](auto& p) { return p.get() == session; });
    if (it == sessions_.end())
        return;
    // Taken off the list before the delegate is told, so openSessions() no longer shows it and a
    // nested destroy of it finds nothing. The session and its scene live until this method
    // returns, so the delegate can still use the scene.
    std::unique_ptr<UISceneSession> owned = std::move(*it);
    sessions_.erase(it);
    if (delegate_ && owned->scene_)
        delegate_->sceneDidDisconnect(owned->scene_);
}

void UIApplication::destroyAllSessions()
{
    // Reads the last entry anew on each pass because the delegate may change the list during the
    // call.
    while (!sessions_.empty())
        destroy(sessions_.back().get());
}

UIViewController* UIApplication::_topViewController() const
{
    UIWindow* key = qobject_cast<UIWindow*>(QApplication::activeWindow());
    // The active window may be a dialog or belong to another program; then the first visible
    // window stands in.
    if (!key) {
        for (UIWindow* w : windows())
            if (w->isVisible()) {
                key = w;
                break;
            }
    }
    if (!key || !key->rootViewController())
        return nullptr;
    UIViewController* top = key->rootViewController();
    // Follows presentation only: if the root presents B and B presents C, the result is C. Child
    // controllers are not searched.
    while (top->presentedViewController())
        top = top->presentedViewController();
    return top;
}

void UIApplication::setApplicationDelegate(DeskApplicationDelegate* delegate)
{
    appDelegate_ = delegate;
    if (appDelegate_ && !pendingURLs_.empty()) {
        // Emptied before the call so that the URLs are delivered once, even if the delegate calls
        // back into this object. The clear() is needed because a moved-from vector has no
        // guaranteed content.
        std::vector<std::string> urls = std::move(pendingURLs_);
        pendingURLs_.clear();
        appDelegate_->applicationOpenURLs(urls);
    }
}

void UIApplication::terminate()
{
    // The delegate runs the main window's exit action; the bridge always lets the program end.
    if (appDelegate_ && !appDelegate_->applicationShouldTerminate())
        return;
    // The delegate has agreed; a window that hides on close must not veto it
    // as it would veto quit().
    QApplication::exit(0);
}

void UIApplication::reopen()
{
    // With a delegate set, which window comes forward is left to it.
    if (appDelegate_) {
        appDelegate_->applicationShouldHandleReopen();
        return;
    }
    // No bridge bound yet: the window of the first scene still comes forward.
    std::vector<UIWindow*> all = windows();
    if (!all.empty())
        all.front()->makeKeyAndVisible();
}

void UIApplication::openURLs(const std::vector<std::string>& urls)
{
    if (urls.empty())
        return;
    // With a delegate set nothing is held back. Before that at most 64 URLs wait: with 60 waiting,
    // a call with 10 adds its first 4 and drops the rest.
    if (appDelegate_) {
        appDelegate_->applicationOpenURLs(urls);
        return;
    }
    // A bounded wait: a start with thousands of addresses keeps the first ones.
    for (const std::string& u : urls)
        if (pendingURLs_.size() < 64)
            pendingURLs_.push_back(u);
}
