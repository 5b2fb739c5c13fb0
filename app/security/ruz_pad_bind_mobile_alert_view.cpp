/*
 * Ties a phone number to the account: the number is checked locally, an SMS code is requested,
 * then number and code go out in one bind request. The constructor only creates and wires the
 * views; setupUI must follow, as it sets the texts, the sizes and the disabled confirm button.
 * Confirm is enabled once a code was sent, and both outcomes of the bind request meet in
 * bindAnswered, which picks the callback or shows the error. The card does not close itself; that
 * is left to the callbacks. Request callbacks hold a QPointer, so an answer arriving after the
 * card is gone is dropped.
 */
#include "app/security/ruz_pad_bind_mobile_alert_view.h"

#include <QKeyEvent>

#include "app/api/ruz_api_mgr.h"
#include "app/foundation/utils/ruz_login_verify.h"
#include "app/security/security_answers.h"
#include "app/security/security_ui.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_font.h"
#include "app/uikit/ui_label.h"
#include "app/widgets/countdown_button.h"
#include "app/widgets/ruz_input_view.h"
#include "app/widgets/theme/ui_image.h"

using namespace securityui;

namespace {
constexpr int kCardMargin = 24;
// The width between the two side margins: 400 - 2 * 24 = 352.
constexpr int kCardFieldWidth = RuzPadBindMobileAlertView::kWidth - 2 * kCardMargin;

// An empty indentation makes jsoncpp write the value without line breaks or padding, so the whole
// answer travels as one line of text.
std::string CardCompact(const Json::Value& v)
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}
}  // namespace

RuzPadBindMobileAlertView::RuzPadBindMobileAlertView(QWidget* parent) : RuzAlert_baseContent(parent)
{
    setObjectName("RuzPadBindMobileAlertView");
    resize(kWidth, kHeight);
    QPointer<RuzPadBindMobileAlertView> self(this);

    alertTitle = new UILabel(this);
    alertTitle->setObjectName("alertTitle");
    destrLabel = new UILabel(this);
    destrLabel->setObjectName("destrLabel");
    destrLabel->setNumberOfLines(2);

    // Each field is a child of its background, so layout places it in the background's
    // coordinates. The send button shares the code field's background.
    mobileBackground = new RuzInputBackgroundView(this);
    mobileBackground->setObjectName("mobileBackground");
    mobileTextfield = new RuzInputView(mobileBackground);
    mobileTextfield->setObjectName("mobileTextfield");
    verifycodeBackground = new RuzInputBackgroundView(this);
    verifycodeBackground->setObjectName("verifycodeBackground");
    verifycodeTextfield = new RuzInputView(verifycodeBackground);
    verifycodeTextfield->setObjectName("verifycodeTextfield");
    mobileCodeButton = new RuzCountdownButton(verifycodeBackground);
    mobileCodeButton->setObjectName("mobileCodeButton");
    // The card checks the number first and starts the countdown itself.
    mobileCodeButton->shouldStartCountdownBlock = [] { return false; };
    connect(mobileCodeButton, &QPushButton::clicked, this, [self] {
        if (self) self->sendPhoneVerificationCodeButtonClickedAction(self->mobileCodeButton);
    });
    // Without the filter the fields would handle Tab themselves and eventFilter below would not
    // see it.
    for (RuzInputView* f : {mobileTextfield, verifycodeTextfield}) f->installEventFilter(this);

    errorLabel = new UILabel(this);
    errorLabel->setObjectName("errorLabel");

    confirmButton = new UIButton(this);
    confirmButton->setObjectName("confirmButton");
    confirmButton->addTarget([self](UIButton*) {
        if (self) self->confirmButtonClick();
    });
    cancelButton = new UIButton(this);
    cancelButton->setObjectName("cancelButton");
    cancelButton->addTarget([self](UIButton*) {
        if (self) self->cancelButtonClick();
    });
    cancelButton0 = new UIButton(this);
    cancelButton0->setObjectName("cancelButton0");
    cancelButton0->setImage(UIImage::imageNamed("close_gray", QSizeF(16, 16), 2));
    cancelButton0->addTarget([self](UIButton*) {
        if (self) self->cancelButtonClick();
    });
}

// Returns a card without a parent, set up and ready to place, so the caller has to take ownership.
// Any of the three callbacks may be empty: each is tested before it is called.
RuzPadBindMobileAlertView* RuzPadBindMobileAlertView::alertBindMobileWithSuccess(
    std::function<void(const QVariant&)> success, std::function<void(const QVariant&)> bindedInfo,
    std::function<void()> cancelBlock)
{
    auto* card = new RuzPadBindMobileAlertView;
    card->confirmBlock1 = std::move(success);
    card->bindedhandle = std::move(bindedInfo);
    card->cancelBlock = std::move(cancelBlock);
    card->setupUI();
    return card;
}

