// The second-factor sheet over the main window while a sign-in waits for a
// second factor: a dark panel that asks for a push approval on the phone, a
// code sent by SMS or a dynamic-token code, or binds an authenticator by QR
// code, and offers the other methods the server allows. A code accepted (or
// a binding) dismisses it after the account manager resumed the login flow;
// closing it logs out. What it decides is OtpSheetModel's.
#pragma once

#include <json/json.h>

#include <QPointer>
#include <QSize>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/api/ruz_acc_mgr.h"
#include "app/security/otp_sheet_model.h"
#include "app/shell/base_view_controller.h"

class AsyncLoadButton;
class CloseSytstemButton;
class QBoxLayout;
class QLabel;
class QLineEdit;
class QSpacerItem;
class RuzInputBackgroundView;
class RuzInputView;
class Timer;
class UIImageView;
class UILabel;
class UIView;
class QVBoxLayout;

// A vertical stack of views: hidden ones take no room; the gap after a view
// is its own when set, else the stack's spacing (a stack view's custom
// spacing). A view that grows vertically takes the spare height.
class OtpSheetStack : public QWidget {
    Q_OBJECT
public:
    OtpSheetStack(int spacing, QWidget* parent);
    void add(QWidget* w);
    // -1 returns to the stack's spacing.
    void setSpacingAfter(QWidget* w, int spacing);
    int spacingAfter(QWidget* w) const;
    // Lays the visible views out again (after a change of visibility or spacing).
    void sync();

private:
    struct Item {
        QWidget* widget;
        int after;
    };
    QVBoxLayout* layout_;
    std::vector<Item> items_;
    int spacing_;
};

class RuzOtpVerifyViewController : public RuzBaseViewController {
    Q_OBJECT
    Q_PROPERTY(QSize preferredContentSize READ preferredContentSize)
public:
    static constexpr int kPanelWidth = 300;
    static constexpr int kPanelHeight = 388;
    static constexpr int kBindPanelHeight = 434;
    static constexpr int kColumnWidth = 252;
    static constexpr int kQrSide = 120;
    static constexpr int64_t kSmsSeconds = 60;
    static constexpr int64_t kPushSeconds = 5;
    static constexpr const char* kBindAppLink = "ruz://bind-enterprise-app";
    static constexpr const char* kSmsPlanAlias = "ruz-code-web-login";

    // The sheet for a check answer (null counts as empty), cross-dissolving
    // over the whole window.
    explicit RuzOtpVerifyViewController(const Json::Value& payload = Json::Value(), QObject* parent = nullptr);
    ~RuzOtpVerifyViewController() override;

    const Json::Value& otpPayload() const { return model_.payload(); }
    // The model with the login flow's context as of now.
    OtpSheetModel model() const;
    int64_t ruz_serverOtpType() const { return model().serverType(); }
    int64_t ruz_currentUIScene() const { return model().scene(); }
    QSize preferredContentSize() const;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

    void ruz_applyModeToUI();
    void ruz_switchToServerOtpType(int64_t type);
    void ruz_syncLoginOtpAuthorizeVerifyType();
    void ruz_sendSmsRequest();
    void ruz_sendMobilePushRequest();
    void ruz_submitVerifyAuthorize();
    void ruz_fetchOtpTokenInfoForBindUI();
    void ruz_submitBindOtp();
    void ruz_onCloseTapped();
    void ruz_updateVerifyButtonForCodeLength();
    void ruz_updateBindOtpButtonEnabled();
    // The countdowns: SMS 60 s on the send button, push 5 s on the verify button.
    void ruz_beginSmsCountdown();
    void ruz_beginMobilePushCountdown();
    // Empty or null clears both error labels and the fields' error look.
    void setErrorMessage(const QString& message);
    QString ruz_localizedOtpErrorMessage(int64_t code, const std::string& message) const;
    // A link of the instruction: the app name's opens the help alert (and
    // answers NO: nothing is opened); any other is refused too.
    bool textViewShouldInteractWithURL(QObject* textView, const QString& url);

