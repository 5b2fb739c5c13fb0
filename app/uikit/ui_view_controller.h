// A view controller: a QObject owning its QWidget view, made on first use,
// with the appearance calls the window, presentation and containment send.
#pragma once

#include <QAbstractButton>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class UIWindow;
class UINavigationController;


// What a navigation bar shows for one controller.
struct UINavigationItem {
    QString title;
    QPointer<QAbstractButton> leftBarButtonItem;
    QPointer<QAbstractButton> rightBarButtonItem;
    bool hidesBackButton = false;
};

class UIViewController : public QObject {
    Q_OBJECT
public:
    // Presentation styles: full screen (opaque) and over the presenter's window.
    static constexpr int kPresentationFullScreen = 0;
    static constexpr int kPresentationOverFullScreen = 5;

    explicit UIViewController(QObject* parent = nullptr);
    ~UIViewController() override;

    // The view, loaded (loadView, then viewDidLoad) on the first call.
    QWidget* view();
    bool isViewLoaded() const { return !view_.isNull(); }
    // The controller of a view that a controller loaded, or null.
    static UIViewController* controllerForView(const QWidget* view);
    UIWindow* window() const;

    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated) { (void)animated; }
    virtual void viewDidAppear(bool animated) { (void)animated; }
    virtual void viewWillDisappear(bool animated) { (void)animated; }
    virtual void viewDidDisappear(bool animated) { (void)animated; }
    virtual void viewDidLayoutSubviews() {}

    // Containment: children are QObject children of their parent controller.
    void addChildViewController(UIViewController* child);
    void removeFromParentViewController();
    UIViewController* parentViewController() const;
    std::vector<UIViewController*> childViewControllers() const;
    // Swaps `from`'s view for `to`'s inside `from`'s superview; both are children of this.
    void transitionFromViewController(UIViewController* from, UIViewController* to);

    // Presentation: the presented view covers the presenter's window. A second
    // present replaces the first.
    int modalPresentationStyle = kPresentationFullScreen;
    virtual void presentViewController(UIViewController* controller, bool animated,
                                       std::function<void()> completion = {});
    void dismissViewController(bool animated, std::function<void()> completion = {});
    UIViewController* presentedViewController() const { return presented_; }
    UIViewController* presentingViewController() const { return presenting_; }

    // The nearest navigation controller holding this one, or null.
    UINavigationController* navigationController() const;
    UINavigationItem navigationItem;
    bool hidesBottomBarWhenPushed = false;

    // Appearance, as the window and the containers send it: only a change of
    // state calls the hooks, so a hidden toggle or a second show calls nothing.
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();
    bool isAppeared() const { return appeared_; }
    // True when the view is in a window that is shown.
    bool isInShownTree() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // For loadView overrides: the view this controller owns from now on.
    void setView(QWidget* view) { view_ = view; }

private:
    void appear(bool appearing);

    QPointer<QWidget> view_;
    QPointer<UIViewController> presented_;
    QPointer<UIViewController> presenting_;
    bool appeared_ = false;
    bool transitionAppearing_ = false;
    bool inTransition_ = false;
};
