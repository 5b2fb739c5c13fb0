// The lock screen over the main window while the UI lock is on: the account,
// a password (or, with a bound mobile number outside private-server mode, an
// SMS code) checked by the provider's lock endpoints, and an error line.
// Only a successful check lifts the lock.
#pragma once

#include <QPointer>

#include "app/uikit/ui_button.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/countdown_button.h"
#include "app/widgets/custom_confirm_button.h"
#include "app/widgets/ruz_input_view.h"

class RuzMacLockView : public UIView {
    Q_OBJECT
public:
    static constexpr int kTopPaddingPassword = 32;
    static constexpr int kTopPaddingCode = 58;
    static constexpr int kBottomPadding = 54;

    explicit RuzMacLockView(QWidget* parent = nullptr);

    // The account shown and checked: the maker account's name, else the VPN id ("" when missing).
    static std::string account();
    // The maker account's bound mobile, else the account's mobile.
    static std::string mobile();

    void configsubviews();
    int64_t unlockType() const { return unlockType_; }
    void setUnlockType(int64_t type);
    void changeUnlockType();
    void unlockButtonClick();
    void sendPhoneVerificationCodeButtonClickedAction();
    // Return in the field: unlocks when something was typed.
    bool textFieldShouldReturn();

    UILabel* accountLabel() const { return accountLabel_; }
    UILabel* mobileLabel() const { return mobileLabel_; }
    RuzInputView* pwdTextfield() const { return pwdTextfield_; }
    UIButton* changeUnlockButton() const { return changeUnlockButton_; }
    UIButton* unlockButton() const;
    RuzCountdownButton* mobileCodeButton() const { return mobileCodeButton_; }
    UILabel* errorLabel() const { return errorLabel_; }
    RuzInputBackgroundView* inputBackground() const { return inputBackground_; }
    int contentTopPadding() const { return topPadding_; }
    int contentBottomPadding() const { return bottomPadding_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutContent();
    void showError(const QString& text, bool errorLook);
    void _showMessage(const QString& text);
    void unlocked(const char* content);

    int64_t unlockType_ = 0;
    int topPadding_ = kTopPaddingPassword;
    int bottomPadding_ = kBottomPadding;
    bool codeOffered_ = false;
    QPointer<UIView> contentView_;
    QPointer<UILabel> accountLabel_, mobileLabel_, errorLabel_;
    QPointer<RuzInputBackgroundView> inputBackground_;
    QPointer<RuzInputView> pwdTextfield_;
    QPointer<UIButton> changeUnlockButton_;
    QPointer<CustomConfirmButton> unlockButton_;
    QPointer<RuzCountdownButton> mobileCodeButton_;
};