    bool smsCountdownRunning() const { return smsCountdownTimer_ != nullptr; }
    bool mobilePushCountdownRunning() const { return mobilePushCountdownTimer_ != nullptr; }
    int64_t smsCountdownRemaining = 0;
    int64_t mobilePushCountdownRemaining = 0;
    QString smsButtonDefaultTitle;
    // The binding data with the authstring it was fetched with; null when none.
    const Json::Value& mergedOtpBindDict() const { return mergedOtpBindDict_; }
    bool hasQrImage() const;

    // The views (tests and the inspector reach them by object name too).
    UIView* dimView = nullptr;
    UIView* panelView = nullptr;
    UIView* contentView = nullptr;
    CloseSytstemButton* closeButton = nullptr;
    UILabel* headerTitleLabel = nullptr;
    OtpSheetStack* columnStackView = nullptr;
    OtpSheetStack* formStackView = nullptr;
    UILabel* bodySubtitleLabel = nullptr;
    RuzInputBackgroundView* primaryReadonlyBackground = nullptr;
    RuzInputView* primaryReadonlyField = nullptr;
    RuzInputBackgroundView* secondaryReadonlyBackground = nullptr;
    RuzInputView* secondaryReadonlyField = nullptr;
    QWidget* codeRowWrapper = nullptr;
    RuzInputBackgroundView* codeBackgroundView = nullptr;
    RuzInputView* codeField = nullptr;
    AsyncLoadButton* smsButton = nullptr;
    UILabel* errorLabel = nullptr;
    QWidget* verifyButtonRow = nullptr;
    AsyncLoadButton* verifyButton = nullptr;
    OtpSheetStack* bindTokenContainer = nullptr;
    QWidget* bindQRWrapper = nullptr;
    UIImageView* bindQRImageView = nullptr;
    QLabel* bindInstructionTextView = nullptr;
    QWidget* bindCodeRowWrapper = nullptr;
    RuzInputBackgroundView* bindCodeBackgroundView = nullptr;
    RuzInputView* bindOtpCodeField = nullptr;
    UILabel* bindFlowErrorLabel = nullptr;
    QWidget* bindButtonRow = nullptr;
    AsyncLoadButton* bindOtpButton = nullptr;
    QWidget* otherMethodsGapSpacer = nullptr;
    QWidget* otherMethodsButtonRow = nullptr;
    QWidget* otherMethodsStackView = nullptr;
    AsyncLoadButton* otherSmsButton = nullptr;
    AsyncLoadButton* pushVerifyButton = nullptr;
    AsyncLoadButton* tokenVerifyButton = nullptr;
    // Whether the column's bottom is pinned 24 above the content's bottom.
    bool columnStackBottomPinActive() const { return bottomPinned_; }

private:
    void ruz_buildHierarchy();
    void ruz_buildFormStack();
    void ruz_buildBindTokenContainer();
    void ruz_refreshOtherMethodsVisibility();
    void ruz_syncFormStackCustomSpacing();
    void ruz_invalidateTimers();
    void ruz_updateBindInstructionAttributedWithAccount(const std::string& account);
    void ruz_codeFieldEditingChanged();
    void ruz_bindOtpCodeFieldEditingChanged();
    void ruz_layoutPanel();
    // The change-device card over the sheet; an answer without a name shows
    // the card for "another device".
    void showChangeDeviceCard(const std::string& device, std::function<void()> confirm);
    // The repeating one-second timer of a countdown, fired at once.
    std::unique_ptr<Timer> makeCountdownTimer(void (RuzOtpVerifyViewController::*tick)());
    // A change-device question shows the card on the main queue.
    RuzAccMgr::OtpCheckBlock changeDeviceCheck();
    void smsTick();
    void pushTick();
    bool inBindScene() const { return model().scene() == OtpSheetModel::kSceneBind; }

    OtpSheetModel model_;
    Json::Value mergedOtpBindDict_;
    std::unique_ptr<Timer> smsCountdownTimer_;
    std::unique_ptr<Timer> mobilePushCountdownTimer_;
    QBoxLayout* contentLayout_ = nullptr;
    QSpacerItem* bottomFiller_ = nullptr;
    QSpacerItem* bottomMargin_ = nullptr;
    QBoxLayout* otherMethodsLayout_ = nullptr;
    int panelHeight_ = kPanelHeight;
    bool bottomPinned_ = false;
};
