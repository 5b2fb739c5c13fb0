/*
 * Runs the QR-code sign-in screen from fetching a code to logging on with it. A fetched reply goes
 * to the session object, whose answer decides whether a code is drawn, the countdown joined and
 * the status socket opened. Socket messages, timer ticks and account changes are then reduced to a
 * status code, which setSocketStatusCode turns into what the user sees. The in-flight flag is
 * static in RuzLogonScanSession, so every instance of the screen shares it. viewDidLoad must have
 * run before a countdown can start, because it creates the observer that joinTimer registers.
 */
#include "app/login/ui/ruz_logon_scan_view_controller.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "app/api/ruz_acc_mgr.h"
#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/timer/global_timer.h"
#include "app/login/ui/logon_screen_seams.h"
#include "app/login/ui/logon_ui_common.h"
#include "app/login/ui/socket_rocket_utility.h"
#include "app/shell/neighbours/login_neighbours.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/widgets/button_categories.h"
#include "app/widgets/theme/sqr_code_vendor.h"
#include "app/widgets/theme/ui_image.h"

using namespace logonui;

// ---- overlay ----

RuzScanButton::RuzScanButton(QWidget* parent) : UIButton(parent)
{
    setObjectName("scanstatusButton");
    setProperty("drawsOwnText", "the title wraps under the icon, drawn by the overlay itself");
    setFont(SystemFont(16));
    setTitleColor(White(0.8));
    setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.6f));
    setCursor(Qt::PointingHandCursor);
    // Matches the initial status_ of 0.
    setHidden(true);
}

void RuzScanButton::setStatus(int64_t status)
{
    // Recorded before the early return and for unknown values too, so status() reports what was
    // last asked for.
    status_ = status;
    if (status == 0) {
        setHidden(true);
        return;
    }
    // Both stay empty for status 2 and for unknown values, so the setters below wipe whatever the
    // previous state left on the button.
    QString title;
    QImage image;
    switch (status) {
    case 1:
        title = L("ACCOUNT_LOGON_SCAN_OVERDUE");
        image = UIImage::imageNamed("padscanrefesh", QSizeF(32, 32), 2);
        break;
    case 2:
        break;
    case 3:
        title = L("ACCOUNT_LOGON_SCAN_ERROR");
        image = UIImage::imageNamed("padscanrefesh", QSizeF(32, 32), 2);
        break;
    case 4:
        title = L("ACCOUNT_LOGON_SCAN_SUCCESS");
        image = UIImage::imageNamed("padscansuccess", QSizeF(32, 32), 2);
        break;
    default:
        break;
    }
    setHidden(status == 2);
    setTitle(title);
    setImage(image);
    setButtonImageTitleStyle(this, 3, 6);
}

// Centres image and title as one stack. With a 32-high image, a 6 gap and a 17-high title in a
// 160-high button, the total is 55 and drawing starts at y = (160 - 55) / 2 = 52.5.
void RuzScanButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The base class's paintEvent is not called, so the layer has to be painted here, and first,
    // or it would cover the image and the words.
    layer()->paint(p);
    const QImage image = currentImage();
    const QString title = currentTitle();
    const QSizeF imageSize = image.isNull() ? QSizeF() : UIImageSize(image);
    QFont f = font();
    const QFontMetrics fm(f);
    // Used for measuring only: its width, 8 in from either side, decides where the title wraps,
    // and the drawing below uses the same width so the measured height holds.
    const QRect textBox(8, 0, width() - 16, fm.height() * 2 + 2);
    const QRect needed = fm.boundingRect(textBox, Qt::AlignHCenter | Qt::TextWordWrap, title);
    // The gap counts only when both parts are present; otherwise a lone image or title would sit 3
    // pixels off centre.
    const double gap = (image.isNull() || title.isEmpty()) ? 0 : 6;
    const double total = imageSize.height() + gap + (title.isEmpty() ? 0 : needed.height());
    double y = (height() - total) / 2;
    if (!image.isNull()) {
        p.drawImage(QRectF((width() - imageSize.width()) / 2, y, imageSize.width(), imageSize.height()), image);
        y += imageSize.height() + gap;
    }
    if (!title.isEmpty()) {
        // A darker bed under the words keeps them readable over the code's modules.
        QPainterPath bed;
        const QRectF words(8, y, width() - 16, needed.height());
        bed.addRoundedRect(words.adjusted(-4, -2, 4, 2), 4, 4);
        p.fillPath(bed, QColor::fromRgbF(0, 0, 0, 0.6f));
        p.setFont(f);
        p.setPen(currentTitleColor().resolve(this));
        p.drawText(QRectF(8, y, width() - 16, needed.height()), Qt::AlignHCenter | Qt::TextWordWrap, title);
    }
}

