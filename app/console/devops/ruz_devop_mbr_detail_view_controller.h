// The devops tab's right pane for one member, chosen by serial number: its
// name, LAN IP with a copy button, member type, how it is connected and,
// while connected, the ping row; below the rows the buttons that fit its
// state: connect (opens a devops channel), disconnect (closes it) and, for a
// member that can have devices behind it, the list of its online child
// devices. The server's channel errors become prompts. The page re-renders
// whenever the facade's index of connected devops members changes. Main
// queue only.
#pragma once

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/models/devops_models.h"
#include "app/api/models/network_models.h"
#include "app/api/vpn_member_source.h"
#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_table_view.h"
#include "app/uikit/ui_view.h"

class CustomConfirmButton;

// What the page reads and starts outside itself that the member pages'
// services do not: whether the facade lists members of a network now, and
// opening and closing a devops channel through the facade. The defaults are
// the program's; tests install recording ones.
class RuzDevopDetailServices {
public:
    using Failure = std::function<void(int64_t code, const std::string& message, const Json::Value& result)>;
    virtual ~RuzDevopDetailServices() = default;
    static std::shared_ptr<RuzDevopDetailServices> shared();
    static std::shared_ptr<RuzDevopDetailServices> Install(std::shared_ptr<RuzDevopDetailServices> services);

    virtual bool hasMemberSource();
    virtual void devopchannelWithSN(const std::string& sn, bool connect, Failure failure);
};

// What the page shows for a serial number, from the account's devops
// members and the facade's index of connected devops members.
struct RuzDevopDetailState {
    enum Footer { kFooterNone, kFooterConnect, kFooterDisconnect, kFooterTerminal };

    std::optional<RuzDevopsModel> devop;
    std::string name;
    // Empty when neither the member nor its index entry knows one.
    std::string lanIp;
    Footer footer = kFooterNone;
    std::vector<std::string> rows;

    // The last member whose serial number is `sn`.
    static RuzDevopDetailState compute(const std::string& sn, const std::vector<RuzDevopsModel>& members,
                                       const VpnMemberIndex& connected);
    // The value key of the member type row ("" outside types 0 to 2).
    static std::string memberTypeKey(int64_t memberTypeId);
};

// What the page does with a failed open or close, from the result's "error".
struct RuzDevopChannelError {
    enum Kind { kMessage, kChannelLimit, kMemberInNetwork };
    Kind kind = kMessage;
    // The server's message; for kMessage the text to show (never empty).
    std::string text;

    static RuzDevopChannelError fromResult(const Json::Value& result, const std::string& message);
};

class RuzDevopMbrDetailViewController : public RuzBaseViewController,
                                        public UITableViewDataSource,
                                        public UITableViewDelegate {
    Q_OBJECT
public:
    static constexpr qreal kRowHeight = 34;
    static constexpr qreal kHeadHeight = 96;
    static constexpr qreal kFooterHeight = 72;
    static constexpr qreal kSide = 24;
    static constexpr int64_t kChannelLimitShortLink = 25;
    // The disconnect overlay ends at the next VPN state change or after this.
    static constexpr int64_t kDisconnectingMs = 30000;
    static constexpr const char* kScreen = "网络中心";

    explicit RuzDevopMbrDetailViewController(QObject* parent = nullptr);
    ~RuzDevopMbrDetailViewController() override;

    bool isHideNaviBar() const override { return true; }
    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

    // Stores the serial number and re-renders at once.
    void setDevop_member(const std::string& sn);
    const std::string& devop_member() const { return devop_member_; }
    void configDevop();
    void devopMemberModify();

    void connectClick();
    void diconnectClick();
    void checkChildButtonClick(UIButton* button);
    void requestChildmember();
    void copyButtonClick();
    void _changeDevopErrorHandle(const Json::Value& result, const std::string& message);

    // The table's data source and delegate.
    int64_t numberOfRowsInSection(UITableView* tableView, int64_t section) override;
    UITableViewCell* cellForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    qreal heightForRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;
    void willDisplayCell(UITableView* tableView, UITableViewCell* cell, const NSIndexPath& indexPath) override;
    void didSelectRowAtIndexPath(UITableView* tableView, const NSIndexPath& indexPath) override;

    const std::optional<RuzDevopsModel>& devop() const { return devop_; }
    const std::vector<vpnChildMember>& childMembers() const { return childMembers_; }
    const std::vector<std::string>& dataSource() const { return dataSource_; }
    RuzDevopDetailState::Footer footer() const { return footer_; }
    bool isDisconnecting() const { return disconnecting_ != 0; }

    UILabel* devopNameLabel() const { return devopNameLabel_; }
    UILabel* devopIpLabel() const { return devopIpLabel_; }
    UIButton* copyipButton() const { return copyipButton_; }
    UITableView* tableView() const { return tableView_; }
    UIView* tableviewFoot_connect() const { return tableviewFoot_connect_; }
    UIView* tableviewFoot_disconnect() const { return tableviewFoot_disconnect_; }
    UIView* tableviewFoot_terminal() const { return tableviewFoot_terminal_; }
    UIButton* tableviewFoot_connect_connectBtn() const { return tableviewFoot_connect_connectBtn_; }
    UIButton* tableviewFoot_disconnect_disconnectBtn() const;
    UIButton* tableviewFoot_terminal_disconnectButton() const;
    UIButton* tableviewFoot_terminal_terminalButton() const { return tableviewFoot_terminal_terminalButton_; }

private:
    struct Observer;
    void configSubviews();
    void openChannel();
    void showFooter(RuzDevopDetailState::Footer footer);
    void layoutHeader();
    void endDisconnecting();
    void presentChildList();

    std::string devop_member_;
    std::optional<RuzDevopsModel> devop_;
    std::vector<vpnChildMember> childMembers_;
    std::vector<std::string> dataSource_;
    RuzDevopDetailState::Footer footer_ = RuzDevopDetailState::kFooterNone;
    // The disconnect overlay's request (0: none shown).
    uint64_t disconnecting_ = 0;
    uint64_t disconnectRequests_ = 0;
    std::shared_ptr<Observer> observer_;

    QPointer<UILabel> devopNameLabel_, devopIpLabel_;
    QPointer<UIButton> copyipButton_;
    QPointer<UITableView> tableView_;
    // The footers live in `footerParking_` while the table does not show them.
    QPointer<UIView> footerParking_;
    QPointer<UIView> tableviewFoot_connect_, tableviewFoot_disconnect_, tableviewFoot_terminal_;
    QPointer<UIButton> tableviewFoot_connect_connectBtn_, tableviewFoot_terminal_terminalButton_;
    QPointer<CustomConfirmButton> tableviewFoot_disconnect_disconnectBtn_, tableviewFoot_terminal_disconnectButton_;
};
