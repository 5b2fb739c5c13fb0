/*
 * Runs a modal sheet that proves who the user is, by current password or SMS code, and then sets a
 * new password or hands the resulting one-time code to its opener. The status drives it: setStatus
 * swaps one of four content views into the card, and confirmButtonClick sends the request that
 * belongs to it. Statuses 0, 4 and 5 ask for the password, 1 for the SMS code, 2 for a new
 * password twice, 3 for a replacement of the initial one. A passed check goes through checkPassed,
 * which either moves on to 2 or finishes. Each request disables the confirm button, and its answer
 * enables it again.
 */
#include "app/security/ruz_reset_password_view_controller.h"

#include <QFontMetrics>
#include <QKeyEvent>

#include "app/api/ruz_acc_mgr.h"
#include "app/api/ruz_api_mgr.h"
#include "app/foundation/utils/ruz_login_verify.h"
#include "app/foundation/utils/ruz_verify.h"
#include "app/security/security_answers.h"
#include "app/security/security_ui.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_font.h"
#include "app/uikit/ui_label.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/countdown_button.h"
#include "app/widgets/ruz_input_view.h"
#include "app/widgets/theme/ui_image.h"

using namespace securityui;

namespace {
constexpr int kSheetFieldX = 24;
// The card's width less a margin of 24 on either side.
constexpr int kSheetFieldWidth = RuzResetPasswordViewController::kCardWidth - 48;
constexpr int kSheetFieldHeight = 40;
constexpr int kSheetFirstFieldY = 84;
// The first field ends at 84 + 40 = 124, and a gap of 12 follows.
constexpr int kSheetSecondFieldY = 136;
// The error line under the last field; the row of buttons at the
// container's foot, with this margin below it.
constexpr int kSheetFooterHeight = 20;

QColor SheetReadOnlyBackground() { return QColor(50, 50, 50); }

// A field in its themed background, at `y` of `parent`.
RuzInputView* SheetMakeField(QWidget* parent, int y, const char* backgroundName, const char* fieldName,
                        RuzInputBackgroundView** background, int rightInset = 0)
{
    // The field becomes a child of its background, and the background a child of the given parent.
    // The caller gets the field as the result and the background through the pointer, which must
    // not be null.
    auto* b = new RuzInputBackgroundView(parent);
    b->setObjectName(backgroundName);
    b->setGeometry(kSheetFieldX, y, kSheetFieldWidth, kSheetFieldHeight);
    auto* f = new RuzInputView(b);
    f->setObjectName(fieldName);
    // Text keeps 12 free on both sides; rightInset takes more off the right end for a button that
    // sits on the background.
    f->setGeometry(12, 0, kSheetFieldWidth - 24 - rightInset, kSheetFieldHeight);
    f->setFont(UIFont::systemFontOfSize(13));
    *background = b;
    return f;
}

// Gives the one-time code of a check answer, or an empty string when there is none. The object
// test comes first because jsoncpp's lookup by key fails on arrays and plain values; a code that
// is a number also counts as none.
std::string SheetCodeOf(const Json::Value& reply)
{
    if (!reply.isObject()) return "";
    const Json::Value& c = reply["code"];
    return c.isString() ? c.asString() : "";
}
}  // namespace

RuzResetPasswordViewController::RuzResetPasswordViewController(QObject* parent) : RuzBaseViewController(parent)
{
    modalPresentationStyle = kPresentationOverFullScreen;
    // Number and UID are copied once, so a later change of the account data does not reach an open
    // sheet. Without account data both stay empty, and an empty number hides the SMS route.
    if (auto data = RuzAccMgr::shared()->apiData()) {
        vpnid_ = data->accountModel.vpnid;
        mobile_ = data->accountModel.mobile;
    }
}