// ---- screen ----

class RuzLogonScanViewController::Observer : public GlobalTimerDelegate, public RuzConfigurationDelegate {
public:
    // Joins the timer and configuration interfaces to the screen. The guarded pointer turns null
    // when the screen is destroyed, so a call that arrives later does nothing.
    explicit Observer(RuzLogonScanViewController* screen) : screen_(screen) {}
    void globalTimerPassed() override
    {
        if (screen_) screen_->globalTimerPassed();
    }
    void onConfigurationChanged(const std::shared_ptr<RuzConfigurationModel>& model) override
    {
        if (screen_) screen_->onConfigurationChanged(model);
    }

private:
    QPointer<RuzLogonScanViewController> screen_;
};

RuzLogonScanViewController::RuzLogonScanViewController(QObject* parent) : RuzBaseViewController(parent) {}

RuzLogonScanViewController::~RuzLogonScanViewController()
{
    for (auto& t : tokens_) NotificationCenter::Default().RemoveObserver(t);
    // Members outlive the destructor body, so observer_ still exists here and leaveTimer can take
    // it off the timer.
    leaveTimer();
    // The code's socket ends with the screen.
    SocketRocketUtility::instance().SRWebSocketFinish();
}

void RuzLogonScanViewController::loadView()
{
    auto* v = new UIView;
    v->setObjectName("RuzLogonScanViewController");
    v->setBackgroundColor(QColor(31, 31, 31));
    v->resize(kWidth, kHeight);
    setView(v);
}

void RuzLogonScanViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    // Callbacks capture this guarded pointer instead of the bare this, so one that runs after the
    // screen is destroyed does nothing.
    QPointer<RuzLogonScanViewController> self(this);
    auto& nc = NotificationCenter::Default();
    // Each token is kept because the destructor needs it to remove the registration.
    tokens_.push_back(nc.AddObserver(kWebSocketDidOpenNote, nullptr, [self](const Notification&) {
        if (self) self->socketDidOpen();
    }));
    tokens_.push_back(nc.AddObserver(kWebSocketDidCloseNote, nullptr, [self](const Notification&) {
        if (self) self->socketDidClose();
    }));
    tokens_.push_back(nc.AddObserver(kWebSocketdidReceiveMessageNote, nullptr, [self](const Notification& n) {
        if (self) self->socketDidReceive(n.userInfo);
    }));
    setupSubviews();
    tokens_.push_back(nc.AddObserver(RuzAccMgrAccountStateDidChangeNotification, nullptr,
                                     [self](const Notification& n) {
                                         if (self) self->_onAccountStateDidChange(n);
                                     }));
    // joinTimer returns at once while this is null. The same object serves the configuration
    // manager for the life of the screen and the global timer only while a code is counting down.
    observer_ = std::make_shared<Observer>(this);
    RuzConfigurationManager::addObserver(observer_);
}

