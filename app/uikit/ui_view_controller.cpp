/*
 * Loads a controller's view on first use and sends appearance hooks through the tree of
 * controllers. A change of appearance comes as a begin and an end call: begin runs the "will"
 * hooks and remembers the direction, end runs the "did" hooks, and both pass on to child
 * controllers and to the presented one. Containment uses QObject parenthood, while presentation
 * links two controllers without making one the other's parent. Swapping, presenting and dismissing
 * change the views between begin and end, so the order of those calls matters.
 */
#include "app/uikit/ui_view_controller.h"

#include <QEvent>
#include <QVBoxLayout>

#include "app/uikit/ui_navigation_controller.h"
#include "app/uikit/ui_window.h"

namespace {
// The dynamic property through which view() ties a view to its controller and controllerForView
// finds it again.
const char kControllerProperty[] = "zvViewController";
}

UIViewController::UIViewController(QObject* parent) : QObject(parent) {}

UIViewController::~UIViewController()
{
    // Each destructor deletes what it presents, so a whole chain of presented controllers goes
    // with its first one.
    if (presented_)
        delete presented_.data();
    // The view may already be gone with its window; otherwise it goes with us.
    if (view_)
        delete view_.data();
}

QWidget* UIViewController::view()
{
    // If the view was destroyed elsewhere the pointer is null, so the next call loads a new one
    // and runs viewDidLoad again. A loadView override must set the view before it calls view(), or
    // the two call each other without end.
    if (!view_) {
        loadView();
        if (!view_)
            view_ = new QWidget;
        // The property and the filter are in place before viewDidLoad, so the hook can already use
        // controllerForView and view().
        view_->setProperty(kControllerProperty, QVariant::fromValue(static_cast<QObject*>(this)));
        view_->installEventFilter(this);
        viewDidLoad();
    }
    return view_;
}

void UIViewController::loadView()
{
    view_ = new QWidget;
    view_->setObjectName(metaObject()->className());
}

UIViewController* UIViewController::controllerForView(const QWidget* view)
{
    if (!view)
        return nullptr;
    // Finds only the view a controller loaded itself; a widget inside it has no such property and
    // gives null.
    return qobject_cast<UIViewController*>(view->property(kControllerProperty).value<QObject*>());
}

UIWindow* UIViewController::window() const
{
    if (!view_)
        return nullptr;
    // A view without a parent is its own window, so the cast fails and the result is null.
    return qobject_cast<UIWindow*>(view_->window());
}

bool UIViewController::isInShownTree() const
{
    return view_ && view_->window() && view_->window()->isVisible() && view_->isVisibleTo(view_->window());
}

void UIViewController::addChildViewController(UIViewController* child)
{
    if (!child || child == this)
        return;
    // Sets ownership only: the child's view is not placed anywhere and no appearance hook runs.
    child->setParent(this);
}

void UIViewController::removeFromParentViewController()
{
    // With no parent left, nothing here deletes the controller; the caller has to.
    setParent(nullptr);
}

UIViewController* UIViewController::parentViewController() const
{
    return qobject_cast<UIViewController*>(parent());
}

std::vector<UIViewController*> UIViewController::childViewControllers() const
{
    std::vector<UIViewController*> out;
    for (QObject* o : children())
        if (auto* c = qobject_cast<UIViewController*>(o))
            out.push_back(c);
    return out;
}

void UIViewController::transitionFromViewController(UIViewController* from, UIViewController* to)
{
    if (!from || !to || from->parentViewController() != this || to->parentViewController() != this)
        return;
    QWidget* host = from->view()->parentWidget();
    if (!host)
        return;
    // Hooks are sent only if the outgoing controller is on screen. Both begin calls come before
    // the swap and both end calls after it, so the "will" hooks still see the old view in place.
    bool shown = from->isAppeared();
    if (shown) {
        from->beginAppearanceTransition(false, false);
        to->beginAppearanceTransition(true, false);
    }
    QWidget* next = to->view();
    next->setParent(host);
    next->setGeometry(from->view()->geometry());
    if (host->layout())
        host->layout()->replaceWidget(from->view(), next);
    from->view()->hide();
    next->show();
    if (shown) {
        from->endAppearanceTransition();
        to->endAppearanceTransition();
    }
}

