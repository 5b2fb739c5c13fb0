// The verification and password sheet: a modal card in which the user of a
// member-id account proves who they are before a security change (current
// password, or an SMS code to the bound number) and sets a new password, or
// replaces the account's initial one. Statuses: 0 change the password, 1 the
// SMS check, 2 the new password, 3 the initial password, 4 and 5 the checks
// before unbinding the number and WeChat. It ends by closing with a result
// for its caller (`complete`) or by being cancelled (no result).
#pragma once

#include <json/json.h>

#include <QPointer>

#include <cstdint>
#include <functional>
#include <string>

#include "app/api/ruz_api_mgr.h"
#include "app/shell/base_view_controller.h"

class RuzCountdownButton;
class RuzInputBackgroundView;
class RuzInputView;
class UIButton;
class UILabel;
class UIView;

class RuzResetPasswordViewController : public RuzBaseViewController {
    Q_OBJECT
public:
    static constexpr int kCardWidth = 400;
    // The container of the content: one field, or two.
    static constexpr int kShortHeight = 196;
    static constexpr int kTallHeight = 240;

    explicit RuzResetPasswordViewController(QObject* parent = nullptr);

    // Presents a fresh sheet over `controller` in `status`; `complete` (may
    // be empty) runs after it closed on success.
    static RuzResetPasswordViewController* alertRPVWithStatus(int64_t status, UIViewController* controller,
                                                             std::function<void(const std::string&)> complete);

    int64_t status() const { return status_; }
    void setStatus(int64_t status);
    int64_t orignal_status = 0;
    std::string queryCode;
    std::function<void(const std::string&)> complete;

    void loadView() override;
    void viewDidLoad() override;

    void confirmButtonClick();
    void cancelButtonClick();
    void changResetButtonClick();
    void passwordSeeButtonClick(UIButton* sender);
    void sendPhoneVerificationCodeButtonClickedAction(RuzCountdownButton* sender);
    // The tab key moves the focus to the other field of the pair; every
    // change is allowed.
    bool textFieldShouldChangeCharacters(RuzInputView* field, const QString& replacement);

    // The views (tests and the inspector drive them by name too).
    UILabel* titleLabel = nullptr;
    UILabel* uidLabel = nullptr;
    UILabel* errorLabel = nullptr;
    UIButton* confirmButton = nullptr;
    UIButton* cancelButton = nullptr;
    UIButton* changResetButton = nullptr;
    UIView* contentTextfieldsBackgroundView = nullptr;
    UIView* cardView = nullptr;
    UIView* oldPasswordView = nullptr;
    RuzInputBackgroundView* oldPasswordBackground = nullptr;
    RuzInputView* oldPasswordTextfield = nullptr;
    UIButton* passwordSeeButton = nullptr;
    UIView* mobileView = nullptr;
    RuzInputBackgroundView* mobileBackground = nullptr;
    RuzInputView* mobileTextfield = nullptr;
    RuzInputBackgroundView* verifycodeBackground = nullptr;
    RuzInputView* verifycodeTextfield = nullptr;
    RuzCountdownButton* mobileCodeButton = nullptr;
    UIView* nPasswordView = nullptr;
    RuzInputBackgroundView* nPassword0Background = nullptr;
    RuzInputView* nPassword0Textfield = nullptr;
    RuzInputBackgroundView* nPassword1Background = nullptr;
    RuzInputView* nPassword1Textfield = nullptr;
    UIView* foPasswordView = nullptr;
    RuzInputBackgroundView* foUidBackground = nullptr;
    RuzInputView* foUidTextfield = nullptr;
    RuzInputBackgroundView* foPasswordBackground = nullptr;
    RuzInputView* foPasswordTextfield = nullptr;
    int contentConstraint_height = kShortHeight;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setupSubviews();
    void layoutCard();
    void showError(const QString& text);
    // Closes the sheet, then hands `code` to the caller.
    void finish(const std::string& code);
    void _queryVerifyPassword(const std::string& password);
    void _queryVerifyMobileCode(const std::string& code);
    void _queryResetPassowrd(const std::string& password);
    void _queryFixOrignalPwd(const std::string& password);
    // A check answered: `reply`'s one-time "code" decides what follows.
    void checkPassed(const Json::Value& reply);
    // The answers' blocks, holding the sheet weakly: a check passed, a
    // password taken, a refusal or failure (its text in the error line).
    RuzApiSuccessBlock checkAnswered();
    RuzApiSuccessBlock passwordSet();
    RuzApiFailureBlock requestFailed();

    int64_t status_ = -1;
    std::string vpnid_, mobile_;
    bool loaded_ = false;
};