void RuzLogonScanViewController::setupSubviews()
{
    QPointer<RuzLogonScanViewController> self(this);
    // Leaves 5 pixels of white on each side of the code: 150 + 10 = 160, placed at x = (280 - 160)
    // / 2 = 60 and ending at y = 46 + 160 = 206.
    const int frame = kQrSize + 10;
    // The code sits low enough for a reason moved to the top (16) to stand above it.
    sqrBackground_ = new UIView(QRectF((kWidth - frame) / 2, kQrTop, frame, frame), view());
    sqrBackground_->setObjectName("sqrBackground");
    sqrBackground_->setBackgroundColor(Qt::white);
    sqrBackground_->layer()->setCornerRadius(4);

    sqrImageView_ = new UIImageView(sqrBackground_);
    sqrImageView_->setObjectName("sqrImageView");
    sqrImageView_->setGeometry(5, 5, kQrSize, kQrSize);
    // A placeholder that stays until setSqrDic has drawn a real code.
    sqrImageView_->setImage(UIImage::imageNamed("sqrdefault", QSizeF(kQrSize, kQrSize), 2));
    sqrImageView_->layer()->setCornerRadius(5);
    sqrImageView_->layer()->setMasksToBounds(true);

    // Created after the image view so that it stacks above it, and sized to the whole white frame
    // so that the dimming covers the margin as well.
    scanstatusButton_ = new RuzScanButton(sqrBackground_);
    scanstatusButton_->setGeometry(0, 0, frame, frame);
    scanstatusButton_->setFont(SystemFont(14));
    scanstatusButton_->layer()->setCornerRadius(4);
    // The overlay and the link under the code share reloadActionClick, which decides by session
    // state whether a code must be cancelled before a new one is fetched.
    scanstatusButton_->addTarget([self](UIButton*) {
        if (self) self->reloadActionClick();
    });

    statusSubButton_ = new UIButton(QRectF(0, kQrTop + frame + 8, kWidth, 20), view());
    statusSubButton_->setObjectName("statusSubButton");
    statusSubButton_->setTitle(L("ACCOUNT_LOGON_BACK_SQR"));
    statusSubButton_->setTitleColor(QColor(55, 115, 245));
    statusSubButton_->setFont(SystemFont(13));
    statusSubButton_->setCursor(Qt::PointingHandCursor);
    statusSubButton_->setHidden(true);
    statusSubButton_->addTarget([self](UIButton*) {
        if (self) self->reloadActionClick();
    });

    errorLabel_ = new DLLinkLabel(view());
    errorLabel_->setObjectName("errorLabel");
    errorLabel_->setFont(SystemFont(13));
    errorLabel_->setStyleSheet("color: rgb(221, 58, 95);");
    errorLabel_->setAlignment(Qt::AlignCenter);
    // Starts out at y 212 to 244, over the link's band of 214 to 234. The two don't compete in the
    // scanned state, since status 202 clears the error text before it shows the link.
    errorLabel_->setGeometry(0, kQrTop + frame + 6, kWidth, 32);
    errorLabel_->setText("");

    autoLogonButton_ = new UIButton(view());
    autoLogonButton_->setObjectName("autoLogonButton");
    autoLogonButton_->setFont(SystemFont(12));
    autoLogonButton_->setImage(UIImage::imageNamed("clickbox0_alert", QSizeF(12, 12), 2), UIControlStateNormal);
    autoLogonButton_->setImage(UIImage::imageNamed("clickbox1_alert", QSizeF(12, 12), 2), UIControlStateSelected);
    autoLogonButton_->setTitleColor(White(0.4));
    autoLogonButton_->setTitleColor(White(0.4), UIControlStateSelected);
    autoLogonButton_->setTitle(Fill("  %@", {L("AUTOLOGON")}), UIControlStateNormal);
    autoLogonButton_->setTitle(Fill("  %@", {L("AUTOLOGON")}), UIControlStateSelected);
    // The natural width plus 4 spare pixels, capped at the screen width so that a long translation
    // can't push the left edge below zero.
    const int w = std::min(kWidth, int(autoLogonButton_->sizeThatFits({}).width()) + 4);
    autoLogonButton_->setGeometry((kWidth - w) / 2, kHeight - 22, w, 20);
    autoLogonButton_->addTarget([self](UIButton* b) {
        if (self) self->autoButtonClick(b);
    });
    setting_ = RuzConfigurationManager::defaultManager()->model();
    // A missing configuration model counts as automatic logon switched off.
    autoLogonButton_->setSelected(setting_ && setting_->autoLogon());
}