void UIViewController::presentViewController(UIViewController* controller, bool animated,
                                             std::function<void()> completion)
{
    if (!controller || controller == this)
        return;
    // The earlier controller is dismissed but not deleted.
    if (presented_)
        dismissViewController(false);
    QWidget* host = view()->window();
    // Using the central widget keeps the presented view off the window's menu bar.
    if (auto* w = qobject_cast<UIWindow*>(host))
        host = w->centralWidget() ? w->centralWidget() : host;
    presented_ = controller;
    controller->presenting_ = this;
    QWidget* v = controller->view();
    v->setParent(host);
    v->setGeometry(host->rect());
    // Over the presenter: its window shows through where the presented view
    // paints nothing; full screen: the presented view is opaque.
    v->setAutoFillBackground(controller->modalPresentationStyle != kPresentationOverFullScreen);
    // If the presenter is not on screen, no hooks run now; its next appearance is passed on to the
    // presented controller.
    bool shown = isInShownTree();
    if (shown)
        controller->beginAppearanceTransition(true, animated);
    v->show();
    v->raise();
    if (shown)
        controller->endAppearanceTransition();
    // Called before this method returns, whether or not `animated` is set.
    if (completion)
        completion();
}

void UIViewController::dismissViewController(bool animated, std::function<void()> completion)
{
    UIViewController* target = presented_ ? presented_.data() : nullptr;
    // A controller that presents nothing asks its presenter to dismiss it. If A presents B and B
    // presents C, B's call removes C; once C is gone, B's next call goes to A and removes B.
    if (!target && presenting_)
        return presenting_->dismissViewController(animated, std::move(completion));
    if (target) {
        bool shown = target->isAppeared();
        if (shown)
            target->beginAppearanceTransition(false, animated);
        if (target->view_)
            target->view_->hide();
        if (shown)
            target->endAppearanceTransition();
        presented_ = nullptr;
        target->presenting_ = nullptr;
        // Detached so that the presenter's window no longer owns the view. The controller keeps it
        // and is not deleted here.
        if (target->view_)
            target->view_->setParent(nullptr);
    }
    if (completion)
        completion();
}

void UIViewController::beginAppearanceTransition(bool appearing, bool animated)
{
    // A repeated begin or one inside an open transition does nothing, so showing a window twice
    // runs the hooks once.
    if (appearing == appeared_ || inTransition_)
        return;
    inTransition_ = true;
    transitionAppearing_ = appearing;
    if (appearing)
        viewWillAppear(animated);
    else
        viewWillDisappear(animated);
    // Children whose view is not loaded or is hidden inside this view are left out.
    for (UIViewController* child : childViewControllers())
        if (child->isViewLoaded() && child->view_->isVisibleTo(view_))
            child->beginAppearanceTransition(appearing, animated);
    if (presented_)
        presented_->beginAppearanceTransition(appearing, animated);
}

void UIViewController::endAppearanceTransition()
{
    if (!inTransition_)
        return;
    inTransition_ = false;
    appear(transitionAppearing_);
    // Goes to every child, but those that got no begin return at once because they are not in a
    // transition.
    for (UIViewController* child : childViewControllers())
        child->endAppearanceTransition();
    if (presented_)
        presented_->endAppearanceTransition();
}

void UIViewController::appear(bool appearing)
{
    // Set before the hook, so isAppeared() already gives the new state inside it.
    appeared_ = appearing;
    if (appearing)
        viewDidAppear(false);
    else
        viewDidDisappear(false);
}

bool UIViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == view_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        viewDidLayoutSubviews();
    // The event is passed on, so the view still handles its own resize and layout.
    return QObject::eventFilter(watched, event);
}

UINavigationController* UIViewController::navigationController() const
{
    // Starts at the parent, so a navigation controller does not find itself.
    for (QObject* p = parent(); p; p = p->parent())
        if (auto* nav = qobject_cast<UINavigationController*>(p))
            return nav;
    return nullptr;
}