// Opens the sheet over the controller, which also becomes its parent; without a controller nothing
// is made and the result is null. The given status is kept in orignal_status as well, since it
// decides later whether a passed check ends the sheet and where the switch button returns to.
RuzResetPasswordViewController* RuzResetPasswordViewController::alertRPVWithStatus(
    int64_t status, UIViewController* controller, std::function<void(const std::string&)> complete)
{
    if (!controller) return nullptr;
    auto* sheet = new RuzResetPasswordViewController(controller);
    // Touching the view loads it, so the setup runs before the first status.
    (void)sheet->view();
    sheet->complete = std::move(complete);
    sheet->setStatus(status);
    sheet->orignal_status = status;
    controller->presentViewController(sheet, true);
    return sheet;
}

// The root view is a black veil at 60 percent opacity; the card is placed on it later.
void RuzResetPasswordViewController::loadView()
{
    auto* v = new UIView;
    v->setObjectName("RuzResetPasswordViewController");
    v->setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.6f));
    setView(v);
}

void RuzResetPasswordViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    setupSubviews();
    loaded_ = true;
}

// Builds all four contents up front, so switching the status only moves views around and typed
// text survives a change between password and SMS check.
void RuzResetPasswordViewController::setupSubviews()
{
    QPointer<RuzResetPasswordViewController> self(this);
    cardView = new UIView(view());
    cardView->setObjectName("cardView");
    cardView->setBackgroundColor(QColor(41, 41, 41));
    cardView->layer()->setCornerRadius(4);

    contentTextfieldsBackgroundView = new UIView(cardView);
    contentTextfieldsBackgroundView->setObjectName("contentTextfieldsBackgroundView");

    titleLabel = new UILabel(QRectF(kSheetFieldX, 24, kSheetFieldWidth, 22), cardView);
    titleLabel->setObjectName("titleLabel");
    titleLabel->setFont(UIFont::boldSystemFontOfSize(15));
    titleLabel->setTextColor(White(0.8));
    uidLabel = new UILabel(QRectF(kSheetFieldX, 52, kSheetFieldWidth, 20), cardView);
    uidLabel->setObjectName("uidLabel");
    uidLabel->setFont(UIFont::systemFontOfSize(13));
    uidLabel->setTextColor(White(0.4));
    uidLabel->setText(NSStringWithTexts("UID:%@", {Q(vpnid_)}));

    errorLabel = new UILabel(cardView);
    errorLabel->setObjectName("errorLabel");
    errorLabel->setFont(UIFont::systemFontOfSize(12));
    errorLabel->setTextColor(ErrorRed());

    changResetButton = new UIButton(cardView);
    changResetButton->setObjectName("changResetButton");
    changResetButton->setFont(UIFont::systemFontOfSize(13));
    changResetButton->setTitle(L("CHANGE_MOBILE_VERIFY"));
    // The two titles belong to the two ways of checking: unselected, the button offers the SMS
    // check, and selected, as in status 1, the way back to the password.
    changResetButton->setTitle(L("CHANGE_PASSWORD_VERIFY"), UIControlStateSelected);
    changResetButton->setTitleColor(LinkBlue());
    changResetButton->setTitleColor(LinkBlue(), UIControlStateSelected);
    changResetButton->addTarget([self](UIButton*) {
        if (self) self->changResetButtonClick();
    });

    cancelButton = new UIButton(cardView);
    cancelButton->setObjectName("cancelButton");
    cancelButton->setFont(UIFont::systemFontOfSize(13));
    cancelButton->setTitle(L("ALERT_CANCEL"));
    cancelButton->setTitleColor(White(0.6));
    cancelButton->layer()->setCornerRadius(4);
    cancelButton->setBackgroundColor(White(0.06));
    cancelButton->addTarget([self](UIButton*) {
        if (self) self->cancelButtonClick();
    });

    confirmButton = new UIButton(cardView);
    confirmButton->setObjectName("confirmButton");
    confirmButton->setFont(UIFont::systemFontOfSize(13));
    confirmButton->setTitleColor(QColor(255, 255, 255));
    confirmButton->setTitleColor(White(0.5), UIControlStateDisabled);
    confirmButton->setBackgroundColor(LinkBlue());
    confirmButton->layer()->setCornerRadius(4);
    confirmButton->addTarget([self](UIButton*) {
        if (self) self->confirmButtonClick();
    });

    // The current password, with the show-password button at its end.
    oldPasswordView = new UIView;
    oldPasswordView->setObjectName("oldPasswordView");
    // The inset of 28 ends the text 40 before the background's right edge, clear of the eye
    // button, which starts 32 before it.
    oldPasswordTextfield =
        SheetMakeField(oldPasswordView, kSheetFirstFieldY, "oldPasswordBackground", "oldPasswordTextfield", &oldPasswordBackground, 28);
    oldPasswordTextfield->setPlaceholder(L("INPUT_ORIGINAL_PASSWORD"));
    oldPasswordTextfield->setEchoMode(QLineEdit::Password);
    oldPasswordTextfield->setClearButtonEnabled(false);
    passwordSeeButton = new UIButton(QRectF(kSheetFieldWidth - 32, 8, 24, 24), oldPasswordBackground);
    passwordSeeButton->setObjectName("passwordSeeButton");
    passwordSeeButton->setImage(UIImage::imageNamed("password_eye_close", QSizeF(16, 16), 2));
    passwordSeeButton->setImage(UIImage::imageNamed("password_eye_open", QSizeF(16, 16), 2), UIControlStateSelected);
    passwordSeeButton->addTarget([self](UIButton* b) {
        if (self) self->passwordSeeButtonClick(b);
    });

    // The SMS check: the bound number (read only) and the code with its button.
    mobileView = new UIView;
    mobileView->setObjectName("mobileView");
    mobileTextfield = SheetMakeField(mobileView, kSheetFirstFieldY, "mobileBackground", "mobileTextfield", &mobileBackground);
    // The inset of 96 ends the text 108 before the right edge; the send button starts 104 before
    // it.
    verifycodeTextfield = SheetMakeField(mobileView, kSheetSecondFieldY, "verifycodeBackground", "verifycodeTextfield",
                                    &verifycodeBackground, 96);
    mobileCodeButton = new RuzCountdownButton(verifycodeBackground);
    mobileCodeButton->setObjectName("mobileCodeButton");
    mobileCodeButton->setGeometry(kSheetFieldWidth - 104, 6, 96, 28);
    // The sheet validates the number first and starts the countdown itself.
    mobileCodeButton->shouldStartCountdownBlock = [] { return false; };
    connect(mobileCodeButton, &QPushButton::clicked, this, [self] {
        if (self) self->sendPhoneVerificationCodeButtonClickedAction(self->mobileCodeButton);
    });

    // The new password twice.
    nPasswordView = new UIView;
    nPasswordView->setObjectName("nPasswordView");
    nPassword0Textfield =
        SheetMakeField(nPasswordView, kSheetFirstFieldY, "nPassword0Background", "nPassword0Textfield", &nPassword0Background);
    nPassword1Textfield =
        SheetMakeField(nPasswordView, kSheetSecondFieldY, "nPassword1Background", "nPassword1Textfield", &nPassword1Background);
    nPassword0Textfield->setPlaceholder(L("RESET_PASS_WORD_NEW_PLACEHOLDER"));
    nPassword1Textfield->setPlaceholder(L("RESET_PASS_WORD_NEW_AGAIN_PLACEHOLDER"));
    nPassword0Textfield->setEchoMode(QLineEdit::Password);
    nPassword1Textfield->setEchoMode(QLineEdit::Password);

    // The initial password's replacement: the UID (read only) and the new password.
    foPasswordView = new UIView;
    foPasswordView->setObjectName("foPasswordView");
    foUidTextfield = SheetMakeField(foPasswordView, kSheetFirstFieldY, "foUidBackground", "foUidTextfield", &foUidBackground);
    foPasswordTextfield =
        SheetMakeField(foPasswordView, kSheetSecondFieldY, "foPasswordBackground", "foPasswordTextfield", &foPasswordBackground);

    // The contents were made without a parent, so this gives them an owner. From here on a content
    // is either hidden under the root view or shown inside the card's container.
    for (UIView* content : {oldPasswordView, mobileView, nPasswordView, foPasswordView}) content->setParent(this->view());
    for (UIView* content : {oldPasswordView, mobileView, nPasswordView, foPasswordView}) content->hide();

    for (RuzInputView* f : {oldPasswordTextfield, mobileTextfield, verifycodeTextfield, nPassword0Textfield,
                            nPassword1Textfield, foUidTextfield, foPasswordTextfield}) {
        f->installEventFilter(this);
    }
    // The bound number and the UID: read only, on the darker read-only background.
    for (RuzInputBackgroundView* b : {mobileBackground, foUidBackground}) {
        // Qt paints the palette's window colour on a child widget only when it fills its own
        // background.
        b->setAutoFillBackground(true);
        QPalette p = b->palette();
        p.setColor(QPalette::Window, SheetReadOnlyBackground());
        b->setPalette(p);
    }
    // The field shows the masked number with a "bound" note, so its text is for display only;
    // requests use mobile_.
    if (!mobile_.empty()) {
        changResetButton->show();
        mobileTextfield->setText(
            NSStringWithTexts("%@(%@)", {Q(RuzVerify::_maskName(mobile_)), L("RUZ_SETTING_BINDED")}));
        mobileTextfield->setRuz_readOnly(true);
        verifycodeTextfield->setClearButtonEnabled(false);
        verifycodeTextfield->setPlaceholder(L("VERIFYCODE_EMPTY"));
    } else {
        changResetButton->hide();
    }
    mobileTextfield->setRuz_readOnly(true);
    foUidTextfield->setRuz_readOnly(true);
    layoutCard();
}

