// The console, the screen of the main window's tab 2 (728 x 548, built in
// code): the greeting and encryption type, the status line with the VPN
// switch drawn into it, the notice button, the speed and traffic panel with
// the entry to the traffic list, the two network-resource slots and the
// recent login. Its status line is redrawn by whichever comes last of the
// account's computed state, the facade's status events, a reachability loss
// and a segment-conflict change; the switch is on exactly while the line is
// the connected one. Everything runs on the main queue.
#pragma once

#include <QPointer>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/models/network_models.h"
#include "app/console/console_status_line.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/settings/ruz_configuration_model.h"
#include "app/service/vpn/ruz_vpn_manager.h"
#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view.h"

#include "app/widgets/attributed_tap_label.h"


class RuzVpnRemoteViewController : public RuzBaseViewController {
    Q_OBJECT
public:
    static constexpr int kWidth = 728;
    static constexpr int kHeight = 548;
    static constexpr const char* kPage = "总控制台";

    explicit RuzVpnRemoteViewController(QObject* parent = nullptr);
    ~RuzVpnRemoteViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    bool isHideTabBar() const override { return false; }
    bool isHideNaviBar() const override { return true; }

    // ---- State and switch ----
    void _onPostLoginDataReady();
    void _refreshUI();
    void _tryAutoConnectVpnAfterAccountRefresh();
    void setUserStatus(int64_t status);
    int64_t userStatus() const { return userStatus_; }
    void _applyAccountVpnStateLabelForStatus(int64_t status);
    void _applyAvailableVpnConnectStatusLabel();
    void vynvpnStatusModify(int32_t status, int32_t errType);
    void memberSegmentConflict(bool conflict) { setMemberSegmentConflict(conflict); }
    void setMemberSegmentConflict(bool conflict);
    bool isMemberSegmentConflict() const { return memberSegmentConflict_; }
    void receivedNetworkNotReachable();
    void connectClick();
    void disconnectClick();
    void _updateConnected();
    void _updateDisconnected();
    // Draws `line` (the twelve drawing operations).
    void drawLine(ConsoleLine line);
    // The line last drawn (none before the first).
    std::optional<ConsoleLine> currentLine() const { return line_; }
    void setSetting(std::shared_ptr<const RuzConfigurationModel> setting) { setting_ = std::move(setting); }

    // ---- Panels ----
    void currVpnUpdate(const std::shared_ptr<const VpnMember>& member);
    void setSourceData(const VpnNetsourceList& resources);
    void vynvpnNetsoureModify(const VpnNetsourceList& resources) { setSourceData(resources); }
    void sourceDataClick(int tag);
    void netSourceMoreButtonClickAction();
    void setNotice(const std::optional<VnyUserNoticeModel>& notice);
    void noticeButtonClickAction();
    void setRecentDevice(const std::optional<RuzDeviceModel>& device);
    void recentLoginMoreButtonClickAction();
    // "yyyy-MM-dd" of a "yyyy-MM-dd HH:mm:ss" time; "" when it does not read.
    static QString recentLoginDate(const std::string& lastlogintime);

    // ---- Speed and traffic ----
    void vynvpnMbrSpeedModify(const std::map<std::string, Rpc_speed>& speeds, int64_t totalRecv, int64_t totalSend);
    void netTrafficViewClickAction();
    const std::optional<std::map<std::string, Rpc_speed>>& speedDict() const { return speedDict_; }

    // ---- What tests read ----
    AttributedTapLabel* vpnconnectStatusLabel() const { return statusLabel_; }
    UIImageView* connectImage() const { return connectImage_; }
    UILabel* accountNameLabel() const { return accountNameLabel_; }
    UILabel* encryptTyeLabel() const { return encryptTyeLabel_; }
    UILabel* uploadTrafficValue() const { return uploadTrafficValue_; }
    UILabel* downloadTrafficValue() const { return downloadTrafficValue_; }
    UILabel* uploadRecentValue() const { return uploadRecentValue_; }
    UILabel* downloadRecentValue() const { return downloadRecentValue_; }
    UIImageView* uploadImage() const { return uploadImage_; }
    UIImageView* downloadImage() const { return downloadImage_; }
    UIButton* netTrafficDetailButton() const { return netTrafficDetailButton_; }
    UIView* netsourceView(int i) const { return netsourceViewArr_[size_t(i)]; }
    UILabel* netsourceNameLabel(int i) const { return netsourceNameLabelArr_[size_t(i)]; }
    UIImageView* netsourceTypeImg(int i) const { return netsourceTypeImgArr_[size_t(i)]; }
    UIImageView* netsourceOpeImg(int i) const { return netsourceOpeImgArr_[size_t(i)]; }
    UIButton* netsourceMoreButton() const { return netsourceMoreButton_; }
    UILabel* netsourceEmptyLabel() const { return netsourceEmptyLabel_; }
    UIView* noticeView() const { return noticeView_; }
    UIButton* noticeButton() const { return noticeButton_; }
    UILabel* recentLoginLabel() const { return recentLoginLabel_; }
    UILabel* recentTimeLabel() const { return recentTimeLabel_; }
    UIButton* recentLoginMore() const { return recentLoginMore_; }
    // The names of the images last given to the image views.
    QString imageNameOf(const UIImageView* view) const;

private:
    struct Observers;
    void setupSubviews();
    void setImage(UIImageView* view, const QString& name, QSizeF size);
    void applyLook(const ConsoleLineLook& look);
    void onStatusLineTap(int index, const QString& text);
    void openLink(const std::string& linkName);
    void openWithSingleSignOn(int64_t shortLink);
    void showLimitAlert(const std::string& messageKey);
    void setGreeting(const std::string& name);
    void setEncryptType(int64_t type);
    void setTotals(const QString& received, const QString& sent);

    int64_t userStatus_ = 0;
    bool memberSegmentConflict_ = false;
    std::optional<ConsoleLine> line_;
    ConsoleLineLook look_;
    std::shared_ptr<const RuzConfigurationModel> setting_;
    VpnNetsourceList sourceData_;
    std::optional<VnyUserNoticeModel> notice_;
    std::optional<RuzDeviceModel> recentDevice_;
    std::optional<std::map<std::string, Rpc_speed>> speedDict_;
    std::map<const UIImageView*, QString> imageNames_;

    QPointer<AttributedTapLabel> statusLabel_;
    QPointer<UIImageView> connectImage_, uploadImage_, downloadImage_;
    QPointer<UILabel> accountNameLabel_, encryptTyeLabel_;
    QPointer<UILabel> uploadTrafficValue_, downloadTrafficValue_, uploadRecentValue_, downloadRecentValue_;
    QPointer<UIView> lowerBackground_, topBackground_, netTrifficBackground_, netsourceBackground_, recentBackground_;
    QPointer<UIButton> netTrafficDetailButton_, netsourceMoreButton_, noticeButton_, recentLoginMore_;
    std::vector<QPointer<UIView>> netsourceViewArr_;
    std::vector<QPointer<UILabel>> netsourceNameLabelArr_;
    std::vector<QPointer<UIImageView>> netsourceTypeImgArr_, netsourceOpeImgArr_;
    QPointer<UILabel> netsourceEmptyLabel_;
    QPointer<UIView> noticeView_;
    QPointer<UILabel> recentLoginLabel_, recentTimeLabel_;
    std::vector<QPointer<UILabel>> titleLabelArr_, contentLabelArr_, describeLabelArr_;
    std::vector<NotificationToken> tokens_;
    std::shared_ptr<Observers> observers_;
};