void RuzPadBindMobileAlertView::setupUI()
{
    alertTitle->setFont(UIFont::systemFontOfSize(14));
    alertTitle->setTextColor(White(0.6));
    alertTitle->setText(L("BIND_MOBILE_TITLE"));
    mobileTextfield->setPlaceholder(L("BIND_MOBILE_PLACEHOLDER"));
    verifycodeTextfield->setPlaceholder(L("BIND_VERIFY_CODE_PLACEHOLDER"));
    for (RuzInputView* f : {mobileTextfield, verifycodeTextfield}) f->setFont(UIFont::systemFontOfSize(13));
    destrLabel->setFont(UIFont::systemFontOfSize(13));
    destrLabel->setTextColor(White(0.6));
    destrLabel->setText(L("RUZ_SETTING_BIND_DESTRIBUTION"));
    confirmButton->setTitle(L("RUZ_SETTING_BIND_MOBILE_SURE"));
    confirmButton->setFont(UIFont::systemFontOfSize(13));
    confirmButton->setTitleColor(QColor(255, 255, 255));
    confirmButton->setTitleColor(White(0.5), UIControlStateDisabled);
    confirmButton->layer()->setCornerRadius(4);
    // Nothing but a successful answer to the code request enables the button again, so a bind
    // cannot be confirmed before a code was sent.
    setConfirmEnabled(false);
    errorLabel->setText(QString());
    errorLabel->setFont(UIFont::systemFontOfSize(13));
    errorLabel->setTextColor(ErrorRed());
    cancelButton->setTitle(L("ALERT_CANCEL"));
    cancelButton->setFont(UIFont::systemFontOfSize(13));
    cancelButton->setTitleColor(White(0.8));
    cancelButton->setBackgroundColor(White(0.06));
    cancelButton->layer()->setCornerRadius(4);
    cancelButton->show();
    cancelButton0->hide();
    // Both values are 0 until here and layout reads them, so they have to be set before the call.
    buttonWidth_constraint = 100;
    inputbackground_heights = 32;
    layout();
}

void RuzPadBindMobileAlertView::setConfirmEnabled(bool enabled)
{
    confirmButton->setEnabled(enabled);
    // A disabled confirm looks so: its blue dimmed.
    QColor blue = LinkBlue();
    if (!enabled) blue.setAlphaF(0.35f);
    confirmButton->setBackgroundColor(blue);
}

// Places everything by fixed offsets. With h = 32 the number's background spans y 100 to 132 and
// the code's 144 to 176, the error line starts at 182 and the buttons at 268 - 24 - 32 = 212. A
// larger h moves the error line down but not the buttons, which are measured from the card's
// bottom, so the two can collide.
void RuzPadBindMobileAlertView::layout()
{
    const int h = inputbackground_heights;
    alertTitle->setGeometry(kCardMargin, 22, kCardFieldWidth, 22);
    cancelButton0->setGeometry(kWidth - 40, 18, 24, 24);
    destrLabel->setGeometry(kCardMargin, 50, kCardFieldWidth, 40);
    mobileBackground->setGeometry(kCardMargin, 100, kCardFieldWidth, h);
    mobileTextfield->setGeometry(12, 0, kCardFieldWidth - 24, h);
    verifycodeBackground->setGeometry(kCardMargin, 100 + h + 12, kCardFieldWidth, h);
    // The 100 less leaves room for the send button: the text ends at 12 + 228 = 240, the button
    // starts at 352 - 104 = 248.
    verifycodeTextfield->setGeometry(12, 0, kCardFieldWidth - 24 - 100, h);
    mobileCodeButton->setGeometry(kCardFieldWidth - 104, 2, 96, h - 4);
    errorLabel->setGeometry(kCardMargin, 100 + 2 * h + 18, kCardFieldWidth, 20);
    const int buttonsY = kHeight - 24 - 32;
    const int w = buttonWidth_constraint;
    // Placed from the right edge: with w = 100, confirm starts at 400 - 24 - 100 = 276 and cancel
    // at 276 - 12 - 100 = 164.
    confirmButton->setGeometry(kWidth - kCardMargin - w, buttonsY, w, 32);
    cancelButton->setGeometry(kWidth - kCardMargin - w - 12 - w, buttonsY, w, 32);
}