// Replaces the message under or above the code; an empty text clears it. Click items go first, so
// a link added for an earlier message can't stay attached to the new text.
void RuzLogonScanViewController::showError(const QString& text)
{
    if (!errorLabel_) return;
    errorLabel_->cleanClickItems();
    errorLabel_->setText(text);
}

// Registers for ticks at most once. The flag matters because a new code can arrive while the
// previous one is still counting, and setSqrDic calls this for each code it opens a socket for.
void RuzLogonScanViewController::joinTimer()
{
    if (inTimer_ || !observer_) return;
    inTimer_ = true;
    GlobalTimer::addObserver(observer_);
}

// Does nothing when not registered, which lets expiry, logon, an account change and the destructor
// call it without checking first.
void RuzLogonScanViewController::leaveTimer()
{
    if (!inTimer_ || !observer_) return;
    inTimer_ = false;
    GlobalTimer::removeObserver(observer_);
}

void RuzLogonScanViewController::reloadSqrSubviews()
{
    if (!scanstatusButton_) return;
    // Tested before the in-flight flag is raised, so being offline shows the failed state and
    // leaves nothing to reset.
    if (!checkNetwork()) {
        scanstatusButton_->setStatus(3);
        return;
    }
    if (RuzLogonScanSession::fetchInFlight()) return;
    // Raised before the request is made: if a callback ran at once, raising it afterwards would
    // leave it stuck on true and block later fetches.
    RuzLogonScanSession::setFetchInFlight(true);
    QPointer<RuzLogonScanViewController> self(this);
    LogonScreenService::shared()->getQRCodeWithSuccess(
        [self](int64_t, const Json::Value& reply) {
            // Lowered before self is tested. The flag is shared, so a screen destroyed during its
            // request would otherwise keep the next screen from fetching.
            RuzLogonScanSession::setFetchInFlight(false);
            if (self && reply.isObject()) self->setSqrDic(reply);
        },
        [self](int64_t, const std::string& message, const Json::Value&) {
            RuzLogonScanSession::setFetchInFlight(false);
            if (!self || !self->scanstatusButton_) return;
            self->scanstatusButton_->setStatus(1);
            self->showError(Q(message));
        });
    // Takes the previous state off the image while the reply is awaited; the old picture remains
    // until setSqrDic replaces it.
    scanstatusButton_->setStatus(0);
}

void RuzLogonScanViewController::setSqrDic(const Json::Value& reply)
{
    // A reply that comes once the screen's views are gone has nothing to show.
    if (!sqrImageView_ || !scanstatusButton_) return;
    // The session interprets the reply, and the flags of its outcome are handled in order: the
    // picture first, then a refused address, which ends the method, and last the socket.
    const RuzLogonScanSession::ReplyOutcome out = session_.setSqrDic(reply);
    if (out.showImage) {
        const QImage image = SQRCodeVendor::creatQRImageWithMessage(Q(out.qrdata), QSizeF(kQrSize, kQrSize));
        // If no image could be made from the data, the previous picture stays.
        if (!image.isNull()) sqrImageView_->setImage(image);
        // Code 0 takes the default branch: the link is hidden and the automatic-logon box comes
        // back, while the overlay is left alone.
        setSocketStatusCode(0);
    }
    if (out.refusedSocket) {
        // The tokens would come over an address that is not the provider's.
        RuzLogManager::Warning("[RuzLogonScanViewController] 二维码状态地址不是可信的 wss 地址，未连接");
        scanstatusButton_->setStatus(3);
        return;
    }
    if (!out.openSocket) return;
    joinTimer();
    SocketRocketUtility& socket = SocketRocketUtility::instance();
    // The socket helper is one shared instance, so the connection for the previous code is ended
    // before the one for this code is opened.
    socket.SRWebSocketFinish();
    socket.SRWebSocketOpenWithURLString(out.wss, out.ttl);
}

