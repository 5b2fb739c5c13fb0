/*
 * Keeps a stack of view controllers and shows the view of the last one in a page widget below a
 * bar. Push and pop change stack_ first, then the pages, then the bar, so updateNavigationBar
 * already reads the new top controller. The widgets exist only once loadView has run; until then a
 * push changes just the stack, and loadView later adds a page for each stacked controller.
 * Alt+Left and the mouse's back button both end in performPopGesture.
 */
#include "app/uikit/ui_navigation_controller.h"

#include <QAbstractButton>
#include <algorithm>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QShortcut>
#include <QVBoxLayout>

UINavigationController::UINavigationController(UIViewController* root, QObject* parent) : UIViewController(parent)
{
    if (root) {
        addChildViewController(root);
        stack_.push_back(root);
    }
}

void UINavigationController::loadView()
{
    auto* v = new QWidget;
    v->setObjectName("navigationView");
    auto* layout = new QVBoxLayout(v);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    bar_ = new QWidget(v);
    bar_->setObjectName("navigationBar");
    bar_->setFixedHeight(44);
    bar_->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(bar_);
    row->setContentsMargins(8, 0, 8, 0);
    leftSlot_ = new QWidget(bar_);
    leftSlot_->setLayout(new QHBoxLayout);
    leftSlot_->layout()->setContentsMargins(0, 0, 0, 0);
    // Both slots have the same fixed width whatever they hold, so the title between them stays
    // centred in the bar.
    leftSlot_->setFixedWidth(80);
    title_ = new QLabel(bar_);
    title_->setObjectName("navigationTitle");
    title_->setAlignment(Qt::AlignCenter);
    rightSlot_ = new QWidget(bar_);
    rightSlot_->setLayout(new QHBoxLayout);
    rightSlot_->layout()->setContentsMargins(0, 0, 0, 0);
    rightSlot_->setFixedWidth(80);
    row->addWidget(leftSlot_);
    row->addWidget(title_, 1);
    row->addWidget(rightSlot_);
    pages_ = new QStackedWidget(v);
    layout->addWidget(bar_);
    layout->addWidget(pages_, 1);
    auto* back = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), v);
    // The key works only while the focus is in this view or in a widget inside it.
    back->setContext(Qt::WidgetWithChildrenShortcut);
    connect(back, &QShortcut::activated, this, [this] { performPopGesture(); });
    setView(v);
    for (UIViewController* c : stack_)
        pages_->addWidget(c->view());
    // QStackedWidget makes the first page added the current one, which is the root's, so the top
    // controller's page has to be chosen here.
    if (!stack_.empty())
        pages_->setCurrentWidget(stack_.back()->view());
    updateNavigationBar();
}

QWidget* UINavigationController::navigationBar()
{
    // bar_ is set only in loadView, so the view is asked for first.
    view();
    return bar_;
}

QLabel* UINavigationController::titleLabel()
{
    view();
    return title_;
}

void UINavigationController::setNavigationBarHidden(bool hidden, bool)
{
    barHidden_ = hidden;
    if (bar_)
        bar_->setVisible(!hidden);
}

void UINavigationController::updateNavigationBar()
{
    if (!bar_)
        return;
    UIViewController* top = topViewController();
    title_->setText(top ? top->navigationItem.title : QString());
    // Buttons belong to the controllers' items, so they are hidden, not deleted, and show again
    // when their controller is back on top. Only direct children are hidden: a button's own inner
    // widgets would otherwise stay hidden after its show().
    for (QWidget* slot : {leftSlot_.data(), rightSlot_.data()})
        for (QWidget* w : slot->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            w->hide();
    if (!top)
        return;
    if (QAbstractButton* left = top->navigationItem.leftBarButtonItem) {
        left->setParent(leftSlot_);
        leftSlot_->layout()->addWidget(left);
        left->show();
    }
    if (QAbstractButton* right = top->navigationItem.rightBarButtonItem) {
        right->setParent(rightSlot_);
        rightSlot_->layout()->addWidget(right);
        right->show();
    }
}

void UINavigationController::pushViewController(UIViewController* controller, bool animated)
{
    // A controller can be in the stack only once; pushing it again, or pushing null, changes
    // nothing.
    if (!controller || std::find(stack_.begin(), stack_.end(), controller) != stack_.end())
        return;
    UIViewController* from = topViewController();
    addChildViewController(controller);
    stack_.push_back(controller);
    if (!isViewLoaded())
        return;
    // Read once, so that the begin and end calls stay paired whatever happens between them.
    bool shown = isAppeared();
    if (shown) {
        if (from)
            from->beginAppearanceTransition(false, animated);
        controller->beginAppearanceTransition(true, animated);
    }
    pages_->addWidget(controller->view());
    pages_->setCurrentWidget(controller->view());
    updateNavigationBar();
    if (shown) {
        if (from)
            from->endAppearanceTransition();
        controller->endAppearanceTransition();
    }
}

UIViewController* UINavigationController::popViewController(bool animated)
{
    // The root is never popped: with one controller or none the result is null.
    if (stack_.size() < 2)
        return nullptr;
    UIViewController* leaving = stack_.back();
    stack_.pop_back();
    UIViewController* to = stack_.back();
    bool shown = isViewLoaded() && isAppeared();
    if (shown) {
        leaving->beginAppearanceTransition(false, animated);
        to->beginAppearanceTransition(true, animated);
    }
    if (pages_) {
        // The new page is made current before the old one is removed, so the page widget never has
        // to pick a replacement itself.
        pages_->setCurrentWidget(to->view());
        if (leaving->isViewLoaded())
            pages_->removeWidget(leaving->view());
    }
    updateNavigationBar();
    if (shown) {
        leaving->endAppearanceTransition();
        to->endAppearanceTransition();
    }
    leaving->removeFromParentViewController();
    // Deletion waits for the event loop, so the returned pointer may be used at once but must not
    // be kept.
    leaving->deleteLater();
    return leaving;
}

bool UINavigationController::gestureRecognizerShouldBegin()
{
    return stack_.size() > 1;
}

// An override of gestureRecognizerShouldBegin may allow the pop at the root; popViewController
// still refuses it and the result is false.
bool UINavigationController::performPopGesture()
{
    if (!interactivePopGestureEnabled || !gestureRecognizerShouldBegin())
        return false;
    return popViewController(true) != nullptr;
}

void UINavigationController::viewWillAppear(bool animated)
{
    UIViewController::viewWillAppear(animated);
}

void UINavigationController::viewDidAppear(bool animated)
{
    UIViewController::viewDidAppear(animated);
}

void UINavigationController::viewWillDisappear(bool animated)
{
    UIViewController::viewWillDisappear(animated);
}

void UINavigationController::viewDidDisappear(bool animated)
{
    UIViewController::viewDidDisappear(animated);
}

bool UINavigationController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::BackButton) {
        performPopGesture();
        // The press is consumed even when nothing was popped.
        return true;
    }
    return UIViewController::eventFilter(watched, event);
}
