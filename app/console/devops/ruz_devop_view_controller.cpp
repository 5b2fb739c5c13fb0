/*
 * Builds the two panes of the devops tab and routes a choice made in the member list or the search
 * to the right pane. setupSubviews creates the three child screens; after that a choice first
 * configures the screen it needs and then calls transitionTo, so the pane has its new content
 * before it comes to the front. curDetialVC_ records which right-hand screen is in front, and
 * after setup it changes only in transitionTo. A refresh re-reads the child screens and leaves
 * that record alone.
 */
#include "app/console/devops/ruz_devop_view_controller.h"

#include "app/api/ruz_acc_mgr.h"
#include "app/console/devops/devop_screens.h"
#include "app/console/members/member_tab_frame.h"
#include "app/shell/mainwindow/main_screen_registry.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/uikit/ns_localized.h"

void RegisterDevopScreensWithMainWindow()
{
    MainScreenRegistry::shared().addController("RuzDevopViewController", [](const Json::Value&) {
        return new RuzDevopViewController;
    });
}

RuzDevopViewController::RuzDevopViewController(QObject* parent) : MemberTabHost(parent) {}

RuzDevopViewController::~RuzDevopViewController() = default;

void RuzDevopViewController::setupSubviews()
{
    devopListViewController_ = new RuzDevopMbrListViewController;
    // Set before the list's view is asked for below, so a choice made in it has a receiver.
    devopListViewController_->setDelegate(this);
    addChildViewController(devopListViewController_);
    devopDetailViewController_ = new RuzDevopMbrDetailViewController;
    addChildViewController(devopDetailViewController_);
    devopRootViewController_ = new RuzDevopRootViewController;
    // Assigned directly, not through transitionTo, so the first display does not count in
    // transitions_.
    curDetialVC_ = devopRootViewController_.data();
    addChildViewController(devopRootViewController_);

    member_tab_frame::FillPane(leftView_, devopListViewController_->view());
    // The overview lies on top of the detail.
    member_tab_frame::FillPane(rightView_, devopDetailViewController_->view());
    member_tab_frame::FillPane(rightView_, devopRootViewController_->view());
    devopDetailViewController_->view()->hide();
}

void RuzDevopViewController::_onPostLoginDataReady() { _refreshUI(); }

void RuzDevopViewController::_refreshUI()
{
    // The children are QPointers: null before setupSubviews and again once a child is destroyed,
    // so each is tested by itself.
    if (devopListViewController_) devopListViewController_->configDevop();
    if (devopDetailViewController_) devopDetailViewController_->configDevop();
    if (devopRootViewController_) devopRootViewController_->reloadDevopRootDisplay();
}

void RuzDevopViewController::transitionTo(UIViewController* next)
{
    // With the detail in front, choosing a second member stops here: the detail has already
    // re-rendered and transitions_ stays at 1.
    if (!next || curDetialVC_ == next) return;
    UIViewController* from = curDetialVC_;
    // Recorded before the transition starts, so a choice arriving during it is compared with the
    // new pane.
    curDetialVC_ = next;
    ++transitions_;
    if (from) transitionFromViewController(from, next);
}

void RuzDevopViewController::chooseDevopMember(const RuzDevopsModel& member)
{
    if (!devopDetailViewController_) return;
    devopDetailViewController_->setDevop_member(member.member());
    transitionTo(devopDetailViewController_);
}

void RuzDevopViewController::ruz_transitionToDevopRootIfNeeded() { transitionTo(devopRootViewController_); }

// When the overview is already in front, the redraw is the whole effect and the second call
// returns early.
void RuzDevopViewController::chooseDevopHardwareSubgroup(const RuzDevopsDeviceGroupModel& group)
{
    if (devopRootViewController_) devopRootViewController_->configureDevopHardwareGroup(group);
    ruz_transitionToDevopRootIfNeeded();
}

void RuzDevopViewController::chooseDevopSoftwareSubgroup(const RuzDevopsVpnidGroupModel& group)
{
    if (devopRootViewController_) devopRootViewController_->configureDevopSoftwareGroup(group);
    ruz_transitionToDevopRootIfNeeded();
}

void RuzDevopViewController::chooseDevopHardwareSectionRoot()
{
    if (devopRootViewController_) devopRootViewController_->configureDevopHardwareSection();
    ruz_transitionToDevopRootIfNeeded();
}

void RuzDevopViewController::chooseDevopSoftwareSectionRoot()
{
    if (devopRootViewController_) devopRootViewController_->configureDevopSoftwareSection();
    ruz_transitionToDevopRootIfNeeded();
}

void RuzDevopViewController::selectSearchDrvop(const RuzDevopsModel& member)
{
    // A nameless result is titled by its serial number.
    const std::string& title = member.name().empty() ? member.member() : member.name();
    member_tab_frame::ShowResult(searchButton_, searchView_, QString::fromStdString(title));
    chooseDevopMember(member);
}

// Resets the search controls only; the right pane keeps the member chosen last.
void RuzDevopViewController::searchCancel() { member_tab_frame::Cancel(searchButton_, searchView_); }

void RuzDevopViewController::searchButtonClick()
{
    RUZAnalyticsManager::shared()->sensorsClickScreen(kPage, "成员列表_搜索", "");
    auto* search = new RuzMemberSearchViewController(this);
    search->modalPresentationStyle = kPresentationOverFullScreen;
    search->setDelegate(this);
    if (auto* v = qobject_cast<UIView*>(search->view())) v->setBackgroundColor(QColor(0, 0, 0, 153));
    // An earlier result is hidden while the search is open; selectSearchDrvop shows the view
    // again.
    searchView_->setHidden(true);
    presentViewController(search, false);
}
