/*
 * Drives one panel through four states: input, checking, success and failure. setSettingStatus
 * shows one of three overlapping child views for the state and fits the box around it. Text
 * submitted with the OK button or Return goes to queryPrivateLocalCheck, which closes, clears,
 * refuses or starts a delayed request; the request's callbacks set the result state and, on
 * success, store the address. address_ holds the last stored value and decides between those
 * paths, while generation_ stops a delayed check that has been overtaken. viewDidLoad must have
 * built the widgets before a state can be seen.
 */
#include "app/shell/settings/ruz_private_adress_setting_view_controller.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTransform>
#include <QVariantAnimation>

#include "app/api/base_http_request_mgr.h"
#include "app/api/private_server_address.h"
#include "app/api/ruz_api_mgr.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/ruz_input_view.h"
#include "app/widgets/theme/ui_image.h"

namespace {

constexpr int kBoxWidth = 400;

// The object test comes first because a JsonCpp lookup by key fails on strings, numbers and
// arrays. Missing fields fall back to an empty domain and code 0. The request layer's cancelled
// code is what the panel reports as a certificate refusal.
bool IsCertificateFailure(const Json::Value& reply)
{
    return reply.isObject() && reply.get("error_domain", "").asString() == HttpError::kDomain &&
           reply.get("error_code", 0).asInt64() == HttpError::kCancelled;
}

// The key serves both as object name and as lookup key of the title, and the parent owns the
// button. Alpha 204 is 80 % of 255 and 20 is about 8 %, so the secondary button stays faint beside
// the solid one.
UIButton* MakeButton(QWidget* parent, const char* key, bool primary)
{
    auto* b = new UIButton(parent);
    b->setObjectName(key);
    b->setTitle(NSLocalizedString(key));
    b->setTitleColor(primary ? QColor(Qt::white) : QColor(255, 255, 255, 204));
    b->setBackgroundColor(primary ? QColor(55, 115, 245) : QColor(255, 255, 255, 20));
    b->layer()->setCornerRadius(4);
    return b;
}

}  // namespace

RuzPrivateAdressSettingViewController::RuzPrivateAdressSettingViewController(QObject* parent)
    : RuzBaseViewController(parent)
{
}

RuzPrivateAdressSettingViewController::RuzPrivateAdressSettingViewController(Handle handle, QObject* parent)
    : RuzBaseViewController(parent), handle_(std::move(handle))
{
}

RuzPrivateAdressSettingViewController::~RuzPrivateAdressSettingViewController() = default;

void RuzPrivateAdressSettingViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    QWidget* v = view();
    v->setObjectName("RuzPrivateAdressSettingViewController");
    // Over the whole window on a black backdrop at 60 %.
    v->setStyleSheet("QWidget#RuzPrivateAdressSettingViewController { background: rgba(0,0,0,153); }");
    v->setAttribute(Qt::WA_StyledBackground);
    auto* box = new UIView(v);
    box->setObjectName("contentBackground");
    box->setBackgroundColor(QColor(31, 31, 31));
    box->layer()->setCornerRadius(8);
    content_ = box;

    // The input view: title, field, error line, two buttons.
    inputView_ = new QWidget(box);
    auto* title = new QLabel(NSLocalizedString("SETTING_PRIVATE_SERVER_TITLE"), inputView_);
    title->setStyleSheet("color: rgba(255,255,255,230); font-size: 15px; font-weight: bold;");
    title->setGeometry(24, 20, kBoxWidth - 48, 22);
    fieldBg_ = new RuzInputBackgroundView(inputView_);
    fieldBg_->setGeometry(24, 58, kBoxWidth - 48, 40);
    field_ = new QLineEdit(fieldBg_);
    field_->setObjectName("inputAdressTextField");
    field_->setPlaceholderText(NSLocalizedString("SETTING_PRIVATE_SERVER_PLACEHOLDER"));
    field_->setFrame(false);
    field_->setStyleSheet("background: transparent; color: rgba(255,255,255,204); font-size: 13px;");
    field_->setGeometry(12, 4, kBoxWidth - 48 - 24, 32);
    field_->installEventFilter(this);
    fieldObject_ = field_;
    error_ = new QLabel(inputView_);
    error_->setObjectName("inputErrorLabel");
    error_->setStyleSheet("color: rgb(221,58,95); font-size: 12px;");
    error_->setWordWrap(true);
    error_->setGeometry(24, 102, kBoxWidth - 48, 34);
    cancel_ = MakeButton(inputView_, "ALERT_CANCEL", false);
    confirm_ = MakeButton(inputView_, "ALERT_SURE", true);
    // Laid out from the right edge: OK starts at 400 - 24 - 96 = 280, and Cancel at 172 ends at
    // 268, which leaves a gap of 12.
    cancel_->setGeometry(kBoxWidth - 24 - 2 * 96 - 12, 142, 96, 32);
    confirm_->setGeometry(kBoxWidth - 24 - 96, 142, 96, 32);
    // The callbacks hold a guarded pointer that becomes null once the panel is destroyed, so a
    // late call does nothing.
    QPointer<RuzPrivateAdressSettingViewController> self(this);
    confirm_->addTarget([self](UIButton*) {
        if (self) self->inputAdressConfirmButtonClick();
    });
    cancel_->addTarget([self](UIButton*) {
        if (self) self->inputAdressCancelButtonClick();
    });
    connect(field_, &QLineEdit::returnPressed, this, [self] {
        if (self) self->inputAdressConfirmButtonClick();
    });

    // The loading view: the spinner that turns for as long as it is shown.
    loadingView_ = new QWidget(box);
    roundImg_ = new UIImageView(UIImage::imageNamed("roundloading", QSizeF(40, 40)), loadingView_);
    roundImg_->setObjectName("roundImgView");
    roundImg_->setGeometry((kBoxWidth - 40) / 2, 40, 40, 40);
    auto* checking = new QLabel(NSLocalizedString("SETTING_PRIVATE_SERVER_CHECKING"), loadingView_);
    checking->setAlignment(Qt::AlignCenter);
    checking->setStyleSheet("color: rgba(255,255,255,153); font-size: 13px;");
    checking->setGeometry(0, 94, kBoxWidth, 20);
    // Each step turns this upright copy; turning the displayed image again would add up the
    // smoothing losses.
    const QImage spinner = roundImg_->image();
    spin_ = new QVariantAnimation(this);
    spin_->setObjectName(kSpinKey);
    spin_->setStartValue(0.0);
    spin_->setEndValue(6.2831855);
    spin_->setDuration(1000);
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, this, [self, spinner](const QVariant& angle) {
        if (!self || !self->roundImg_) return;
        QTransform t;
        t.rotateRadians(angle.toDouble());
        QImage turned = spinner.transformed(t, Qt::SmoothTransformation);
        // A turned picture has a larger bounding box: a square of 40 at 45 degrees needs about 57.
        // Cutting the original size from the middle, here from offset 8, keeps the spinner centred
        // and equally large.
        const QPoint c((turned.width() - spinner.width()) / 2, (turned.height() - spinner.height()) / 2);
        self->roundImg_->setImage(turned.copy(QRect(c, spinner.size())));
    });
    spin_->start();

    // The result view.
    resultView_ = new QWidget(box);
    resultImage_ = new UIImageView(resultView_);
    resultImage_->setObjectName("resultImage");
    resultImage_->setGeometry(24, 28, 40, 40);
    resultLabel_ = new QLabel(resultView_);
    resultLabel_->setObjectName("resultLabel");
    resultLabel_->setWordWrap(true);
    resultLabel_->setStyleSheet("color: rgba(255,255,255,204); font-size: 13px;");
    resultLabel_->setGeometry(76, 20, kBoxWidth - 100, 56);
    resultButton_ = MakeButton(resultView_, "I_KNOW", true);
    resultButton_->setGeometry(kBoxWidth - 24 - 96, 100, 96, 32);
    resultButton_->addTarget([self](UIButton*) {
        if (self) self->resultButtonClick();
    });
    for (QWidget* w : {inputView_.data(), loadingView_.data(), resultView_.data()}) w->hide();

    const auto model = RuzConfigurationManager::defaultManager()->model();
    setPrivate_adress(model ? model->privateDomain() : std::string());
    setSettingStatus(kInput);
    v->installEventFilter(this);
    viewObject_ = v;
}

// The watched objects are only compared by address, and the event goes on to the base class in
// every case, so nothing is swallowed here. Focus in the field clears the error line; a resize of
// the view centres the box again at its present height.
bool RuzPrivateAdressSettingViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == fieldObject_ && event->type() == QEvent::FocusIn && error_) {
        error_->setText(QString());
        error_->hide();
    }
    if (watched == viewObject_ && event->type() == QEvent::Resize && content_) {
        const QSize s = view()->size();
        content_->move((s.width() - kBoxWidth) / 2, (s.height() - content_->height()) / 2);
    }
    return RuzBaseViewController::eventFilter(watched, event);
}

// The state is recorded even before the widgets exist. All three views are hidden first, so at
// most one shows, and a value above kFailure leaves the box without a view. The heights leave 22
// below the buttons: 142 + 32 + 22 = 196 for input, 100 + 32 + 22 = 154 for the result.
// failureText_ must be set before the state becomes kFailure, because the label is filled here.
void RuzPrivateAdressSettingViewController::setSettingStatus(unsigned status)
{
    status_ = status;
    if (!content_) return;
    for (QWidget* w : {inputView_.data(), loadingView_.data(), resultView_.data()})
        if (w) w->hide();
    if (status > kFailure) return;
    const int h = status == kInput ? 196 : 154;
    content_->resize(kBoxWidth, h);
    const QSize s = view()->size();
    content_->move((s.width() - kBoxWidth) / 2, (s.height() - h) / 2);
    QWidget* shown = status == kInput ? inputView_.data() : status == kChecking ? loadingView_.data() : resultView_.data();
    shown->setGeometry(content_->rect());
    shown->show();
    if (status == kSuccess || status == kFailure) {
        resultImageName_ = status == kSuccess ? "alert_greencheck" : "alert_warrning";
        resultImage_->setImage(UIImage::imageNamed(resultImageName_, QSizeF(40, 40)));
        resultLabel_->setText(status == kSuccess ? NSLocalizedString("SETTING_PRIVATE_SERVER_SUCCESS")
                                                 : (failureText_.isEmpty() ? NSLocalizedString("SETTING_PRIVATE_SERVER_FAILURE")
                                                                           : failureText_));
    }
}

