/*
 * Gives the application's view controllers their shared behaviour: navigation bar, colours, back
 * button, presentation, and overlays for progress, messages and empty content. viewDidLoad sets up
 * the back button and background, viewWillAppear applies the controller's wishes to the navigation
 * controller, and later changes touch the bar only while the controller is showing. Overlays are
 * made on first use; showing and hiding progress is posted to the main queue. The navigation
 * controller's own subclass and a dismiss-and-delete helper complete it.
 */
#include "app/shell/base_view_controller.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>
#include <QToolButton>

#include "app/foundation/platform/reachability.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/shell/mainwindow/ruz_mac_maintab_view_controller.h"
#include "app/shell/ruz_progress_hud.h"
#include "app/widgets/common_remind_view.h"

namespace {

bool SystemIsDark()
{
    // Qt 6.4 has no colour-scheme query: a dark window colour in the desktop's palette is dark mode.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

// The button has no parent yet; the setters below store it in the navigation item and delete the
// one it replaces. owner is the connection's context, so clicks stop reaching the action once the
// controller is gone.
QToolButton* BarButton(QObject* owner, const QString& objectName, std::function<void()> action)
{
    auto* b = new QToolButton;
    b->setObjectName(objectName);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    QObject::connect(b, &QToolButton::clicked, owner, [action] {
        if (action)
            action();
    });
    return b;
}

}  // namespace

QPixmap RuzImage(const QString& path, QSize size)
{
    QSvgRenderer renderer(path);
    // A missing or broken image gives a null pixmap, not an error.
    if (!renderer.isValid())
        return {};
    QSize s = size.isValid() ? size : renderer.defaultSize();
    QPixmap pix(s);
    // A new pixmap's contents are undefined, so it is cleared before the drawing goes on top.
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    renderer.render(&p);
    return pix;
}

BaseViewController::BaseViewController(QObject* parent) : UIViewController(parent)
{
    hidesBottomBarWhenPushed = true;
    disableNaviPopGesture = false;
}

// False for a controller outside any navigation controller, and for an empty stack.
bool BaseViewController::isNaviCtrlRootVC() const
{
    UINavigationController* nav = navigationController();
    return nav && !nav->viewControllers().empty() && nav->viewControllers().front() == this;
}

void BaseViewController::viewDidLoad()
{
    UIViewController::viewDidLoad();
    // Makes a button only if the controller is already on a navigation stack when its view loads.
    _autoCreateNaviBackBtn();
    // Settled before bgColor() and naviBarTitleColor() are asked below. The field is set directly,
    // so the bar is not repainted here; viewWillAppear does that.
    darkMode_ = SystemIsDark();
    QWidget* v = view();
    // Without this a child widget does not paint its palette's window colour.
    v->setAutoFillBackground(true);
    QPalette p = v->palette();
    p.setColor(QPalette::Window, bgColor());
    p.setColor(QPalette::WindowText, naviBarTitleColor());
    v->setPalette(p);
}

void BaseViewController::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
    // Must come before _shouldResetNaviUI(), which answers false while isAppear is false.
    isAppear = true;
    if (UINavigationController* nav = navigationController()) {
        // The navigation controller is shared by its whole stack, so each controller applies its
        // own settings again whenever it appears.
        nav->interactivePopGestureEnabled = !disableNaviPopGesture;
        nav->setNavigationBarHidden(isHideNaviBar(), animated);
    }
    if (_shouldResetNaviUI())
        resetNavigationBarUI();
}

void BaseViewController::viewWillDisappear(bool animated)
{
    UIViewController::viewWillDisappear(animated);
    isAppear = false;
}

void BaseViewController::setIsDarkMode(bool dark)
{
    // An unchanged mode costs no repaint. A hidden controller only stores the new mode; its bar
    // colours are applied when it next appears.
    if (dark == darkMode_)
        return;
    darkMode_ = dark;
    if (_shouldResetNaviUI())
        resetNavigationBarUI();
}

void BaseViewController::presentViewController(UIViewController* controller, bool animated,
                                               std::function<void()> completion)
{
    if (controller)
        controller->modalPresentationStyle = toPresentationStyle();
    UIViewController::presentViewController(controller, animated, std::move(completion));
}

// The bar belongs to whichever controller is showing, so one that is hidden, hides the bar or has
// no navigation controller must leave it alone.
bool BaseViewController::_shouldResetNaviUI() const
{
    return navigationController() && isAppear && !isHideNaviBar();
}

void BaseViewController::resetNavigationBarUI()
{
    UINavigationController* nav = navigationController();
    if (!nav)
        return;
    QWidget* bar = nav->navigationBar();
    QPalette p = bar->palette();
    // A transparent bar shows the controller's own background through it.
    p.setColor(QPalette::Window, isNaviBarTansparent() ? bgColor() : naviBarBgColor());
    bar->setPalette(p);
    QPalette t = nav->titleLabel()->palette();
    t.setColor(QPalette::WindowText, naviBarTitleColor());
    nav->titleLabel()->setPalette(t);
    // The navigation controller's own view gets the bar colour even when the bar itself is
    // transparent.
    QPalette nv = nav->view()->palette();
    nv.setColor(QPalette::Window, naviBarBgColor());
    nav->view()->setPalette(nv);
    nav->view()->setAutoFillBackground(true);
}

