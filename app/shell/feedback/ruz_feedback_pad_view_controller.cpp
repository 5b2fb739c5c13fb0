/*
 * Lays out the feedback form and runs it from typing to reply. Edits over a limit are cut, and the
 * submit button follows whether the fields are filled; a click checks the input, logs the click
 * and posts both texts. The reply either clears the form under a success alert or keeps the texts
 * and shows an error line. setupSubviews must have run before the submit methods, which use the
 * widgets unchecked.
 */
#include "app/shell/feedback/ruz_feedback_pad_view_controller.h"

#include <QLabel>
#include <QLineEdit>

#include "app/api/ruz_api_mgr.h"
#include "app/foundation/utils/ruz_verify.h"
#include "app/shell/feedback/feedback_text_limits.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/uikit/ns_localized.h"
#include "app/widgets/custom_confirm_button.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/ruz_input_view.h"
#include "app/widgets/theme/ui_image.h"

RuzFeedbackPadViewController::RuzFeedbackPadViewController(QObject* parent) : RuzBaseViewController(parent) {}
RuzFeedbackPadViewController::~RuzFeedbackPadViewController() = default;

void RuzFeedbackPadViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    setupSubviews();
}

void RuzFeedbackPadViewController::setupSubviews()
{
    QWidget* v = view();
    v->setObjectName("RuzFeedbackPadViewController");
    setNaviBarTitle(NSLocalizedString("RuzPadPersona_feedback"));
    constexpr int kPad = 20, kWidth = 560;
    contentBg_ = new RuzInputBackgroundView(v);
    contentBg_->setGeometry(kPad + 10, kPad, kWidth, 140);
    content_ = new ZovoPlaceholderTextView(contentBg_);
    content_->setObjectName("contentTextview");
    content_->setPlaceholder(NSLocalizedString("FEEDBACK_CONTENT_PLACEHOLDER"));
    content_->setPlaceholderColor(QColor(255, 255, 255, 77));
    content_->setFrameShape(QFrame::NoFrame);
    content_->setStyleSheet("QPlainTextEdit { background: transparent; color: rgba(255,255,255,204); "
                            "font-size: 13px; selection-background-color: rgb(55,115,245); }");
    content_->setGeometry(8, 6, kWidth - 16, 140 - 12);
    contactBg_ = new RuzInputBackgroundView(v);
    contactBg_->setGeometry(kPad + 10, kPad + 140 + 12, kWidth, 36);
    contact_ = new QLineEdit(contactBg_);
    contact_->setObjectName("textfield");
    contact_->setPlaceholderText(NSLocalizedString("FEEDBACK_CONTACT_PLACEHOLDER"));
    contact_->setFrame(false);
    contact_->setStyleSheet("background: transparent; color: rgba(255,255,255,204); font-size: 13px;");
    contact_->setGeometry(10, 2, kWidth - 20, 32);
    error_ = new QLabel(v);
    error_->setObjectName("errorLabel");
    error_->setStyleSheet("color: rgb(221,58,95); font-size: 12px;");
    error_->setGeometry(kPad + 10, kPad + 140 + 12 + 36 + 4, kWidth, 20);
    submit_ = new CustomConfirmButton(v);
    submit_->setObjectName("submitButton");
    submit_->setTitle(NSLocalizedString("FEEDBACK_COMMIT"));
    submit_->setGeometry(kPad + 10, kPad + 140 + 12 + 36 + 28, 100, 36);
    submit_->setEnabled(false);
    QPointer<RuzFeedbackPadViewController> self(this);
    submit_->addTarget([self](UIButton*) {
        if (self) self->submitActionClick();
    });
    connect(content_, &QPlainTextEdit::textChanged, this, [self] {
        if (self) self->textViewDidChange();
    });
    connect(contact_, &QLineEdit::textChanged, this, [self] {
        if (self) self->configLogoButtonEnableState();
    });
}

