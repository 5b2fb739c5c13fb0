/*
 * Builds the lock screen and runs its two ways of unlocking: the password (type 0) and an SMS code
 * (type 1). The constructor creates the child views, then configsubviews decides whether the code
 * is offered, wires the buttons and starts in type 0. A click or Return goes through
 * unlockButtonClick to one endpoint of MainWindowServices; success ends in unlocked, which lifts
 * the lock and deletes the view, failure in the error line. unlockType_ and the paddings steer
 * layoutContent. Answers may come after the view is gone, so the callbacks hold it through a
 * QPointer and then do nothing.
 */
#include "app/shell/mainwindow/ruz_mac_lock_view.h"

#include <QPointer>

#include "app/api/ruz_acc_mgr.h"
#include "app/foundation/utils/ruz_verify.h"
#include "app/shell/base_view_controller.h"
#include "app/shell/mainwindow/main_window_services.h"
#include "app/shell/mainwindow/ruz_ui_lock_manager.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/uikit/ns_localized.h"
#include "app/widgets/countdown_button.h"
#include "app/widgets/custom_confirm_button.h"
#include "app/widgets/ruz_input_view.h"

namespace {
constexpr int kContentWidth = 360;
// The one failure code with a localized text of its own; other answered failures of the password
// check show the server's message.
constexpr int64_t kPasswordWrong = 401001;
}  // namespace

// All children must exist before configsubviews runs, since it and the layout use them without
// null checks. The field and the code button are children of inputBackground_, so their geometry
// is relative to it.
RuzMacLockView::RuzMacLockView(QWidget* parent) : UIView(parent)
{
    setObjectName("RuzMacLockView");
    contentView_ = new UIView(this);
    accountLabel_ = new UILabel(contentView_);
    accountLabel_->setObjectName("accountLabel");
    mobileLabel_ = new UILabel(contentView_);
    inputBackground_ = new RuzInputBackgroundView(contentView_);
    pwdTextfield_ = new RuzInputView(inputBackground_);
    pwdTextfield_->setObjectName("pwdTextfield");
    mobileCodeButton_ = new RuzCountdownButton(inputBackground_);
    errorLabel_ = new UILabel(contentView_);
    errorLabel_->setObjectName("errorLabel");
    unlockButton_ = new CustomConfirmButton(contentView_);
    unlockButton_->setObjectName("unlockButton");
    changeUnlockButton_ = new UIButton(contentView_);
    changeUnlockButton_->setObjectName("changeUnlockButton");
    configsubviews();
}

UIButton* RuzMacLockView::unlockButton() const { return unlockButton_; }

// Read from the account manager on each call, so a check uses the account of that moment and not
// the one from when the view was built.
std::string RuzMacLockView::account()
{
    auto acc = RuzAccMgr::shared();
    auto data = acc->apiData();
    if (!data)
        return "";
    if (acc->isZovoAccount())
        return data->authModel ? data->authModel->account : "";
    return data->accountModel.vpnid;
}

std::string RuzMacLockView::mobile()
{
    auto acc = RuzAccMgr::shared();
    auto data = acc->apiData();
    if (!data)
        return "";
    if (acc->isZovoAccount())
        return data->authModel ? data->authModel->bindmobile : "";
    return data->accountModel.mobile;
}

// Meant to run once, from the constructor: a second call would connect returnPressed again, and
// one Return would then send two checks.
void RuzMacLockView::configsubviews()
{
    setBackgroundColor(QColor(41, 41, 41));
    auto data = RuzAccMgr::shared()->apiData();
    // The label shows the account's memo; the value sent with the password comes from account().
    accountLabel_->setText(QString::fromStdString(data ? data->accountModel.memo : ""));
    accountLabel_->setTextColor(QColor(255, 255, 255, 204));
    accountLabel_->setTextAlignment(Qt::AlignCenter);
    QFont big = accountLabel_->font();
    big.setPixelSize(20);
    accountLabel_->setFont(big);
    mobileLabel_->setTextColor(QColor(255, 255, 255, 77));
    mobileLabel_->setTextAlignment(Qt::AlignCenter);
    errorLabel_->setText("");
    errorLabel_->setTextColor(QColor(221, 58, 95));
    unlockButton_->setTitle(NSLocalizedString("UNLOCK_CLICK"));
    unlockButton_->addTarget([this](UIButton*) { unlockButtonClick(); });

    // Decided once per view: later changes to the mobile number or the private domain don't bring
    // the switch button in or take it away.
    codeOffered_ = !mobile().empty() && !MainWindowServices::shared()->usePrivateDomain();
    if (!codeOffered_) {
        changeUnlockButton_->setHidden(true);
        mobileLabel_->setHidden(true);
        mobileCodeButton_->setHidden(true);
        topPadding_ = kTopPaddingPassword;
        bottomPadding_ = kBottomPadding;
    } else {
        mobileLabel_->setText(QString("%1: %2")
                                  .arg(NSLocalizedString("LOCKVIEW_RECIVE_MOBILE"),
                                       QString::fromStdString(RuzVerify::_maskName(mobile()))));
        changeUnlockButton_->setTitleColor(QColor(255, 255, 255, 153));
        // The button names the way it leads to: unselected, in password mode, it offers the SMS
        // code; selected, it offers the password.
        changeUnlockButton_->setTitle(NSLocalizedString("UNLOCK_MOBILE"), UIControlStateNormal);
        changeUnlockButton_->setTitle(NSLocalizedString("UNLOCK_UID"), UIControlStateSelected);
        changeUnlockButton_->addTarget([this](UIButton*) { changeUnlockType(); });
    }
    // Returning false keeps the click from starting the countdown. The countdown starts in the
    // success callback of the send, so a failed send doesn't make the user wait.
    mobileCodeButton_->shouldStartCountdownBlock = [this] {
        sendPhoneVerificationCodeButtonClickedAction();
        return false;
    };
    connect(pwdTextfield_, &QLineEdit::returnPressed, this, [this] { textFieldShouldReturn(); });
    // Comes last because it hides the mobile label and code button again and lays everything out,
    // which needs codeOffered_ to be settled.
    setUnlockType(0);
}

