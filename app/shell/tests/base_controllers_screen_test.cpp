// The bases of every screen: the progress overlay on the main window, the
// presentation rule and the navigation stack's back gesture.
#include <QApplication>
#include <QLabel>
#include <QTest>

#include "app/shell/base_view_controller.h"
#include "app/shell/ruz_progress_hud.h"
#include "app/shell/tests/shell_fixture.h"
#include "app/widgets/common_remind_view.h"
#include "app/testkit/screen.h"

namespace {

class BaseControllers : public ShellFixture {
protected:
    BaseControllers()
    {
        // Opens the main window through the application's own path. A constructor cannot use
        // ASSERT, so main_ stays null when no window came up, and the tests that draw on it assert
        // it first.
        UIApplication::sharedApplication()->requestSceneSessionActivation(std::nullopt);
        drain();
        main_ = windows().empty() ? nullptr : windows().front();
    }
    QList<RuzProgressHUD*> overlays() const
    {
        // Direct children only: an overlay placed deeper in the view tree would not be counted.
        return RuzMacMaintabViewController::main()->contentView()->findChildren<RuzProgressHUD*>(
            Qt::FindDirectChildrenOnly);
    }
    UIWindow* main_ = nullptr;
};

// A screen that writes down its appearance callbacks. Each override calls the base first, so the
// base's work is done before the event is recorded, and tests can compare the exact order.
class Screen : public RuzBaseViewController {
public:
    explicit Screen(QString name) : name_(std::move(name)) {}
    void viewDidLoad() override
    {
        RuzBaseViewController::viewDidLoad();
        view()->setObjectName(name_);
        auto* l = new QLabel(name_, view());
        l->setGeometry(20, 20, 300, 30);
        setNaviBarTitle(name_);
    }
    void viewWillAppear(bool a) override
    {
        RuzBaseViewController::viewWillAppear(a);
        events.push_back("willAppear");
    }
    void viewDidAppear(bool a) override
    {
        RuzBaseViewController::viewDidAppear(a);
        events.push_back("didAppear");
    }
    void viewWillDisappear(bool a) override
    {
        RuzBaseViewController::viewWillDisappear(a);
        events.push_back("willDisappear");
    }
    void viewDidDisappear(bool a) override
    {
        RuzBaseViewController::viewDidDisappear(a);
        events.push_back("didDisappear");
    }
    // Replaces the base handler without calling it; the event shows that the empty view's button
    // reached its delegate.
    void confirmButtonCick(EmptyView*) override { events.push_back("emptyConfirm"); }
    std::vector<std::string> events;

private:
    QString name_;
};

TEST_F(BaseControllers, MessageThenSpinnerKeepsTheSpinner)
{
    ASSERT_NE(main_, nullptr);
    Screen a("a"), b("b");
    a.showMessage("Saved");
    drain();
    // The overlay is looked up on the main controller's content view, not on the view of `a`,
    // which is never presented in this test.
    ASSERT_EQ(overlays().size(), 1u);
    EXPECT_TRUE(overlays()[0]->isVisible());
    EXPECT_EQ(overlays()[0]->detailsText(), "Saved");
    SaveScreen(main_, "shell-overlay-message");

    // Starts another message just before the spinner, so a hide is still due when the spinner
    // takes over the overlay.
    a.showMessage("Saved");
    drain();
    a.showProgressWithMessage("Connecting");
    drain();
    SaveScreen(main_, "shell-overlay-spinner");
    // 2500 ms goes past the 2 s hide of the message. If that hide were not tied to its own
    // message, it would take the spinner away here.
    rt_->Advance(2500);
    rt_->RunUntilIdle();
    EXPECT_TRUE(a.progress()->spinnerShown()) << "the message's 2 s hide leaves the later spinner";

    // A message alone goes after 2 s.
    b.showMessage("Copied");
    drain();
    // Just past 2 s: the overlay of `b` is gone while the spinner of `a` stays, so a timed hide
    // touches only its own overlay.
    rt_->Advance(2100);
    rt_->RunUntilIdle();
    EXPECT_FALSE(b.progress()->isVisible());
    EXPECT_TRUE(a.progress()->isVisible());

    // hideProgress hides every overlay, whoever showed it.
    b.showProgress();
    drain();
    // Called on `a` while `b` also shows one, so hiding only the caller's overlay would fail the
    // loop below.
    a.hideProgress();
    drain();
    for (RuzProgressHUD* h : overlays())
        EXPECT_FALSE(h->isVisible());
}

TEST_F(BaseControllers, SecondPresentReplacesTheFirst)
{
    ASSERT_NE(main_, nullptr);
    auto* root = RuzMacMaintabViewController::main();
    auto* first = new Screen("first");
    auto* second = new Screen("second");
    root->presentViewController(first, true);
    EXPECT_EQ(first->modalPresentationStyle, UIViewController::kPresentationOverFullScreen);
    // Checked without drain(): even an animated presentation delivers both events before the call
    // returns.
    EXPECT_EQ(first->events, (std::vector<std::string>{"willAppear", "didAppear"}));
    root->presentViewController(second, true);
    EXPECT_EQ(root->presentedViewController(), second);
    EXPECT_FALSE(first->view()->isVisible());
    EXPECT_TRUE(second->view()->isVisible());
    // The replaced screen gets its disappearance events too, not merely a hidden view.
    EXPECT_EQ(first->events.back(), "didDisappear");
    EXPECT_EQ(UIApplication::sharedApplication()->_topViewController(), second);
    SaveScreen(main_, "shell-presented-over-main");
    // Dismissed before the deletes, so the main controller no longer presents a screen that is
    // about to go. The test deletes both screens itself.
    root->dismissViewController(false);
    delete first;
    delete second;
}

TEST_F(BaseControllers, ReminderBannerAndEmptyViewAreMadeOnceOnTheView)
{
    ASSERT_NE(main_, nullptr);
    auto* root = RuzMacMaintabViewController::main();
    auto* screen = new Screen("banner");
    root->presentViewController(screen, false);
    drain();
    CommonRemindView* banner = screen->commonRemindDialogView();
    ASSERT_NE(banner, nullptr);
    // The first call makes the banner and the second must return the same pointer; a banner made
    // per call would pile up on the view.
    EXPECT_EQ(screen->commonRemindDialogView(), banner);
    EXPECT_EQ(banner->parentWidget(), screen->view());
    EXPECT_EQ(banner->type(), 0);
    banner->displayWithContentString(QStringLiteral("已复制到剪贴板"));
    drain();
    // The centre may fall on half a pixel, as 400.5 for a width of 801, hence the tolerance of 1.0
    // below.
    const QPointF centre = QRectF(screen->view()->rect()).center();
    EXPECT_TRUE(banner->isVisible());
    EXPECT_NEAR(banner->frame().center().x(), centre.x(), 1.0);
    EXPECT_NEAR(banner->frame().center().y(), centre.y(), 1.0);
    EXPECT_GE(banner->frame().width(), 200);
    EXPECT_EQ(banner->frame().height(), 50);
    SaveScreen(main_, "shell-base-reminder-banner");
    banner->hideRemindView();

    EmptyView* empty = screen->emptyView();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(screen->emptyView(), empty);
    EXPECT_EQ(empty->frame(), QRectF(screen->view()->rect()));
    EXPECT_EQ(empty->delegate(), screen);
    empty->setStatus(EmptyView::kUnconnect);
    empty->show();
    drain();
    SaveScreen(main_, "shell-base-empty-view");
    // Calls the button's action directly; it must travel through the delegate to
    // confirmButtonCick() of this screen.
    empty->confirmClickAction();
    EXPECT_EQ(screen->events.back(), "emptyConfirm");
    root->dismissViewController(false);
    delete screen;
}

TEST_F(BaseControllers, BackGestureNeedsTwoControllers)
{
    auto* rootScreen = new Screen("root");
    auto* nav = new BaseNaviController(rootScreen);
    // The scene is declared before the window that refers to it, so it is destroyed after the
    // window.
    UIWindowScene scene(nullptr);
    UIWindow window(&scene);
    window.setRootViewController(nav);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(rootScreen->events, (std::vector<std::string>{"willAppear", "didAppear"}));

    QTest::keyClick(nav->view(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(nav->viewControllers().size(), 1u) << "a one-controller stack ignores Alt+Left";

    auto* next = new Screen("next");
    nav->pushViewController(next, true);
    EXPECT_EQ(rootScreen->events.back(), "didDisappear");
    EXPECT_EQ(next->events, (std::vector<std::string>{"willAppear", "didAppear"}));
    EXPECT_EQ(nav->titleLabel()->text(), "next");
    ASSERT_NE(next->navigationItem.leftBarButtonItem, nullptr) << "a pushed screen gets the back item";
    SaveScreen(&window, "shell-navigation-pushed");

    // The flag is set on the top screen, and the count of 2 shows that the stack asks that screen
    // before it pops.
    next->setNaviGestureDisable(true);
    QTest::keyClick(nav->view(), Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(nav->viewControllers().size(), 2u) << "the top screen disabled the gesture";
    next->setNaviGestureDisable(false);

    // The pop takes place on the press itself, so `next` is already off the stack when the button
    // is released; the release therefore goes to the stack's view.
    QTest::mousePress(next->view(), Qt::BackButton);
    EXPECT_EQ(nav->viewControllers().size(), 1u) << "the mouse's back button pops";
    // Let the button go: QTest remembers it down for every later test otherwise.
    QTest::mouseRelease(nav->view(), Qt::BackButton);
    EXPECT_EQ(rootScreen->events.back(), "didAppear");
    EXPECT_EQ(nav->titleLabel()->text(), "root");

    // A hidden toggle is not an appearance.
    size_t before = rootScreen->events.size();
    rootScreen->view()->hide();
    rootScreen->view()->show();
    EXPECT_EQ(rootScreen->events.size(), before);
    // The window lives on the stack and outlasts `nav`, so it must let go of its root before `nav`
    // is deleted.
    window.setRootViewController(nullptr);
    delete nav;
}

}  // namespace