// Maps a status to the overlay, the error text and the two controls at the bottom. It uses the
// view pointers without testing them, so the subviews must exist when it is called. Code 200 is
// recorded and changes nothing on screen.
void RuzLogonScanViewController::setSocketStatusCode(int64_t code)
{
    session_.socketStatusCode = code;
    switch (code) {
    case 200:
        break;
    case 202:
        // Scanned: the link for going back to a new code takes the place of the automatic-logon
        // box, and any older error is cleared to make room for it.
        showError("");
        scanstatusButton_->setStatus(4);
        statusSubButton_->setHidden(false);
        autoLogonButton_->setHidden(true);
        break;
    case 403:
        // A general text. When the message carries its own reason, socketDidReceive writes that
        // over this one afterwards.
        showError(L("ACCOUNT_LOGON_SCAN_UNAUTH"));
        scanstatusButton_->setStatus(2);
        break;
    // Reached both when the countdown ends and some time after a logon. It leaves the error text
    // and the bottom controls as they are.
    case 504:
        scanstatusButton_->setStatus(1);
        break;
    default:
        statusSubButton_->setHidden(true);
        autoLogonButton_->setHidden(false);
        break;
    }
}

void RuzLogonScanViewController::globalTimerPassed()
{
    // tick reports true when the lifetime has run out. The screen then leaves the timer, so the
    // expired state isn't applied again on later ticks.
    if (session_.tick()) {
        leaveTimer();
        setSocketStatusCode(504);
    }
}

void RuzLogonScanViewController::socketDidOpen() { RuzLogManager::Info("[RuzLogonScanViewController] 二维码状态连接已打开"); }

void RuzLogonScanViewController::socketDidClose()
{
    // The session tells whether this close calls for a new code; otherwise the screen stays as it
    // is.
    if (session_.handleClose()) reloadSqrSubviews();
}

void RuzLogonScanViewController::socketDidReceive(const Json::Value& message)
{
    if (!scanstatusButton_) return;
    const auto out = session_.handleMessage(message, S(L("RUZ_API_ERROR_403021")));
    // Applied before the reason is handled, because status 403 writes a general error that the
    // specific text below must replace.
    setSocketStatusCode(out.statusCode);
    if (out.logon) {
        // Stops the countdown before the logon request starts, so that expiry can't cover the code
        // while the logon is running.
        leaveTimer();
        _scanLogonSuccess(message);
    }
    if (out.reason == RuzLogonScanSession::MessageOutcome::Reason::kVisitorLink) {
        showError(Q(out.reasonText));
        // Moves the label above the code: from y = 16 with a height of 46 - 16 = 30 it ends
        // exactly where the frame begins.
        errorLabel_->setGeometry(errorLabel_->x(), 16, errorLabel_->width(), kQrTop - 16);
        QTextCharFormat link;
        link.setForeground(QColor(55, 115, 245));
        // Makes the visitor wording clickable. The address is requested at the click rather than
        // in advance, and a missing or empty one opens nothing.
        errorLabel_->addClickText(L("RUZ_VISTOR"), link, QVariant(), [](const QVariant&) {
            LogonScreenService::shared()->getShortLinkURL(28, [](const std::optional<std::string>& url) {
                if (url && !url->empty()) RuzWebPageRouter::shared()->openInExternalBrowser(url);
            });
        });
    } else if (out.reason == RuzLogonScanSession::MessageOutcome::Reason::kText) {
        showError(Q(out.reasonText));
    }
}