// Centres the card in an area of 800 by 548 and places its parts for the current content height.
// It runs again after each status change, because the height and the switch button's title may
// differ.
void RuzResetPasswordViewController::layoutCard()
{
    if (!cardView) return;
    const int h = contentConstraint_height;
    const int cardHeight = h + kSheetFooterHeight;
    cardView->setGeometry((800 - kCardWidth) / 2, (548 - cardHeight) / 2, kCardWidth, cardHeight);
    contentTextfieldsBackgroundView->setGeometry(0, 0, kCardWidth, h);
    // The container covers the card down to the footer, so it has to lie behind the title, the
    // error line and the buttons or it would take their clicks.
    contentTextfieldsBackgroundView->lower();
    // The short content has one field, the tall one two. The error line thus starts at 84 + 40 + 6
    // = 130 or at 136 + 40 + 6 = 182.
    const int lastFieldBottom = (h == kShortHeight ? kSheetFirstFieldY : kSheetSecondFieldY) + kSheetFieldHeight;
    errorLabel->setGeometry(kSheetFieldX, lastFieldBottom + 6, kSheetFieldWidth, 20);
    // The buttons are 32 high and end 4 above the content's bottom; with the footer of 20 that
    // leaves 24 below them.
    const int buttonsY = h - 36;
    // Measured from the title now showing, so the selected state has to be set before this runs,
    // as setStatus does.
    const int switchWidth =
        QFontMetrics(changResetButton->font()).horizontalAdvance(changResetButton->currentTitle()) + 8;
    changResetButton->setGeometry(kSheetFieldX - 4, buttonsY, switchWidth, 32);
    confirmButton->setGeometry(kCardWidth - kSheetFieldX - 88, buttonsY, 88, 32);
    cancelButton->setGeometry(kCardWidth - kSheetFieldX - 88 - 12 - 72, buttonsY, 72, 32);
    // The content fills the container, which starts at the card's corner, so the field offsets
    // inside it are card coordinates too.
    for (QWidget* w : contentTextfieldsBackgroundView->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        w->setGeometry(contentTextfieldsBackgroundView->rect());
}

// Switches the sheet to a status: the old content goes back under the root view, the new one moves
// into the container, then the card is laid out. An unknown status leaves the container empty and
// keeps the last height and titles.
void RuzResetPasswordViewController::setStatus(int64_t status)
{
    (void)view();
    status_ = status;
    // Clears the container first, so it never holds two contents at once.
    for (QWidget* w : contentTextfieldsBackgroundView->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        w->hide();
        w->setParent(view());
    }
    UIView* content = nullptr;
    const bool hasMobile = !mobile_.empty();
    switch (status) {
    case 0:
    case 4:
    case 5:
        content = oldPasswordView;
        contentConstraint_height = kShortHeight;
        // Unselected, with the switch on offer only when a bound number exists to send a code to.
        changResetButton->setSelected(false);
        changResetButton->setHidden(!hasMobile);
        titleLabel->setText(L(status == 0   ? "RUZ_SETTING_RESET_PASSWORD"
                              : status == 4 ? "RUZ_SETTING_UNBIND_MOBILE_TITLE"
                                            : "RUZ_SETTING_UNBIND_WX_TITLE"));
        confirmButton->setTitle(L("NEXT_STEP"));
        break;
    case 1:
        // No title is set here, so the one of the status the user came from stays: a switch from 4
        // still reads as unbinding the mobile.
        content = mobileView;
        contentConstraint_height = kTallHeight;
        changResetButton->setSelected(true);
        changResetButton->setHidden(!hasMobile);
        confirmButton->setTitle(L("NEXT_STEP"));
        break;
    case 2:
        content = nPasswordView;
        contentConstraint_height = kTallHeight;
        // The check is already behind the user, so there is no other way of checking to offer.
        changResetButton->setHidden(true);
        changResetButton->setSelected(true);
        titleLabel->setText(L("RUZ_SETTING_RESET_PASSWORD"));
        confirmButton->setTitle(L("ALERT_SURE"));
        break;
    case 3:
        content = foPasswordView;
        contentConstraint_height = kTallHeight;
        changResetButton->setHidden(true);
        changResetButton->setSelected(true);
        titleLabel->setText(L("WARM_PROMPT"));
        confirmButton->setTitle(L("ALERT_SURE"));
        // The line under the title carries the prompt here, and the UID moves into the read-only
        // field.
        uidLabel->setText(L("RESET_ORIGENALPWD"));
        foUidTextfield->setText(NSStringWithTexts("UID:%@", {Q(vpnid_)}));
        foPasswordTextfield->setEchoMode(QLineEdit::Password);
        foPasswordTextfield->setPlaceholder(L("ENTER_NEW_ORIGENALPWD"));
        break;
    default: break;
    }
    if (content) {
        // Qt hides a widget when its parent changes, so show has to come after setParent.
        content->setParent(contentTextfieldsBackgroundView);
        content->show();
    }
    layoutCard();
}

void RuzResetPasswordViewController::showError(const QString& text) { errorLabel->setText(text); }

// Validates locally what the current status shows and sends it only when that passes. The old
// error is cleared first, so a message on screen belongs to the latest attempt.
void RuzResetPasswordViewController::confirmButtonClick()
{
    showError(QString());
    switch (status_) {
    case 1: {
        const std::string code = S(verifycodeTextfield->text());
        if (auto m = RuzLoginVerify::verifySMSCode(code)) return showError(Q(*m));
        _queryVerifyMobileCode(code);
        return;
    }
    case 2: {
        const std::string a = S(nPassword0Textfield->text()), b = S(nPassword1Textfield->text());
        // The comparison comes first, so the empty test only catches two empty fields: "abc" and
        // "" give the mismatch message, "" and "" the empty one.
        if (a != b) return showError(L("RUZ_SETTING_RESET_PASSWORD_SAME"));
        if (a.empty()) return showError(L("PASSWORD_EMPTY"));
        _queryResetPassowrd(a);
        return;
    }
    case 3: {
        const std::string p = S(foPasswordTextfield->text());
        if (p.empty()) return showError(L("PASSWORD_EMPTY"));
        _queryFixOrignalPwd(p);
        return;
    }
    case 0:
    case 4:
    case 5: {
        const std::string p = S(oldPasswordTextfield->text());
        if (p.empty()) return showError(L("PASSWORD_EMPTY"));
        _queryVerifyPassword(p);
        return;
    }
    default: return;
    }
}

// Closes without calling complete, so the opener hears nothing of a cancel.
void RuzResetPasswordViewController::cancelButtonClick() { DismissAndRelease(this, true); }

// Toggles between the SMS check and the opening status: a sheet opened with 4 goes to 1 and back
// to 4, not to 0.
void RuzResetPasswordViewController::changResetButtonClick()
{
    showError(QString());
    setStatus(status_ == 1 ? orignal_status : 1);
}


void RuzResetPasswordViewController::passwordSeeButtonClick(UIButton* sender)
{
    if (!sender) return;
    sender->setSelected(!sender->isSelected());
    // Selected means the password is readable.
    oldPasswordTextfield->setEchoMode(sender->isSelected() ? QLineEdit::Normal : QLineEdit::Password);
}

void RuzResetPasswordViewController::sendPhoneVerificationCodeButtonClickedAction(RuzCountdownButton* sender)
{
    showError(QString());
    // Tests the stored number, since the field holds its masked form.
    if (auto m = RuzLoginVerify::verifyPhoneNumberErrorMessageWithPhoneNumber(mobile_)) return showError(Q(*m));
    if (!sender || sender->isCountingDown()) return;
    // Runs before the request is sent, so further clicks are ignored while it is pending; the
    // failure block below stops it again.
    sender->startCountdown();
    QPointer<RuzResetPasswordViewController> self(this);
    QPointer<RuzCountdownButton> button(sender);
    RuzApiMgr::sendVerifyCodeWithMobile(
        mobile_, 12,
        [self](int64_t, const Json::Value&) {
            if (self) self->showMessage(L("CODE_SEND_SUCCEED"));
        },
        [self, button](int64_t, const std::string& message, const Json::Value&) {
            if (!self) return;
            self->showError(Q(message));
            if (button) button->stopCountdown();
        });
}

bool RuzResetPasswordViewController::textFieldShouldChangeCharacters(RuzInputView* field, const QString& replacement)
{
    if (replacement != "\t") return true;
    // Each pair swaps the focus on Tab. The current password is in no pair as it stands alone, so
    // Tab leaves the focus there.
    const std::pair<RuzInputView*, RuzInputView*> pairs[] = {
        {foUidTextfield, foPasswordTextfield}, {nPassword0Textfield, nPassword1Textfield},
        {verifycodeTextfield, mobileTextfield}};
    for (const auto& [a, b] : pairs) {
        if (field == a) b->setFocus(Qt::TabFocusReason);
        else if (field == b) a->setFocus(Qt::TabFocusReason);
    }
    return true;
}

bool RuzResetPasswordViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Tab) {
        if (auto* field = qobject_cast<RuzInputView*>(watched)) {
            textFieldShouldChangeCharacters(field, "\t");
            // Consumes Tab for every watched field, paired or not, so Qt's own focus chain cannot
            // lead into a hidden content.
            return true;
        }
    }
    return RuzBaseViewController::eventFilter(watched, event);
}

