// The member tab of an account on the devops plan (tab 3 when the plan's
// service type is 13 and it has devops members): the hardware and software
// outline on the left under a search button, and on the right either the
// overview of the plan, a section or a group, or one member's detail. The
// tab holds no data; it wires its three child screens together and switches
// the right pane. Main queue only.
#pragma once

#include <QPointer>

#include <vector>

#include "app/console/devops/ruz_devop_mbr_detail_view_controller.h"
#include "app/console/devops/ruz_devop_mbr_list_view_controller.h"
#include "app/console/devops/ruz_devop_root_view_controller.h"
#include "app/console/members/member_tab_frame.h"
#include "app/console/members/ruz_member_search_view_controller.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_view.h"

class RuzDevopViewController : public MemberTabHost,
                               public RuzDevopMbrListDelegate,
                               public RuzMemberSearchViewControllerDelegate {
    Q_OBJECT
public:
    static constexpr double kTransitionSeconds = 0.3;
    static constexpr const char* kPage = "我的网络";

    explicit RuzDevopViewController(QObject* parent = nullptr);
    ~RuzDevopViewController() override;

    void _onPostLoginDataReady() override;
    void _refreshUI() override;

    // The member list's choices.
    void chooseDevopMember(const RuzDevopsModel& member) override;
    void chooseDevopHardwareSubgroup(const RuzDevopsDeviceGroupModel& group) override;
    void chooseDevopSoftwareSubgroup(const RuzDevopsVpnidGroupModel& group) override;
    void chooseDevopHardwareSectionRoot() override;
    void chooseDevopSoftwareSectionRoot() override;
    // The search's answers.
    void selectSearchDrvop(const RuzDevopsModel& member) override;
    void searchCancel() override;
    void searchButtonClick() override;

    RuzDevopMbrListViewController* devopListViewController() const { return devopListViewController_; }
    RuzDevopMbrDetailViewController* devopDetailViewController() const { return devopDetailViewController_; }
    RuzDevopRootViewController* devopRootViewController() const { return devopRootViewController_; }
    UIViewController* curDetialVC() const { return curDetialVC_; }
    // Right-pane switches so far (each a 0.3 s child transition).
    int transitions() const { return transitions_; }

private:
    void setupSubviews() override;
    void ruz_transitionToDevopRootIfNeeded();
    void transitionTo(UIViewController* next);

    QPointer<RuzDevopMbrListViewController> devopListViewController_;
    QPointer<RuzDevopMbrDetailViewController> devopDetailViewController_;
    QPointer<RuzDevopRootViewController> devopRootViewController_;
    QPointer<UIViewController> curDetialVC_;
    int transitions_ = 0;
};