void BaseViewController::setNaviBarTitle(const QString& title)
{
    navigationItem.title = title;
    // The title is stored in any case, but the bar is refreshed only for the topmost controller.
    if (UINavigationController* nav = navigationController())
        if (nav->topViewController() == this)
            nav->updateNavigationBar();
}

void BaseViewController::setNaviLeftBtnItemWithImage(const QString& image, std::function<void()> action)
{
    // On a pushed controller the first left button wins: once the automatic back button exists,
    // this call is ignored and its action dropped. On the root controller a new button replaces
    // the old one.
    if (navigationItem.leftBarButtonItem && !isNaviCtrlRootVC())
        return;
    delete navigationItem.leftBarButtonItem.data();
    QToolButton* b = BarButton(this, "naviLeftButton", std::move(action));
    b->setIcon(QIcon(RuzImage(image)));
    navigationItem.leftBarButtonItem = b;
    if (auto* nav = navigationController())
        nav->updateNavigationBar();
}

void BaseViewController::setNaviLeftBtnItemWithTitle(const QString& title, std::function<void()> action)
{
    // The same rule as for the image variant: only the root controller can replace a left button.
    if (navigationItem.leftBarButtonItem && !isNaviCtrlRootVC())
        return;
    delete navigationItem.leftBarButtonItem.data();
    QToolButton* b = BarButton(this, "naviLeftButton", std::move(action));
    b->setText(title);
    navigationItem.leftBarButtonItem = b;
    if (auto* nav = navigationController())
        nav->updateNavigationBar();
}

void BaseViewController::setNaviRightBtnItemWithImage(const QString& image, std::function<void()> action)
{
    // Unlike the left side, the right button is replaced on every call, pushed controller or not.
    delete navigationItem.rightBarButtonItem.data();
    QToolButton* b = BarButton(this, "naviRightButton", std::move(action));
    b->setIcon(QIcon(RuzImage(image)));
    navigationItem.rightBarButtonItem = b;
    if (auto* nav = navigationController())
        nav->updateNavigationBar();
}

void BaseViewController::setNaviRightBtnItemWithTitle(const QString& title, std::function<void()> action)
{
    delete navigationItem.rightBarButtonItem.data();
    QToolButton* b = BarButton(this, "naviRightButton", std::move(action));
    b->setText(title);
    navigationItem.rightBarButtonItem = b;
    if (auto* nav = navigationController())
        nav->updateNavigationBar();
}

// Takes away the custom button, the standard back button and the pop gesture together, so the user
// is not left with one of them.
void BaseViewController::setNaviBackBtnItemHide()
{
    delete navigationItem.leftBarButtonItem.data();
    navigationItem.hidesBackButton = true;
    setNaviGestureDisable(true);
}

void BaseViewController::setNaviGestureDisable(bool disable)
{
    if (disable == disableNaviPopGesture)
        return;
    disableNaviPopGesture = disable;
    // The gesture flag belongs to the shared navigation controller, so a hidden controller only
    // records its wish and viewWillAppear applies it.
    if (UINavigationController* nav = navigationController())
        if (isAppear)
            nav->interactivePopGestureEnabled = !disable;
}

void BaseViewController::_autoCreateNaviBackBtn()
{
    // The root has nothing to go back to, and an empty image name means that the controller wants
    // no back button.
    if (!navigationController() || isNaviCtrlRootVC() || backNaviItemImage().isEmpty())
        return;
    QPointer<BaseViewController> self(this);
    setNaviLeftBtnItemWithImage(backNaviItemImage(), [self] {
        if (self)
            self->_viewCtrlPopFromNaviCtrl();
    });
}

void BaseViewController::_viewCtrlPopFromNaviCtrl()
{
    // shouldPopFromNaviCtrl() can refuse, which keeps the controller on the stack after a click on
    // the back button.
    if (shouldPopFromNaviCtrl())
        if (UINavigationController* nav = navigationController())
            nav->popViewController(true);
}

// Made at the first call and then reused, so every showing has to reset the mode and both texts.
// It touches widgets, which is why the callers below go through the main queue.
RuzProgressHUD* RuzBaseViewController::progress()
{
    if (!progress_) {
        // Every overlay lives on the main window, whoever shows it.
        progress_ = new RuzProgressHUD(RuzMacMaintabViewController::main()->contentView());
    }
    return progress_;
}

CommonRemindView* RuzBaseViewController::commonRemindDialogView()
{
    if (!remind_) {
        constexpr qreal kHeight = 50;
        QWidget* v = view();
        // Width 0 about the view's centre: each showing grows it about that centre.
        remind_ = new CommonRemindView(v, kHeight);
        QPointF c = QRectF(v->rect()).center();
        // In an 800 x 600 view the frame starts as (400, 275, 0, 50).
        remind_->setFrame(QRectF(c.x(), c.y() - kHeight / 2, 0, kHeight));
        remind_->setMinWidth(200);
        remind_->setType(0);
    }
    return remind_;
}