// Ends the sheet and reports the code, which is empty after a password was set. The callback is
// copied first and the lambda holds only copies, so it does not depend on the sheet still
// existing.
void RuzResetPasswordViewController::finish(const std::string& code)
{
    auto done = complete;
    DismissAndRelease(this, true, [done, code] {
        if (done) done(code);
    });
}

void RuzResetPasswordViewController::checkPassed(const Json::Value& reply)
{
    // Enabled before the code is examined, so the user can try again when the answer carries none.
    confirmButton->setEnabled(true);
    const std::string code = SheetCodeOf(reply);
    if (code.empty()) {
        // Without the one-time code nothing that follows could be sent.
        showError(L("RUZ_SETTING_CHECK_NO_CODE"));
        return;
    }
    // Stored before the move to status 2, whose request sends it along with the new password.
    queryCode = code;
    // Only a sheet opened with 0 goes on to the new password. Opened with 4 or 5, it hands the
    // code over for the opener's next step, even if the user switched to the SMS check in between.
    if (orignal_status != 0) {
        finish(code);
        return;
    }
    setStatus(2);
}

// Shared by the password and the SMS check, which therefore continue alike. The QPointer turns an
// answer into a no-op once the sheet is gone.
RuzApiSuccessBlock RuzResetPasswordViewController::checkAnswered()
{
    QPointer<RuzResetPasswordViewController> self(this);
    return [self](int64_t, const Json::Value& reply) {
        if (self) self->checkPassed(reply);
    };
}

