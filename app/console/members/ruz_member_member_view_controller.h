// The right-hand page of the member tab: the chosen member's name, its
// address row, type, role (on networks of type 1) and connection type with a
// hover help bubble, a hardware box's file-share and child-device entries,
// and the connectivity-test button; a second section for an online twin.
// The page only shows facts and routes actions: the test, copy, share and
// address-conflict actions go to its delegate (the member tab); it asks the
// web API whether a box shares files and which child devices are online.
// One page serves every chosen member; everything runs on the main queue.
#pragma once

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/models/devops_models.h"
#include "app/api/ruz_api_mgr.h"
#include "app/api/vpn_member.h"
#include "app/console/members/ruz_member_ip_cell.h"
#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_table_view.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/custom_position_bubble_view.h"


// What the page hands to the member tab. Held weakly: a QObject that also
// implements this interface; any other object gets nothing.
class VpnMemberDetailDelegate {
public:
    virtual ~VpnMemberDetailDelegate() = default;
    // Start the connectivity test to `member`.
    virtual void pingClick(const VpnMemberRef& member) = 0;
    // Copy `member`'s address.
    virtual void copyIPClick(const VpnMemberRef& member) = 0;
    // Explain the address-segment conflict.
    virtual void segmentConflictButtonClick() = 0;
    // Open the box's file share.
    virtual void memberEnterShareClick(const VpnMemberRef& member) = 0;
};

// What the page and the child-device list read and start outside
// themselves: the two box requests (the web API), the network's type, this
// machine's member and the short links (the console's services), and the
// system browser (the web-page router). These defaults are the program's;
// tests replace what they script.
class RuzMemberDetailServices {
public:
    virtual ~RuzMemberDetailServices() = default;
    static std::shared_ptr<RuzMemberDetailServices> shared();
    static std::shared_ptr<RuzMemberDetailServices> Install(std::shared_ptr<RuzMemberDetailServices> services);

    // The box detail ("modules" lists what the box offers).
    virtual void requestRouterSambaWithSN(const std::string& sn, RuzApiSuccessBlock success,
                                          RuzApiFailureBlock failure);
    // The box's child devices ("value", each with "online").
    virtual void requestRouterSubDeviceWithSN(const std::string& sn, RuzApiSuccessBlock success,
                                              RuzApiFailureBlock failure);
    // `_type` of the current network group (0 without one).
    virtual int64_t netGroupType();
    // This machine's member (the connectivity test's source).
    virtual VpnMemberRef currVpn();
    virtual void getShortLinkURL(int64_t type, std::function<void(const std::optional<std::string>& url)> completion);
    virtual void openInExternalBrowser(const std::string& url);
};

// The readers of the two replies, as the page reads them.
// True exactly when "modules" is an array that holds the text "samba".
bool RuzMemberDetailSupportsSamba(const Json::Value& reply);
// The elements of "value" whose "online" is true, in the reply's order
// (none when "value" is no array).
std::vector<vpnChildMember> RuzMemberDetailOnlineChildren(const Json::Value& reply);