EmptyView* RuzBaseViewController::emptyView()
{
    if (!empty_) {
        QWidget* v = view();
        empty_ = new EmptyView(v);
        // Covers the view at the size it has during this first call.
        empty_->setFrame(QRectF(v->rect()));
        empty_->setBackgroundColor(QColor(18, 18, 18));
        empty_->setDelegate(this);
    }
    return empty_;
}

bool RuzBaseViewController::checkNetwork()
{
    auto r = Reachability::Current();
    // Without a reachability object the network counts as available, so callers are not blocked
    // for lack of an answer.
    return !r || r->IsReachable();
}

void RuzBaseViewController::showProgress()
{
    // The block runs later, when the controller may already be destroyed; the guarded pointer
    // turns it into a no-op then.
    QPointer<RuzBaseViewController> self(this);
    MainQueue::Get().Async([self] {
        if (!self)
            return;
        RuzProgressHUD* hud = self->progress();
        hud->setMode(RuzProgressHUD::kCustomView);
        // Clears what an earlier message left on the reused overlay.
        hud->setLabelText({});
        hud->setDetailsText({});
        hud->showAnimated();
    });
}

void RuzBaseViewController::showProgressWithMessage(const QString& message)
{
    QPointer<RuzBaseViewController> self(this);
    MainQueue::Get().Async([self, message] {
        if (!self)
            return;
        RuzProgressHUD* hud = self->progress();
        // The same custom view as showProgress, with the message in the details text. Nothing
        // takes it away by itself; hideProgress has to be called.
        hud->setMode(RuzProgressHUD::kCustomView);
        hud->setLabelText(" ");
        hud->setDetailsText(message);
        hud->showAnimated();
    });
}

void RuzBaseViewController::showMessage(const QString& message)
{
    QPointer<RuzBaseViewController> self(this);
    MainQueue::Get().Async([self, message] {
        if (!self)
            return;
        RuzProgressHUD* hud = self->progress();
        // Text mode, unlike the two progress variants.
        hud->setMode(RuzProgressHUD::kText);
        hud->setLabelText({});
        hud->setDetailsText(message);
        hud->showAnimated();
        // The message goes after 2 s, but only if nothing was shown on this
        // overlay since: a spinner that followed it stays.
        QPointer<RuzProgressHUD> shown(hud);
        // Read after showAnimated, so this showing is included. If it is 5 here and a spinner
        // makes it 6, the timer finds 6 instead of 5 and hides nothing.
        int generation = hud->generation();
        MainQueue::Get().After(2000, [shown, generation] {
            if (shown && shown->generation() == generation)
                shown->hideAnimated();
        });
    });
}

void RuzBaseViewController::hideProgress()
{
    // Hides the overlays of all controllers, not just this one's, because they are all direct
    // children of the main window's content view. No controller is captured, so it also works
    // after the caller is gone.
    MainQueue::Get().Async([] {
        QWidget* content = RuzMacMaintabViewController::main()->contentView();
        for (RuzProgressHUD* hud : content->findChildren<RuzProgressHUD*>(Qt::FindDirectChildrenOnly))
            hud->hideAnimated();
    });
}

void RuzBaseViewController::presentViewController(UIViewController* controller, bool animated,
                                                  std::function<void()> completion)
{
    // One presented controller at a time: the earlier one goes without animation, so that it is
    // out of the way before the new one comes.
    if (presentedViewController())
        dismissViewController(false);
    BaseViewController::presentViewController(controller, animated, std::move(completion));
}

void BaseNaviController::viewDidLoad()
{
    UINavigationController::viewDidLoad();
    view()->setAutoFillBackground(true);
    QPalette p = view()->palette();
    // White is the starting colour; a controller that shows the bar replaces it through
    // resetNavigationBarUI.
    p.setColor(QPalette::Window, Qt::white);
    view()->setPalette(p);
}

void BaseNaviController::presentViewController(UIViewController* controller, bool animated,
                                               std::function<void()> completion)
{
    // Over-full-screen is the one style that is kept; any other becomes full screen.
    if (controller && controller->modalPresentationStyle != kPresentationOverFullScreen)
        controller->modalPresentationStyle = kPresentationFullScreen;
    UINavigationController::presentViewController(controller, animated, std::move(completion));
}

bool BaseNaviController::gestureRecognizerShouldBegin()
{
    // The root controller cannot be popped, so the gesture needs at least two on the stack.
    return viewControllers().size() > 1;
}

void RuzDismissAndRelease(UIViewController* controller, bool animated, std::function<void()> completion)
{
    // With a null controller the completion is not called either.
    if (!controller) return;
    QPointer<UIViewController> c(controller);
    controller->dismissViewController(animated, [c, completion] {
        // Deletion waits for the event loop, so the completion called next can still use the
        // controller. If it was destroyed during the dismissal, the completion runs all the same.
        if (c) c->deleteLater();
        if (completion) completion();
    });
}
