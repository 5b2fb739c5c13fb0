// A stack of controllers under a navigation bar (title, left and right
// items). Going back: Alt+Left or the mouse's back button, when the pop
// gesture is enabled and the subclass lets it begin.
#pragma once

#include <QLabel>
#include <QStackedWidget>

#include "app/uikit/ui_view_controller.h"

class UINavigationController : public UIViewController {
    Q_OBJECT
public:
    explicit UINavigationController(UIViewController* root = nullptr, QObject* parent = nullptr);

    void pushViewController(UIViewController* controller, bool animated);
    UIViewController* popViewController(bool animated);
    std::vector<UIViewController*> viewControllers() const { return stack_; }
    UIViewController* topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }

    QWidget* navigationBar();
    QLabel* titleLabel();
    void setNavigationBarHidden(bool hidden, bool animated);
    bool isNavigationBarHidden() const { return barHidden_; }
    // Rebuilds the bar from the top controller's navigation item.
    void updateNavigationBar();

    bool interactivePopGestureEnabled = true;
    // Whether a pop by the back key or button may begin now.
    virtual bool gestureRecognizerShouldBegin();
    // The pop gesture: pops when it may begin. True when it popped.
    bool performPopGesture();

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<UIViewController*> stack_;
    QPointer<QWidget> bar_;
    QPointer<QLabel> title_;
    QPointer<QWidget> leftSlot_;
    QPointer<QWidget> rightSlot_;
    QPointer<QStackedWidget> pages_;
    bool barHidden_ = false;
};