// Shows the server's message and frees the confirm button, leaving the status and the typed text
// as they are for another try.
RuzApiFailureBlock RuzResetPasswordViewController::requestFailed()
{
    QPointer<RuzResetPasswordViewController> self(this);
    return [self](int64_t, const std::string& message, const Json::Value&) {
        if (!self) return;
        self->showError(Q(message));
        self->confirmButton->setEnabled(true);
    };
}

RuzApiSuccessBlock RuzResetPasswordViewController::passwordSet()
{
    QPointer<RuzResetPasswordViewController> self(this);
    return [self](int64_t, const Json::Value&) {
        if (!self) return;
        self->confirmButton->setEnabled(true);
        // The empty code tells the opener that the password is set and no further step needs a
        // code.
        self->finish("");
    };
}

void RuzResetPasswordViewController::_queryVerifyPassword(const std::string& password)
{
    // Keeps a second click from sending the check twice; checkPassed or requestFailed lifts it.
    confirmButton->setEnabled(false);
    RuzApiMgr::verifyOldPassword(password, checkAnswered(), requestFailed());
}

void RuzResetPasswordViewController::_queryVerifyMobileCode(const std::string& code)
{
    confirmButton->setEnabled(false);
    RuzApiMgr::verifyMobile(code, 12, checkAnswered(), requestFailed());
}

void RuzResetPasswordViewController::_queryResetPassowrd(const std::string& password)
{
    confirmButton->setEnabled(false);
    // Relies on queryCode from the preceding check to prove that the user passed it.
    RuzApiMgr::resetNewPassword(password, queryCode, passwordSet(), requestFailed());
}

// Needs no one-time code, unlike the reset above. It has its own failure block because two
// refusals get a local text instead of the server's message.
void RuzResetPasswordViewController::_queryFixOrignalPwd(const std::string& password)
{
    confirmButton->setEnabled(false);
    QPointer<RuzResetPasswordViewController> self(this);
    RuzApiMgr::resetOriginalPwdWithNewPwd(
        password, passwordSet(),
        [self](int64_t status, const std::string& message, const Json::Value& reply) {
            if (!self) return;
            self->confirmButton->setEnabled(true);
            // The refusal's own code, else the request layer's.
            const int64_t code = security_answers::CodeOf(reply) ? security_answers::CodeOf(reply) : status;
            self->showError(code == 400036   ? L("PASSWORD_ERROR")
                            : code == 400015 ? L("ORIGENALPWD_WEAK")
                                             : Q(message));
        });
}