void RuzPadBindMobileAlertView::sendPhoneVerificationCodeButtonClickedAction(RuzCountdownButton* sender)
{
    errorLabel->setText(QString());
    const std::string mobile = S(mobileTextfield->text());
    // The check yields a message only for a number it refuses. A refusal also ends a running
    // countdown, so a code can be requested as soon as the number is corrected.
    if (auto m = RuzLoginVerify::verifyPhoneNumberErrorMessageWithPhoneNumber(mobile)) {
        if (sender) sender->stopCountdown();
        errorLabel->setText(Q(*m));
        mobileBackground->setInputType(2);
        return;
    }
    if (!sender || sender->isCountingDown()) return;
    // Started before the request goes out, so a second click while the answer is pending stops at
    // the test above. A failed request stops the countdown again to allow a retry at once.
    sender->startCountdown();
    mobileBackground->setInputType(0);
    QPointer<RuzPadBindMobileAlertView> self(this);
    QPointer<RuzCountdownButton> button(sender);
    RuzApiMgr::sendVerifyCodeWithMobile(
        mobile, 4,
        [self](int64_t, const Json::Value&) {
            if (!self) return;
            // The code is on its way, so the focus moves to where it will be typed.
            self->verifycodeTextfield->setFocus(Qt::OtherFocusReason);
            self->setConfirmEnabled(true);
        },
        [self, button](int64_t, const std::string& message, const Json::Value&) {
            if (!self) return;
            self->errorLabel->setText(Q(message));
            if (button) button->stopCountdown();
        });
}

// Checks the number again, since it can be edited after the code was sent, then the code, and
// stops at the first refusal. Input type 2 goes with a refused field, 0 with an accepted one.
void RuzPadBindMobileAlertView::confirmButtonClick()
{
    errorLabel->setText(QString());
    const std::string mobile = S(mobileTextfield->text());
    if (auto m = RuzLoginVerify::verifyPhoneNumberErrorMessageWithPhoneNumber(mobile)) {
        errorLabel->setText(Q(*m));
        mobileBackground->setInputType(2);
        return;
    }
    mobileBackground->setInputType(0);
    const std::string code = S(verifycodeTextfield->text());
    if (auto m = RuzLoginVerify::verifySMSCode(code)) {
        errorLabel->setText(Q(*m));
        verifycodeBackground->setInputType(2);
        return;
    }
    verifycodeBackground->setInputType(0);
    QPointer<RuzPadBindMobileAlertView> self(this);
    // The lambdas keep the number as it was sent; the field may hold another one by the time the
    // answer arrives.
    RuzApiMgr::bindMobile(
        mobile, code, "",
        [self, mobile](int64_t, const Json::Value& reply) {
            if (self) self->bindAnswered(reply, true, "", mobile);
        },
        [self, mobile](int64_t, const std::string& message, const Json::Value& reply) {
            if (self) self->bindAnswered(reply, false, message, mobile);
        });
}

void RuzPadBindMobileAlertView::bindAnswered(const Json::Value& reply, bool succeeded, const std::string& message,
                                            const std::string& mobile)
{
    const Json::Value info = security_answers::BindedInfo(reply, mobile);
    // Tested before the outcome, because the success and the failure answer both come through here
    // and either reply may say that the number belongs to another account. That case goes to
    // bindedhandle alone: neither confirmBlock1 nor the error line is used.
    if (security_answers::IsBoundElsewhere(info)) {
        if (bindedhandle) bindedhandle(QVariant(Q(CardCompact(info))));
        return;
    }
    if (succeeded) {
        if (confirmBlock1) confirmBlock1(QVariant(Q(mobile)));
        return;
    }
    errorLabel->setText(Q(message));
}

void RuzPadBindMobileAlertView::cancelButtonClick()
{
    if (cancelBlock) cancelBlock();
}

// With two fields Tab simply swaps the focus between them. Other text passes untouched, and the
// result is true in every case.
bool RuzPadBindMobileAlertView::textFieldShouldChangeCharacters(RuzInputView* field, const QString& replacement)
{
    if (replacement == "\t") {
        if (field == mobileTextfield) verifycodeTextfield->setFocus(Qt::TabFocusReason);
        else if (field == verifycodeTextfield) mobileTextfield->setFocus(Qt::TabFocusReason);
    }
    return true;
}

// Returning true consumes the key, so Qt does not move the focus a second time. Shift+Tab arrives
// as Key_Backtab and therefore goes to the base class.
bool RuzPadBindMobileAlertView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Tab) {
        if (auto* field = qobject_cast<RuzInputView*>(watched)) {
            textFieldShouldChangeCharacters(field, "\t");
            return true;
        }
    }
    return RuzAlert_baseContent::eventFilter(watched, event);
}
