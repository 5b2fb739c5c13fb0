// The bases every screen builds on. BaseViewController: navigation-bar and
// tab-bar looks from overridable properties, dark-mode tracking, the back
// item. RuzBaseViewController: the application's dark look, the progress
// overlay on the main window, the network check and the presentation rule.
// BaseNaviController: the stack such screens live in.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QPointer>

#include "app/uikit/ui_navigation_controller.h"
#include "app/widgets/empty_view.h"

class CommonRemindView;
class RuzProgressHUD;

class BaseViewController : public UIViewController {
    Q_OBJECT
public:
    explicit BaseViewController(QObject* parent = nullptr);

    bool isAppear = false;
    bool disableNaviPopGesture = false;
    bool isDarkMode() const { return darkMode_; }
    void setIsDarkMode(bool dark);

    virtual bool isNaviCtrlRootVC() const;
    virtual bool isHideNaviBar() const { return false; }
    virtual bool isNaviBarTansparent() const { return false; }
    virtual bool shouldPopFromNaviCtrl() const { return true; }
    virtual QString backNaviItemImage() const { return {}; }
    virtual QColor bgColor() const { return darkMode_ ? Qt::black : Qt::white; }
    virtual QColor naviBarBgColor() const { return bgColor(); }
    virtual QColor naviBarTitleColor() const { return darkMode_ ? Qt::white : Qt::black; }
    virtual int toPresentationStyle() const { return kPresentationOverFullScreen; }
    virtual bool isHideTabBar() const { return true; }
    virtual QColor tabbarTintColor() const { return QColor(0x00, 0x7A, 0xFF); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void presentViewController(UIViewController* controller, bool animated,
                               std::function<void()> completion = {}) override;

    void resetNavigationBarUI();
    void setNaviBarTitle(const QString& title);
    void setNaviLeftBtnItemWithImage(const QString& image, std::function<void()> action);
    void setNaviLeftBtnItemWithTitle(const QString& title, std::function<void()> action);
    void setNaviRightBtnItemWithImage(const QString& image, std::function<void()> action);
    void setNaviRightBtnItemWithTitle(const QString& title, std::function<void()> action);
    void setNaviBackBtnItemHide();
    void setNaviGestureDisable(bool disable);

    void _autoCreateNaviBackBtn();
    void _viewCtrlPopFromNaviCtrl();
    bool _shouldResetNaviUI() const;

private:
    bool darkMode_ = false;
};

class RuzBaseViewController : public BaseViewController, public EmptyViewDelegate {
    Q_OBJECT
public:
    using BaseViewController::BaseViewController;

    QColor bgColor() const override { return QColor(18, 18, 18); }
    QColor naviBarBgColor() const override { return QColor(18, 18, 18); }
    QColor tabbarTintColor() const override { return QColor(18, 18, 18); }
    bool isNaviBarTansparent() const override { return true; }
    QString backNaviItemImage() const override { return ":/images/back_dark.svg"; }
    QColor naviBarTitleColor() const override { return QColor(255, 255, 255, 204); }

    // The overlay on the main window's content view (made on first use).
    RuzProgressHUD* progress();
    // The reminder banner (50 high, at least 200 wide, centred in the view)
    // and the empty-state view (the view's bounds, this controller its
    // delegate), each made on first use.
    CommonRemindView* commonRemindDialogView();
    EmptyView* emptyView();
    bool checkNetwork();
    // Safe from any thread: each hops to the main queue.
    void showProgress();
    void showProgressWithMessage(const QString& message);
    void showMessage(const QString& message);
    // Hides every overlay on the main window, whichever controller showed it.
    void hideProgress();

    // A second present replaces the first, without the dismissal's animation.
    void presentViewController(UIViewController* controller, bool animated,
                               std::function<void()> completion = {}) override;

private:
    QPointer<RuzProgressHUD> progress_;
    QPointer<CommonRemindView> remind_;
    QPointer<EmptyView> empty_;
};

class BaseNaviController : public UINavigationController {
    Q_OBJECT
public:
    using UINavigationController::UINavigationController;
    void viewDidLoad() override;
    void presentViewController(UIViewController* controller, bool animated,
                               std::function<void()> completion = {}) override;
    bool gestureRecognizerShouldBegin() override;
};

// Dismisses `controller` from its presenter and deletes it afterwards (a
// dismissed controller is owned by nobody), then runs `completion`.
void RuzDismissAndRelease(UIViewController* controller, bool animated, std::function<void()> completion = {});

// Reads an SVG of the bundle's images at its own size (or `size` when given).
QPixmap RuzImage(const QString& path, QSize size = {});