class RuzMemberMemberViewController : public RuzBaseViewController,
                                      public UITableViewDataSource,
                                      public UITableViewDelegate,
                                      public MemberIpCellDelegate {
    Q_OBJECT
public:
    static constexpr int kFirstRowHeight = 48;
    static constexpr int kRowHeight = 28;
    static constexpr int kHeadHeight = 71;
    static constexpr int kJoinButtonWidth = 100;
    static constexpr int kBubbleWidth = 280;
    static constexpr int64_t kHelpShortLink = 46;
    static constexpr int64_t kSelectionPauseMs = 1000;
    static constexpr const char* kScreen = "我的网络";

    explicit RuzMemberMemberViewController(QObject* parent = nullptr);
    ~RuzMemberMemberViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    bool isHideNaviBar() const override { return true; }
    bool isHideTabBar() const override { return false; }

    void setDelegate(QObject* delegate) { delegate_ = delegate; }
    QObject* delegate() const { return delegate_; }

    // The member tab's call each time the user picks a member: stores it at
    // once, asks for the box's facts and rebuilds when both have answered.
    // A later call supersedes an earlier one: its answers are dropped.
    void reloadWithMembers(const VpnMemberRef& member);
    void updateUI();
    std::vector<std::string> buildFirstSectionForMember(const VpnMemberRef& member) const;
    std::vector<std::string> buildSecondSectionForMember(const VpnMemberRef& member) const;

    // The chooser's answer (the connectivity test's target).
    void icmpTestChooseViewController(const VpnMemberRef& member);
    // The address row's actions (the cell's delegate).
    void copyButtonClick(RuzMemberIPCell* cell) override;
    void segmentConflictButtonClick(RuzMemberIPCell* cell) override;
    // The same two for the main member, each after its analytics event.
    void copyButtonClick();
    void segmentConflictButtonClick();
    void checkChildButtonClick();

    // The table's data source and delegate.
    int64_t numberOfSectionsInTableView(UITableView* tableView) override;
    int64_t numberOfRowsInSection(UITableView* tableView, int64_t section) override;
    UITableViewCell* cellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    qreal heightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void didSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void configureIPCellForIndexPath(RuzMemberIPCell* cell, const NSIndexPath& indexPath);
    void configureConnectTypeCell(UITableViewCell* cell, const NSIndexPath& indexPath);

    void setupHoverBubble();
    void setupHoverBubble_twin();
    QWidget* createBubbleContentView();
    void openHelpURL();

    // "win", "linux", "android", "IOS", "OX" for platform types 1 to 5; "" else.
    static QString platformImageNameForType(int64_t type);
    // The value text's key of a type (devType) or role (type) row; "" outside 0 to 2.
    static QString memberTypeKey(int64_t devType);
    static QString memberRoleKey(int64_t type);

    const VpnMemberRef& member() const { return member_; }
    // The twin shown in section 1 (none while the page has one section).
    VpnMemberRef twinMember() const;
    const std::vector<std::vector<std::string>>& dataSource() const { return dataSource_; }
    const std::vector<vpnChildMember>& childMembers() const { return childMembers_; }
    bool supportSamba() const { return supportSamba_; }
    uint64_t generation() const { return generation_; }

    UILabel* nameTitleLbael() const { return nameTitleLbael_; }
    UITableView* tableview() const { return tableview_; }
    UIView* footerView() const { return footerView_; }
    UIButton* checkChildButton() const { return checkChildButton_; }
    // The footer the table shows now (the test button's, or an empty one).
    QWidget* tableFooterView() const { return tableview_ ? tableview_->tableFooterView() : nullptr; }
    UIImageView* questionIcon() const { return questionIcon_; }
    UIImageView* questionIcon_twin() const { return questionIcon_twin_; }
    CustomPositionBubbleView* bubbleView() const { return bubbleView_; }
    CustomPositionBubbleView* bubbleView_twin() const { return bubbleView_twin_; }
    // The cell shown for (section, row), or null.
    UITableViewCell* cellAt(int64_t section, int64_t row) const;
    // The key of (section, row), or "".
    std::string keyAt(int64_t section, int64_t row) const;

private:
    // The member of a section's rows: the main member, the twin in section 1.
    VpnMemberRef memberOfSection(int64_t section) const;
    void armBubble(bool twin);
    void dismissBubble(bool twin);
    void removeBubble(bool twin);
    VpnMemberDetailDelegate* detailDelegate() const;

    VpnMemberRef member_;
    QPointer<QObject> delegate_;
    std::vector<std::vector<std::string>> dataSource_;
    std::vector<vpnChildMember> childMembers_;
    bool supportSamba_ = false;
    uint64_t generation_ = 0;
    QPointer<UILabel> nameTitleLbael_;
    QPointer<UITableView> tableview_;
    QPointer<UIView> headView_;
    QPointer<UIView> footerView_;
    QPointer<UIButton> checkChildButton_;
    QPointer<UIImageView> questionIcon_, questionIcon_twin_;
    QPointer<CustomPositionBubbleView> bubbleView_, bubbleView_twin_;
    QPointer<QWidget> bubbleContnetView_, bubbleContnetView_twin_;
};
