// The connectivity test card: ten echoes through the ping bridge to one
// member (its LAN address for a hardware box that has one, else its virtual
// address), then the average delay, the jitter and the loss with a verdict
// (good, unstable, failed) and a help link for each bad outcome. Shown over
// the whole window on a dimmed backdrop; the test starts each time the card
// appears and is cancelled for good when it goes.
#pragma once

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/api/vpn_member.h"
#include "app/network/icmp/ruz_icmp_ping_bridge.h"
#include "app/network/rich_line_view.h"
#include "app/shell/base_view_controller.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_label.h"
#include "app/widgets/custom_confirm_button.h"
#include "app/widgets/custom_position_bubble_view.h"
#include "app/widgets/dl_link_label.h"

class RuzIcmpTestViewController : public RuzBaseViewController, public RuzIcmpPingBridgeDelegate {
    Q_OBJECT
public:
    enum State : int64_t { kIdle = 0, kTesting = 1, kSuccess = 2, kUnstable = 3, kFailed = 4 };
    static constexpr int64_t kLaunchDelayMs = 500;
    static constexpr int64_t kEchoCount = 10;
    static constexpr int64_t kIntervalMs = 500;
    static constexpr int64_t kTimeoutMs = 2000;
    static constexpr int64_t kUnstableLossRate = 30;
    static constexpr int kGifTag = 999;

    RuzIcmpTestViewController(VpnMemberRef localMember, VpnMemberRef targetMember, QObject* parent = nullptr);
    // A target known by name and address only (child devices, devops members).
    RuzIcmpTestViewController(VpnMemberRef localMember, const std::optional<std::string>& targetName,
                              const std::optional<std::string>& targetIp, QObject* parent = nullptr);
    ~RuzIcmpTestViewController() override;

    // "Idle", "Testing", "Success", "Unstable", "Failed"; "Unknown" otherwise.
    static const char* stateName(int64_t state);
    // The address the card tests for `member`; empty without one.
    static std::string addressForMember(const VpnMember* member);

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void cancelButtonClick();
    void actionButtonClick();
    void setCancelPing(bool cancel);
    bool cancelPing() const { return cancelPing_; }
    void icmpPingBridge(RuzIcmpPingBridge* bridge, const std::shared_ptr<RuzIcmpPingResult>& result,
                        const std::shared_ptr<RuzIcmpPingError>& error) override;

    int64_t currentState() const { return currentState_; }
    // Told after each change of state, once its look is applied (tools, tests).
    std::function<void(int64_t state)> onStateChanged;
    // The last test's result, none before one or after an error.
    const std::shared_ptr<RuzIcmpPingResult>& lastResult() const { return lastResult_; }
    const VpnMemberRef& localMember() const { return localMember_; }
    const VpnMemberRef& targetMember() const { return targetMember_; }
    const std::shared_ptr<RuzIcmpPingBridge>& pingBridge() const { return pingBridge_; }

    // Outlets.
    UILabel* titleLabel() const { return titleLabel_; }
    UIView* contentBackground() const { return contentBackground_; }
    CustomConfirmButton* actionButton() const { return actionButton_; }
    UIButton* closeButton() const { return closeButton_; }
    UIView* connectionStatusView() const { return connectionStatusView_; }
    UIImageView* leftDeviceIcon() const { return leftDeviceIcon_; }
    UILabel* leftDeviceLabel() const { return leftDeviceLabel_; }
    UIImageView* rightDeviceIcon() const { return rightDeviceIcon_; }
    UILabel* rightDeviceLabel() const { return rightDeviceLabel_; }
    RuzRichLineView* delayLabel() const { return delayLabel_; }
    RuzRichLineView* jitterLabel() const { return jitterLabel_; }
    RuzRichLineView* lossLabel() const { return lossLabel_; }
    UIView* infoBackgroundView() const { return infoBackgroundView_; }
    RuzRichLineView* delayTitleLabel() const { return delayTitleLabel_; }
    RuzRichLineView* jitterTitleLabel() const { return jitterTitleLabel_; }
    RuzRichLineView* lossTitleLabel() const { return lossTitleLabel_; }
    UIView* statusBackground() const { return statusBackground_; }
    UIImageView* statusLine() const { return statusLine_; }
    DLLinkLabel* icmpFaileContentView() const { return icmpFaileContentView_; }
    UIView* lossBackground() const { return lossBackground_; }
    CustomPositionBubbleView* lossBubbleView() const { return lossBubbleView_; }
    // The status line's label, or the GIF's view while testing (tag 999).
    RuzRichLineView* statusTextLine() const;
    UIImageView* searchingImageView() const;

    void setupUI();
    void updateState(int64_t state);
    void startPing();
    void showResultWithData(const RuzIcmpPingResult& result);
    void showFailedState(const RuzIcmpPingError* error);
    void cleanInfo();
    void setDelayText(const QString& text);
    void setJitterText(const QString& text);
    void setLossText(const QString& text);
    QString _getConnectionTypeText() const;
    static QString _getDeviceIconForMember(const VpnMember* member);
    void _showStatusWithImage(const QString& image, const QString& text);
    void loadGifAnimationInStatusBackground(const QString& name);
    void _stopAnimation();
    void setupLossHoverBubble();
    QWidget* buildLossHoverContentView();
    void _showFailedGuidanceContent();
    void _showDataDisplayViews();
    void _hideDataDisplayViews();
    void _handleHelpClick();
    void _handleSwitchLinesClick();
    void updateLossTitleAppearanceForState(int64_t state);

private:
    void setValueText(RuzRichLineView* label, const QString& text, const QString& unit);
    void logPair() const;

    bool cancelPing_ = false;
    VpnMemberRef localMember_;
    VpnMemberRef targetMember_;
    std::shared_ptr<RuzIcmpPingBridge> pingBridge_;
    std::shared_ptr<RuzIcmpPingResult> lastResult_;
    int64_t currentState_ = kIdle;
    QPointer<UILabel> titleLabel_;
    QPointer<UIView> contentBackground_;
    QPointer<CustomConfirmButton> actionButton_;
    QPointer<UIButton> closeButton_;
    QPointer<UIView> connectionStatusView_;
    QPointer<UIImageView> leftDeviceIcon_;
    QPointer<UILabel> leftDeviceLabel_;
    QPointer<UIImageView> rightDeviceIcon_;
    QPointer<UILabel> rightDeviceLabel_;
    QPointer<RuzRichLineView> delayLabel_, jitterLabel_, lossLabel_;
    QPointer<UIView> infoBackgroundView_;
    QPointer<RuzRichLineView> delayTitleLabel_, jitterTitleLabel_, lossTitleLabel_;
    QPointer<UIView> statusBackground_;
    QPointer<UIImageView> statusLine_;
    QPointer<DLLinkLabel> icmpFaileContentView_;
    QPointer<UIView> lossBackground_;
    QPointer<CustomPositionBubbleView> lossBubbleView_;
};