// Switches field, labels and padding to the given way, but keeps the typed text and the error
// line; changeUnlockType clears those. Pass only 0 or 1: another value is stored without setting
// up the controls for it.
void RuzMacLockView::setUnlockType(int64_t type)
{
    unlockType_ = type;
    if (type == 0) {
        mobileCodeButton_->setHidden(true);
        mobileLabel_->setHidden(true);
        changeUnlockButton_->setSelected(false);
        topPadding_ = kTopPaddingPassword;
        pwdTextfield_->setPlaceholder(NSLocalizedString(RuzAccMgr::shared()->isZovoAccount()
                                                            ? "UNLOCK_PASSWORD_PLACEHOLDER_ZOVO"
                                                            : "UNLOCK_PASSWORD_PLACEHOLDER_UID"));
        pwdTextfield_->setEchoMode(QLineEdit::Password);
    } else if (type == 1) {
        mobileCodeButton_->setHidden(false);
        mobileLabel_->setHidden(false);
        changeUnlockButton_->setSelected(true);
        topPadding_ = kTopPaddingCode;
        pwdTextfield_->setPlaceholder(NSLocalizedString("VERIFY_CODE"));
        pwdTextfield_->setEchoMode(QLineEdit::Normal);
    }
    layoutContent();
}

// Flips the button's selected state and derives the type from it, so button and unlockType_ stay
// in step.
void RuzMacLockView::changeUnlockType()
{
    bool selected = !changeUnlockButton_->isSelected();
    changeUnlockButton_->setSelected(selected);
    setUnlockType(selected ? 1 : 0);
    mobileCodeButton_->setHidden(!changeUnlockButton_->isSelected());
    // Both ways share one field. A password left in it would become readable, because the code way
    // sets the echo mode to Normal.
    pwdTextfield_->clear();
    errorLabel_->setText("");
    // Takes back the error look (2) that showError may have set.
    inputBackground_->setInputType(0);
}

// Return in an empty field does nothing, while a click on the button with an empty field shows an
// error.
bool RuzMacLockView::textFieldShouldReturn()
{
    if (!pwdTextfield_->text().isEmpty())
        unlockButtonClick();
    return true;
}

// With errorLook false only the text changes and the field keeps its present look.
void RuzMacLockView::showError(const QString& text, bool errorLook)
{
    errorLabel_->setText(text);
    if (errorLook)
        inputBackground_->setInputType(2);
}

// Runs inside an endpoint's callback, so the view is hidden and detached at once while its
// deletion waits for the event loop. content tells the analytics which way was used.
void RuzMacLockView::unlocked(const char* content)
{
    RUZAnalyticsManager::shared()->sensorsClickScreen("导航栏", "解锁", content);
    RuzUILockManager::unlock();
    hide();
    setParent(nullptr);
    deleteLater();
}

// The type at the moment of the click picks the endpoint. Empty input is reported here and no
// request goes out.
void RuzMacLockView::unlockButtonClick()
{
    errorLabel_->setText("");
    const std::string input = pwdTextfield_->text().toStdString();
    QPointer<RuzMacLockView> self(this);
    auto services = MainWindowServices::shared();
    if (unlockType_ == 0) {
        if (input.empty()) {
            showError(NSLocalizedString("PASSWORD_EMPTY"), true);
            return;
        }
        // The server takes the password's MD5; neither is ever logged.
        services->lockAccount(
            account(), RuzVerify::md5(input),
            [self](int64_t, const Json::Value&) {
                if (self) self->unlocked("uid");
            },
            [self](int64_t code, const std::string& message, bool transportError) {
                if (!self)
                    return;
                // The transport flag is tested first because without an answer there is no server
                // code to judge. After that, 401001 gives the localized wrong-password text and
                // any other code shows the message as it came.
                QString text = transportError           ? NSLocalizedString("NETWORK_ERROR_SUBDESTRIBUTION")
                               : code == kPasswordWrong ? NSLocalizedString("PASSWORD_WRONG")
                                                        : QString::fromStdString(message);
                self->showError(text, true);
            });
        return;
    }
    if (input.empty()) {
        showError(NSLocalizedString("VERIFYCODE_EMPTY"), true);
        return;
    }
    // Only the code is sent; unlike the password check, no account goes with it.
    services->lockVerify(
        input,
        [self](int64_t, const Json::Value&) {
            if (self) self->unlocked("手机");
        },
        [self](int64_t, const std::string& message, bool transportError) {
            if (!self)
                return;
            // A code that got no answer hasn't been judged, so the field doesn't take the error
            // look.
            if (transportError)
                self->showError(NSLocalizedString("NETWORK_ERROR_SUBDESTRIBUTION"), false);
            else
                self->showError(QString::fromStdString(message), true);
        });
}