// Despite its name this starts the logon: the message brings the tokens, and the logon with them
// can still fail.
void RuzLogonScanViewController::_scanLogonSuccess(const Json::Value& message)
{
    QPointer<RuzLogonScanViewController> self(this);
    // Shared by the empty-message check and the logon's failure callback. An empty reason becomes
    // "token empty", so the expired overlay doesn't appear without an explanation.
    auto failed = [self](const std::string& text) {
        if (!self || !self->scanstatusButton_) return;
        self->scanstatusButton_->setStatus(1);
        self->showError(Q(text.empty() ? std::string("token empty") : text));
    };
    if (!message.isObject() || message.empty()) {
        failed("");
        return;
    }
    // Success only reports an analytics event here; the socket and the countdown are shut down
    // when the account-state notification arrives.
    LogonScreenAccounts::shared()->logonWithScanTokenData(
        message,
        [](RuzAccLogonModelPtr) { RUZAnalyticsManager::shared()->sensorsClickScreen("登录", "登录_登录", "APP扫码"); },
        [failed](int64_t, const std::string& m, const Json::Value&) { failed(m); });
}

void RuzLogonScanViewController::reloadActionClick()
{
    // A fetch in flight: no cancel and no second request.
    if (RuzLogonScanSession::fetchInFlight()) return;
    showError("");
    // A target means the current code has to be deleted at the service before another is fetched.
    // Without one the method goes straight to the fetch.
    if (auto target = session_.cancelTarget()) {
        QPointer<RuzLogonScanViewController> self(this);
        // Takes whatever arguments it is given, so it serves as both the success and the failure
        // callback: a cancel that fails still leads to a new code.
        auto again = [self](auto&&...) {
            if (self) self->reloadSqrSubviews();
        };
        LogonScreenService::shared()->deleteQRCodeWithUrl(target->first, target->second, again, again);
        // The bottom controls are reset at once, without waiting for the cancel to be answered.
        statusSubButton_->setHidden(true);
        autoLogonButton_->setHidden(false);
        return;
    }
    reloadSqrSubviews();
}

void RuzLogonScanViewController::autoButtonClick(UIButton* sender)
{
    sender->setSelected(!sender->isSelected());
    // Read after the toggle, so the analytics event and the stored setting both carry the new
    // state.
    const bool on = sender->isSelected();
    RUZAnalyticsManager::shared()->sensorsClickScreen("登录", "登录_扫码登录_自动登录", on ? "开启" : "关闭");
    RuzConfigurationManager::setAutoLogon(on);
}

void RuzLogonScanViewController::onConfigurationChanged(const std::shared_ptr<RuzConfigurationModel>& model)
{
    setting_ = model;
    // The box follows the manager's current model; the model passed in is only kept for setting().
    auto current = RuzConfigurationManager::defaultManager()->model();
    if (autoLogonButton_) autoLogonButton_->setSelected(current && current->autoLogon());
}

void RuzLogonScanViewController::_onAccountStateDidChange(const Notification& note)
{
    // Only state 2 goes on. A note without the key reads as 0 and is ignored.
    if (note.userInfo.get(RuzAccMgrAccountStateUserInfoKey, 0).asInt64() != 2) return;
    SocketRocketUtility::instance().SRWebSocketFinish();
    leaveTimer();
    // Socket, timer and count all stop now, but the code is marked expired only after
    // kExpireAfterLogonMs, 2000 ms, so the present state stays visible for that long.
    session_.stopCounting();
    QPointer<RuzLogonScanViewController> self(this);
    MainQueue::After(kExpireAfterLogonMs, [self] {
        // The views are tested again because the screen may have lost them during the delay.
        if (self && self->scanstatusButton_) self->setSocketStatusCode(504);
    });
}