void RuzFeedbackPadViewController::textViewDidChange()
{
    if (cutting_ || !content_) return;
    const QString text = content_->toPlainText();
    if (text.size() > kContentLimit) {
        // setPlainText emits textChanged before it returns, so this handler is entered again; the
        // flag makes that nested call leave at once. A 130-unit paste ends as 120 units.
        cutting_ = true;
        content_->setPlainText(CutToUtf16Units(text, kContentLimit));
        // setPlainText puts the cursor at the start; without this the next typed character would
        // land before the text.
        content_->moveCursor(QTextCursor::End);
        cutting_ = false;
        return;
    }
    _uploadComfirmButtonStatus();
}

// Trims the contact to 30 units under the same flag as the content handler; setText leaves the
// cursor at the end, so no move is needed.
void RuzFeedbackPadViewController::configLogoButtonEnableState()
{
    if (cutting_ || !contact_) return;
    const QString text = contact_->text();
    if (text.size() > kContactLimit) {
        cutting_ = true;
        contact_->setText(CutToUtf16Units(text, kContactLimit));
        cutting_ = false;
        return;
    }
    _uploadComfirmButtonStatus();
}

// Asks only that neither field is empty; length and contact format wait for the click, so one
// character in each is enough here.
void RuzFeedbackPadViewController::_uploadComfirmButtonStatus()
{
    if (submit_ && content_ && contact_)
        submit_->setEnabled(!content_->toPlainText().isEmpty() && !contact_->text().isEmpty());
}

// Reports the first failure only, in the order network, content, contact. Content of 9 to 120
// UTF-16 units passes, both ends included; the contact passes as an e-mail address or as a mobile
// number. The old error is cleared first, so a passing check leaves the line blank.
bool RuzFeedbackPadViewController::checkInputAndNetworkWithFeedbackContent(const QString& content,
                                                                           const QString& contact)
{
    error_->setText(QString());
    const char* reason = nullptr;
    if (!checkNetwork())
        reason = "NETWORK_ERROR_DESTRIBUTION";
    else if (content.isEmpty())
        reason = "FEEDBACK_CONTENT";
    else if (content.size() < kContentLeast)
        reason = "FEEDBACK_CONTENT_LIMIT_LEAST";
    else if (content.size() > kContentLimit)
        reason = "FEEDBACK_CONTENT_LIMIT_MOST";
    else if (!RuzVerify::isValidateEmail(contact.toStdString()) && !RuzVerify::isValidateMobile(contact.toStdString()))
        reason = "FEEDBACK_CONTENT_ERROR";
    if (!reason) return true;
    error_->setText(NSLocalizedString(reason));
    return false;
}

void RuzFeedbackPadViewController::submitActionClick()
{
    if (!checkInputAndNetworkWithFeedbackContent(content_->toPlainText(), contact_->text())) return;
    RUZAnalyticsManager::shared()->sensorsClickScreen("导航栏", "建议反馈_确认", "");
    uploadFeedback();
}

// Sends both texts and leaves the outcome to the two callbacks. Their weak pointer drops a reply
// that arrives after the controller is gone.
void RuzFeedbackPadViewController::uploadFeedback()
{
    submit_->setEnabled(false);
    QPointer<RuzFeedbackPadViewController> self(this);
    RuzApiMgr::uploadFeedbackWithContent(
        content_->toPlainText().toStdString(), contact_->text().toStdString(),
        [self](int64_t, const Json::Value&) {
            if (!self) return;
            RuzAlert::alertWithViewController(self, UIImage::imageNamed("alert_greencheck", QSizeF(48, 48)),
                                              NSLocalizedString("RuzPadPersona_feedback"),
                                              NSLocalizedString("FEEDBACK_COMMIT_SUCCESS"), QString(), QString(),
                                              NSLocalizedString("ALERT_SURE"), nullptr, nullptr);
            // With both fields empty the button goes back to disabled, so a new message needs both
            // filled in again.
            self->content_->clear();
            self->contact_->clear();
            self->_uploadComfirmButtonStatus();
        },
        [self](int64_t, const std::string&, const Json::Value&) {
            if (!self) return;
            // The texts stay, so the same message can be sent again.
            self->submit_->setEnabled(true);
            self->error_->setText(NSLocalizedString("FEEDBACK_COMMIT_FAILED"));
        });
}
