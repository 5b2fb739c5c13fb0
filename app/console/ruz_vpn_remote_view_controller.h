// The console, the screen of the main window's tab 2 (728 x 548, built in
// code): the greeting and encryption type, the status line with the VPN
// switch drawn into it, the notice button, the speed and traffic panel with
// the entry to the traffic list, the two network-resource slots and the
// recent login; below them the advert, the recommendation card and the
// Wi-Fi entry, shown by region and private domain, and at the top left the
// expiry warning bar with its renewal link. Its status line is redrawn by whichever comes last of the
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

#include "app/api/advertising/zovo_advertising_model.h"
#include "app/api/models/account_models.h"
#include "app/api/models/network_models.h"
#include "app/api/models/user_info_models.h"
#include "app/console/console_lower_areas.h"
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
#include "app/widgets/hover_label.h"
#include "app/widgets/web_image_view.h"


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
    // Stores the settings and lays the lower areas out again.
    void setSetting(std::shared_ptr<const RuzConfigurationModel> setting);
    void onConfigurationChanged(std::shared_ptr<const RuzConfigurationModel> setting) { setSetting(std::move(setting)); }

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

    // ---- Advert, recommendation, layout and Wi-Fi ----
    // Asks for the console's advert (position 6); the console does once, at start-up.
    void queryAdv();
    void recommedWebImageSelect();
    void setRecommed(const std::optional<RuzRecommendedModel>& recommend);
    void advClick();
    void advMoreClick();
    void ruz_updateAdvAndRecommendLayout();
    void wifiClickAction();
    // Opens the Wi-Fi panel unless one is already over the console.
    void turnWifiView();
    static constexpr int kAdvertKeyType = 6;
    static constexpr int64_t kAdvertShortLink = 45;

    // ---- Expiry warning bar ----
    // The bar, created on first use (and added to the console's view).
    AttributedTapLabel* serexpLabel();
    void _updateExpiryWarning(const std::optional<RuzUserSvceExptipsModel>& tips);
    void expireClick();
    static constexpr int kBarLeading = 20;
    static constexpr int kBarTop = 8;
    static constexpr int kBarMinHeight = 26;
    static constexpr int kBarMaxLayoutWidth = 760;
    static constexpr int kBarInset = 8;

    // ---- What tests read ----
    const ConsoleLowerLayout& lowerLayout() const { return lowerLayout_; }
    const std::string& recommedUrl() const { return recommedUrl_; }
    bool isInternal() const { return internal_; }
    const ZovoAdvertisingModelPtr& recommedAdModel() const { return recommedAdModel_; }
    const std::optional<RuzRecommendedModel>& recommed() const { return recommed_; }
    // The bar while it exists (null otherwise; nothing is created).
    AttributedTapLabel* currentSerexpLabel() const { return serexpLabel_; }
    WebImageView* recommedWebImage() const { return recommedWebImage_; }
    UIView* advBackground() const { return advBackground_; }
    UIView* advContentView() const { return advContentView_; }
    WebImageView* advIcon() const { return advIcon_; }
    HoverLabel* advConetentLabel() const { return advConetentLabel_; }
    HoverLabel* advDescribeLabel() const { return advDescribeLabel_; }
    UIButton* advMoreButton() const { return advMoreButton_; }
    UIView* wifiArea() const { return wifiArea_; }
    UIView* bottom1BackgroundView() const { return bottom1BackgroundView_; }
    UIView* topBackground() const { return topBackground_; }
    UIView* netTrifficBackground() const { return netTrifficBackground_; }
    UIView* netsourceBackground() const { return netsourceBackground_; }
    UIView* recentBackground() const { return recentBackground_; }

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
    void setupLowerAreas();
    void applyLowerGeometry();
    bool isGlobalRegion() const;
    void openAdvertLink();
    void openJumpUrl(const std::string& url);
    void layoutSerexpLabel();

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
    ConsoleLowerLayout lowerLayout_;
    std::optional<RuzRecommendedModel> recommed_;
    std::string recommedUrl_;
    bool internal_ = false;
    ZovoAdvertisingModelPtr recommedAdModel_;
    QPointer<WebImageView> recommedWebImage_, advIcon_;
    QPointer<UIView> advBackground_, advContentView_, wifiArea_, bottom1BackgroundView_;
    QPointer<HoverLabel> advConetentLabel_, advDescribeLabel_;
    QPointer<UIButton> advMoreButton_;
    QPointer<UILabel> wifiTitleLabel_, wifiDescribeLabel_;
    QPointer<AttributedTapLabel> serexpLabel_;
    std::vector<NotificationToken> tokens_;
    std::shared_ptr<Observers> observers_;
};