void RuzPrivateAdressSettingViewController::setPrivate_adress(const std::string& address)
{
    address_ = address;
    if (field_) field_->setText(QString::fromStdString(address));
    // A stored address that can never be used says so at once.
    if (error_ && ParsePrivateServerAddress(address).kind == PrivateServerAddress::kNotHttps)
        showFieldError("SETTING_PRIVATE_SERVER_HTTPS_ONLY");
}

void RuzPrivateAdressSettingViewController::showFieldError(const char* key)
{
    if (fieldBg_) fieldBg_->setInputType(2);
    if (error_) {
        error_->setText(NSLocalizedString(key));
        error_->show();
    }
}

// Decides in a fixed order: the stored address again with the mode on closes the panel, an emptied
// field removes the stored address, an empty one with nothing stored is an error, and only then is
// the text parsed. The comparison is exact, so an address with and without a trailing "/" counts
// as two different ones.
void RuzPrivateAdressSettingViewController::queryPrivateLocalCheck(const std::string& typed)
{
    const auto model = RuzConfigurationManager::defaultManager()->model();
    if (address_ == typed && model && model->usePrivateDomain()) {
        close();
        return;
    }
    if (!address_.empty() && typed.empty()) {
        // The handle hears of the removal before the configuration is cleared; after a successful
        // check it is called last.
        if (handle_) handle_(false, "");
        RuzConfigurationManager::setPrivateDomain("");
        RuzConfigurationManager::syncSSLVerification();
        address_.clear();
        return;
    }
    if (typed.empty()) {
        showFieldError("SETTING_PRIVATE_SERVER_EMPTY");
        return;
    }
    const PrivateServerAddress parsed = ParsePrivateServerAddress(typed);
    if (parsed.kind == PrivateServerAddress::kNotHttps) {
        // Refused before anything is sent: a plain sentence, no spinner.
        setSettingStatus(kInput);
        showFieldError("SETTING_PRIVATE_SERVER_HTTPS_ONLY");
        return;
    }
    // An empty text makes the result view fall back to the generic sentence, so a certificate
    // message from an earlier try does not reappear for a malformed address.
    failureText_.clear();
    if (parsed.kind != PrivateServerAddress::kUsable) {
        setSettingStatus(kFailure);
        return;
    }
    setSettingStatus(kChecking);
    QPointer<RuzPrivateAdressSettingViewController> self(this);
    // Each check takes the next number. If check 1 is still waiting when check 2 starts, or when
    // close() raises the counter, the delayed call finds that its number differs and sends
    // nothing.
    const int generation = ++generation_;
    MainQueue::After(kCheckDelayMs, [self, typed, generation] {
        if (!self || self->generation_ != generation) return;
        RuzApiMgr::addLocalDomain(
            typed,
            [self, typed](int64_t, const Json::Value&) {
                if (!self) return;
                self->setSettingStatus(kSuccess);
                // Stored exactly as typed, not in its parsed form, so that the same text entered
                // again matches in the first comparison above.
                RuzConfigurationManager::setPrivateDomain(typed);
                RuzConfigurationManager::syncSSLVerification();
                self->address_ = typed;
                if (self->handle_) self->handle_(true, typed);
            },
            [self](int64_t, const std::string&, const Json::Value& reply) {
                if (!self) return;
                self->failureText_ = IsCertificateFailure(reply) ? NSLocalizedString("SETTING_PRIVATE_SERVER_CERT_FAILURE")
                                                                 : QString();
                self->setSettingStatus(kFailure);
            });
    });
}

void RuzPrivateAdressSettingViewController::inputAdressConfirmButtonClick()
{
    if (field_) queryPrivateLocalCheck(field_->text().toStdString());
}

void RuzPrivateAdressSettingViewController::inputAdressCancelButtonClick() { close(); }

// After a failure the panel goes back to the input view with the typed text still in the field; in
// other states the button closes the panel.
void RuzPrivateAdressSettingViewController::resultButtonClick()
{
    if (status_ == kFailure)
        setSettingStatus(kInput);
    else
        close();
}

// Raising the counter drops a check still in its delay. Deletion waits for the dismissal and then
// for the event loop, since close() can run inside a click callback of one of the panel's own
// buttons.
void RuzPrivateAdressSettingViewController::close()
{
    ++generation_;
    QPointer<RuzPrivateAdressSettingViewController> self(this);
    dismissViewController(false, [self] {
        if (self) self->deleteLater();
    });
}