// Works in two steps: refresh the logon tokens, then ask for the SMS with the access token. A
// failure in either step lands in the error line and leaves the button ready for another try.
void RuzMacLockView::sendPhoneVerificationCodeButtonClickedAction()
{
    if (mobile().empty()) {
        errorLabel_->setText(NSLocalizedString("MOBILE_EMPTY"));
        return;
    }
    QPointer<RuzMacLockView> self(this);
    RuzAccMgr::shared()->refreshLogonTokens(
        [self](RuzAccLogonModelPtr) {
            if (!self)
                return;
            // The token is read from the manager after the refresh, not from the callback's
            // argument. If the model or its token is missing, the request carries an empty string.
            auto model = RuzAccMgr::shared()->logonModel();
            std::string token;
            if (model && model->token)
                token = model->token->access_token;
            MainWindowServices::shared()->sendUnlockCode(
                token,
                [self](int64_t, const Json::Value&) {
                    if (!self)
                        return;
                    self->mobileCodeButton_->startCountdown();
                    self->_showMessage(NSLocalizedString("CODE_SEND_SUCCEED"));
                },
                [self](int64_t, const std::string& message, bool transportError) {
                    if (!self)
                        return;
                    self->errorLabel_->setText(transportError ? NSLocalizedString("NETWORK_ERROR_SUBDESTRIBUTION")
                                               : message.empty() ? QString("验证码发送失败")
                                                                 : QString::fromStdString(message));
                });
        },
        [self](int64_t, const std::string& message, const Json::Value&) {
            if (self)
                self->errorLabel_->setText(message.empty() ? QString("获取用户令牌失败")
                                                           : QString::fromStdString(message));
        });
}

// Climbs from this view through its parents to the first one whose controller is a
// RuzBaseViewController and lets that show the text. If there is none, the message is dropped.
void RuzMacLockView::_showMessage(const QString& text)
{
    for (QWidget* w = this; w; w = w->parentWidget()) {
        if (auto* vc = dynamic_cast<RuzBaseViewController*>(UIViewController::controllerForView(w))) {
            vc->showMessage(text);
            return;
        }
    }
}

void RuzMacLockView::resizeEvent(QResizeEvent* event)
{
    UIView::resizeEvent(event);
    layoutContent();
}

// Stacks the rows from topPadding_ down, with y as the running offset, then centres the panel at
// the height reached. Password mode with the switch button gives 32+36+14+50+30+40+34+54 = 290;
// without the button it is 256, and code mode gives 334.
void RuzMacLockView::layoutContent()
{
    const bool code = unlockType_ == 1;
    int y = topPadding_;
    accountLabel_->setFrame(QRectF(0, y, kContentWidth, 28));
    y += 28 + 8;
    if (code) {
        mobileLabel_->setFrame(QRectF(0, y - 4, kContentWidth, 20));
        y += 18;
    }
    y += 14;
    inputBackground_->setGeometry(0, y, kContentWidth, 44);
    const int codeWidth = code ? 110 : 0;
    // In code mode the field is 360-28-110 = 222 wide and ends at 236. The button starts at 242
    // and ends at 346, which leaves a gap of 6 and the same 14 margin on the right as on the left.
    pwdTextfield_->setGeometry(14, 6, kContentWidth - 28 - codeWidth, 32);
    mobileCodeButton_->setGeometry(kContentWidth - 14 - codeWidth + 6, 7, codeWidth - 6, 30);
    y += 44 + 6;
    errorLabel_->setFrame(QRectF(0, y, kContentWidth, 18));
    y += 18 + 12;
    unlockButton_->setFrame(QRectF(0, y, kContentWidth, 40));
    y += 40;
    if (codeOffered_) {
        y += 12;
        changeUnlockButton_->setFrame(QRectF(0, y, kContentWidth, 22));
        y += 22;
    }
    y += bottomPadding_;
    // Depends on the view's own size, which is why resizeEvent lays out again. In a view 600 high,
    // a panel of 290 starts at 155.
    contentView_->setGeometry((width() - kContentWidth) / 2, (height() - y) / 2, kContentWidth, y);
}
