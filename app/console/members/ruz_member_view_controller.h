// The member tab of the main window (tab 3, "我的网络", 728 x 548, built in
// code): the member tree on the left under its search button, and on the
// right the panel of what is chosen in the tree (the network, a group or a
// member). An empty-state view covers the whole tab whenever nothing can
// be listed: the VPN off or connecting, an account that may not use the
// network, no network, a reconnect countdown. The tab carries out what the
// tree, the panels and the search forward to it. Main queue only.
#pragma once

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/api/vpn_member.h"
#include "app/console/members/member_tab_frame.h"
#include "app/console/members/ruz_member_group_view_controller.h"
#include "app/console/members/ruz_member_list_view_controller.h"
#include "app/console/members/ruz_member_member_view_controller.h"
#include "app/console/members/ruz_member_root_view_controller.h"
#include "app/console/members/ruz_member_search_view_controller.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/service/vpn/ruz_vpn_manager.h"
#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_view.h"

class RuzMemberViewController : public MemberTabHost,
                                public RuzMemberListDelegate,
                                public RuzMemberRootViewControllerDelegate,
                                public RuzMemberSearchViewControllerDelegate,
                                public VpnMemberDetailDelegate {
    Q_OBJECT
public:
    static constexpr const char* kPage = "我的网络";
    // The right pane's switch.
    static constexpr double kTransitionSeconds = 0.3;

    explicit RuzMemberViewController(QObject* parent = nullptr);
    ~RuzMemberViewController() override;

    void viewDidLayoutSubviews() override;
    bool isHideTabBar() const override { return false; }

    // ---- Account and facade ----
    void _onPostLoginDataReady() override;
    void _refreshUI() override;
    void setUserStatus(int64_t status);
    int64_t userStatus() const { return userStatus_; }
    void memberArrUpdate(const VpnListItems& members);
    void vynvpnStatusModify(int32_t status, int32_t errType);
    void vynvpnReconnectLimit(int64_t seconds);
    void receivedNetworkNotReachable();
    int32_t status() const { return status_; }
    const VpnListItems& members() const { return members_; }
    // Connected with a non-empty list.
    bool infoAvalible() const;
    // The empty-state status a state-0 report with `errType` shows.
    static uint64_t emptyStatusOfDisconnect(int32_t errType);
    // The status an account state (computed VPN state) shows; none for 1.
    static std::optional<uint64_t> emptyStatusOfUserStatus(int64_t userStatus);

    // ---- The empty-state view ----
    void _emptyViewDisplay();
    void _emptyViewDismiss();
    bool isEmptyViewShown() const;
    void confirmButtonCick(EmptyView* view) override;
    void subButtonCick(EmptyView* view) override;

    // ---- The tree, the panels and the search ----
    void chooseRoot(const std::shared_ptr<RuzMemerRootModel>& root) override;
    void chooseGroup(const VgroupRef& group) override;
    void chooseMember(const VpnMemberRef& member) override;
    void selectSearchMember(const VpnMemberRef& member) override;
    void searchCancel() override;
    void searchButtonClick() override;

    void pingClick(const VpnMemberRef& member) override;
    void copyIPClick(const VpnMemberRef& member) override;
    void memberEnterShareClick(const VpnMemberRef& member) override;
    void segmentConflictButtonClick() override;
    void staticRouterClick() override;
    void networkNoticeButtonClick() override;
    void networkSourceButtonClick() override;
    void dnsButtonClick() override;

    // The address "smb://<ip>" opens for a member's share: only an IPv4
    // literal, none for anything else.
    static std::optional<std::string> shareAddressOf(const std::string& ip);

    // ---- What tests read ----
    RuzMemberListViewController* memberListViewController() const { return memberListViewController_; }
    RuzMemberRootViewController* rootViewController() const { return rootViewController_; }
    RuzMemberGroupViewController* groupViewController() const { return groupViewController_; }
    RuzMemberMemberViewController* memberViewController() const { return memberViewController_; }
    UIViewController* curDetialVC() const { return curDetialVC_; }
    // How many right-pane transitions ran.
    int transitionCount() const { return transitions_; }

private:
    struct Observers;
    void setupSubviews() override;
    void showEmpty(uint64_t status);
    void switchTo(UIViewController* target);
    void openWithSingleSignOn(int64_t shortLink);
    void showShareUnable();

    int32_t status_ = 0;
    int64_t userStatus_ = 0;
    VpnListItems members_;
    int transitions_ = 0;

    QPointer<RuzMemberListViewController> memberListViewController_;
    QPointer<RuzMemberRootViewController> rootViewController_;
    QPointer<RuzMemberGroupViewController> groupViewController_;
    QPointer<RuzMemberMemberViewController> memberViewController_;
    QPointer<UIViewController> curDetialVC_;
    std::shared_ptr<Observers> observers_;
};
