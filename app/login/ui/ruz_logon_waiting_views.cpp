/*
 * Holds three independent pieces of the logon interface: a cover for automatic logon, a panel for
 * approval on the phone and a prompt about binding. The cover and the panel build their children
 * once and afterwards only show or hide them, driven by setStatus and setType. The cover repeats
 * the logon itself, while the panel passes its clicks to a delegate and waits for the host to set
 * the next type. The prompt does nothing but close.
 */
#include "app/login/ui/ruz_logon_waiting_views.h"

#include <QPainter>

#include <cmath>

#include "app/login/ui/logon_screen_seams.h"
#include "app/login/ui/logon_ui_common.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/widgets/theme/ui_image.h"

using namespace logonui;

namespace {
// The loading image turned by the rotation.
class RotatingImage : public UIImageView {
public:
    using UIImageView::UIImageView;
    // In radians, as the animation supplies it; drawRect converts it to degrees for QPainter.
    double angle = 0;

protected:
    void drawRect(QPainter& painter, const QRectF& rect) override
    {
        // Moving the origin to the centre and back makes the image spin in place instead of around
        // its corner. Saving and restoring keeps the turn from affecting anything painted
        // afterwards with the same painter.
        painter.save();
        painter.translate(rect.center());
        painter.rotate(angle * 180.0 / M_PI);
        painter.translate(-rect.center());
        UIImageView::drawRect(painter, rect);
        painter.restore();
    }
};
}  // namespace

// ---- automatic-logon cover ----

RuzAutoLoginView::RuzAutoLoginView(QWidget* parent) : UIView(parent)
{
    setObjectName("RuzAutoLoginView");
    // Must come before setStatus, which uses the child views without testing them.
    configSubviews();
    // Begins with spinner, text and error box hidden. The detaching step of kFinished applies here
    // too if the view already has a superview.
    setStatus(kFinished);
}

void RuzAutoLoginView::configSubviews()
{
    setBackgroundColor(QColor(18, 18, 18));
    // Has to be a RotatingImage, because animation() casts this pointer to that type without a
    // check.
    loadingImageView_ = new RotatingImage(UIImage::imageNamed("roundloading", QSizeF(40, 40), 2), this);
    loadingImageView_->setObjectName("loadingImageView");
    loadingLabel_ = new UILabel(this);
    loadingLabel_->setObjectName("loadingLabel");
    loadingLabel_->setFont(SystemFont(13));
    loadingLabel_->setTextColor(White(0.6));
    loadingLabel_->setTextAlignment(Qt::AlignHCenter);
    loadingLabel_->setText(L("AUTO_LOGON_LOADING"));

    // Groups the message and both buttons, so that setStatus can switch the whole error state with
    // one call.
    netErrorView_ = new UIView(this);
    netErrorView_->setObjectName("netErrorView");
    errorLabel_ = new UILabel(netErrorView_);
    errorLabel_->setFont(SystemFont(14));
    errorLabel_->setTextColor(White(0.6));
    errorLabel_->setTextAlignment(Qt::AlignHCenter);
    errorLabel_->setText(L("AUTO_LOGON_NETWORK_ERROR"));
    reconnectButton_ = new UIButton(netErrorView_);
    reconnectButton_->setObjectName("reconnectButton");
    reconnectButton_->setTitle(L("RELOGIN"));
    reconnectButton_->setTitleColor(Qt::white);
    reconnectButton_->setBackgroundColor(QColor(55, 115, 245));
    reconnectButton_->layer()->setCornerRadius(4);
    reconnectButton_->setFont(SystemFont(13));
    backButton_ = new UIButton(netErrorView_);
    backButton_->setObjectName("backButton");
    backButton_->setTitle(L("BACK_LOGIN"));
    backButton_->setTitleColor(White(0.6));
    backButton_->layer()->setBorderWidth(1);
    backButton_->layer()->setBorderColor(White(0.1));
    backButton_->layer()->setCornerRadius(4);
    backButton_->setFont(SystemFont(13));
    for (UIButton* b : {reconnectButton_.data(), backButton_.data()}) b->setCursor(Qt::PointingHandCursor);
    QPointer<RuzAutoLoginView> self(this);
    reconnectButton_->addTarget([self](UIButton*) {
        if (self) self->reconnectButtonClick();
    });
    backButton_->addTarget([self](UIButton*) {
        if (self) self->buttonButtonClick();
    });
    // Places the children for the current size; resizeEvent repeats it whenever the size changes.
    layoutContent();
}

void RuzAutoLoginView::resizeEvent(QResizeEvent* event)
{
    UIView::resizeEvent(event);
    layoutContent();
}

// The spinner ends at the vertical centre and the text starts 12 below it. The error box is 320
// wide, and its buttons fill it evenly: 20 + 132 + 16 + 132 + 20 = 320.
void RuzAutoLoginView::layoutContent()
{
    const int cx = width() / 2, cy = height() / 2;
    loadingImageView_->setGeometry(cx - 20, cy - 40, 40, 40);
    loadingLabel_->setGeometry(0, cy + 12, width(), 20);
    netErrorView_->setGeometry(cx - 160, cy - 60, 320, 120);
    errorLabel_->setGeometry(0, 0, 320, 24);
    reconnectButton_->setGeometry(20, 56, 132, 36);
    backButton_->setGeometry(168, 56, 132, 36);
}

// Creates the animation on first use and returns the same one afterwards. It runs from 0 to a full
// turn in radians once a second, without end, so it has to be stopped explicitly.
QVariantAnimation* RuzAutoLoginView::animation()
{
    if (!animation_) {
        auto* a = new QVariantAnimation(this);
        a->setStartValue(0.0);
        a->setEndValue(6.2831855);
        a->setDuration(1000);
        a->setLoopCount(-1);
        // Captured as a raw pointer: the image view is a child of this view, as is the animation
        // that moves it.
        auto* img = static_cast<RotatingImage*>(loadingImageView_.data());
        connect(a, &QVariantAnimation::valueChanged, this, [img](const QVariant& v) {
            img->angle = v.toDouble();
            img->update();
        });
        animation_ = a;
    }
    return animation_;
}

bool RuzAutoLoginView::isRotating() const
{
    // The animation doesn't exist until the first loading state, which counts as not rotating.
    return animation_ && animation_->state() == QAbstractAnimation::Running;
}

// Switches between spinner and error box. An unknown value is recorded but leaves the display
// unchanged.
void RuzAutoLoginView::setStatus(int64_t status)
{
    status_ = status;
    switch (status) {
    case kLoading:
    case kLoadingWithoutText:
        loadingImageView_->setHidden(false);
        // Starting an animation that is already running has no effect, so moving between the two
        // loading states doesn't make the image jump.
        animation()->start();
        loadingLabel_->setHidden(status == kLoadingWithoutText);
        netErrorView_->setHidden(true);
        break;
    case kNetworkError:
    case kFinished:
        loadingImageView_->setHidden(true);
        // Tests the member and doesn't call animation(), which would create an animation merely to
        // stop it.
        if (animation_) animation_->stop();
        loadingLabel_->setHidden(true);
        netErrorView_->setHidden(status != kNetworkError);
        // Only the finished state takes the cover away; after a network error it has to stay so
        // that its buttons can be used.
        if (status == kFinished && superview()) removeFromSuperview();
        break;
    default:
        break;
    }
}

void RuzAutoLoginView::reconnectButtonClick()
{
    // Hides the error box together with its buttons, so a second retry can't be clicked while this
    // one is running.
    setStatus(kLoading);
    QPointer<RuzAutoLoginView> self(this);
    // Success closes the cover. Among failures, codes 500 and 600001 bring the error box back, and
    // any other code closes the cover just as success does.
    LogonScreenAccounts::shared()->autoLogonOnMacWithSuccess(
        [self](bool, RuzAccLogonModelPtr) {
            if (self) self->setStatus(kFinished);
        },
        nullptr,
        [self](int64_t code, const std::string&, const Json::Value&) {
            // A retry that meets the network's absence again says so.
            if (self) self->setStatus(code == 500 || code == 600001 ? kNetworkError : kFinished);
        });
}

// Gives up on automatic logon: logs out and detaches the cover directly, without setStatus, so
// status_ keeps its last value.
void RuzAutoLoginView::buttonButtonClick()
{
    LogonScreenAccounts::shared()->logout();
    // The animation loops without end and would go on ticking for a cover that is no longer on
    // screen.
    if (animation_) animation_->stop();
    if (superview()) removeFromSuperview();
}

// ---- mobile-approval panel ----

RuzMobileVerifyLoginView::RuzMobileVerifyLoginView(QWidget* parent) : UIView(parent)
{
    setObjectName("RuzMobileVerifyLoginView");
    setupSubviews();
}

void RuzMobileVerifyLoginView::setupSubviews()
{
    bgView_ = new UIView(this);
    bgView_->setObjectName("bgView");
    bgView_->setBackgroundColor(QColor(18, 18, 18));
    contentView_ = new UIView(bgView_);
    contentView_->setObjectName("contentView");
    contentView_->setBackgroundColor(QColor(41, 41, 41));
    contentView_->layer()->setCornerRadius(4);

    accountLabel_ = new UILabel(contentView_);
    accountLabel_->setObjectName("accountLabel");
    accountLabel_->setFont(SystemFont(18, true));
    accountLabel_->setTextColor(White(0.8));
    accountLabel_->setTextAlignment(Qt::AlignHCenter);
    // The model may be null, in which case the greeting is built with an empty name.
    RuzAccLogonModelPtr m = LogonScreenAccounts::shared()->logonModel();
    // The full-width comma is Chinese punctuation: the table gives each
    // language its own separator ("%@，%@" in Chinese).
    accountLabel_->setText(Fill(L("HELLO_NAME_FORMAT"), {L("HELLO"), Q(m ? m->memo : "")}));

    waitingLabel_ = new UILabel(contentView_);
    waitingLabel_->setObjectName("waitingLabel");
    waitingLabel_->setFont(SystemFont(13));
    waitingLabel_->setNumberOfLines(2);
    waitingLabel_->setTextColor(White(0.6));
    waitingLabel_->setTextAlignment(Qt::AlignHCenter);
    waitingLabel_->setText(L("MCA_VERIFY_WAITING"));

    logonActionView_ = new AsyncLoadButton(contentView_);
    logonActionView_->setObjectName("logonActionView");
    logonActionView_->setNormalTitle(L("LOGON"));
    logonActionView_->setDisenableTitle(L("MCA_VERIFY_WAITING_RECEIVE"));
    logonActionView_->setStatus(AsyncLoadButtonStatusNormal);
    QPointer<RuzMobileVerifyLoginView> self(this);
    // Passes the click to the delegate, if there is one. The button doesn't go into its loading
    // state here: that happens when the host calls setType(1).
    logonActionView_->click = [self] {
        RUZAnalyticsManager::shared()->sensorsClickScreen("登录", "推送登录_登录", "");
        if (self && self->delegate) self->delegate->sendVerifyMessage(self);
        return false;  // the host sets the type
    };

    dismissButton_ = new UIButton(contentView_);
    dismissButton_->setObjectName("dismissButton");
    dismissButton_->setTitle(L("CHANGE_LOGON_TYPE"));
    dismissButton_->setTitleColor(QColor(55, 115, 245));
    dismissButton_->setFont(SystemFont(13));
    dismissButton_->setCursor(Qt::PointingHandCursor);
    dismissButton_->addTarget([self](UIButton*) {
        if (self) self->dismissButtonClick();
    });
    // Comes last because setType uses the waiting label and the logon button, which must exist by
    // then.
    setType(0);
}

// The only place where the children get their geometry; the constructor leaves them unplaced. The
// backdrop fills the view and the 360 by 240 card is centred in it, so a host 800 wide puts the
// card at x = 220.
void RuzMobileVerifyLoginView::resizeEvent(QResizeEvent* event)
{
    UIView::resizeEvent(event);
    bgView_->setGeometry(rect());
    const int w = 360, h = 240;
    contentView_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
    accountLabel_->setGeometry(24, 40, w - 48, 28);
    waitingLabel_->setGeometry(24, 90, w - 48, 40);
    logonActionView_->setGeometry(40, 140, w - 80, 40);
    dismissButton_->setGeometry(40, 194, w - 80, 20);
}

// Type 0 offers the button, 1 shows it loading, and 2 replaces it with the waiting text. An
// unknown type is stored and leaves the display as it was.
void RuzMobileVerifyLoginView::setType(int64_t type)
{
    type_ = type;
    switch (type) {
    case 0:
        waitingLabel_->setHidden(true);
        logonActionView_->setHidden(false);
        logonActionView_->setStatus(AsyncLoadButtonStatusNormal);
        break;
    case 1:
        waitingLabel_->setHidden(true);
        logonActionView_->setHidden(false);
        logonActionView_->setStatus(AsyncLoadButtonStatusLoading);
        break;
    case 2:
        waitingLabel_->setHidden(false);
        logonActionView_->setHidden(true);
        // The button is hidden in this state but disabled as well; going back to type 0 makes it
        // visible and normal again.
        logonActionView_->setStatus(AsyncLoadButtonStatusDisabled);
        break;
    default:
        break;
    }
}

void RuzMobileVerifyLoginView::dismissButtonClick()
{
    RUZAnalyticsManager::shared()->sensorsClickScreen("登录", "推送登录_切换其他登录方式", "");
    // The panel doesn't remove itself: taking it down is left to the delegate, and without one the
    // click is only reported to analytics.
    if (delegate) delegate->backAnotherLogon(this);
}

// ---- binding help prompt ----

RuzBindOtpAlertViewController::RuzBindOtpAlertViewController(QObject* parent) : RuzBaseViewController(parent)
{
    // Presented over the whole screen, so what lies underneath shows through the half-transparent
    // background set in loadView.
    modalPresentationStyle = kPresentationOverFullScreen;
}

void RuzBindOtpAlertViewController::loadView()
{
    auto* v = new UIView;
    v->setObjectName("RuzBindOtpAlertViewController");
    v->setBackgroundColor(QColor::fromRgbF(0, 0, 0, 0.4f));
    setView(v);
}

void RuzBindOtpAlertViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    configSubviews();
}

void RuzBindOtpAlertViewController::configSubviews()
{
    // A fixed position that centres the card in an area of 800 by 548: (800 - 360) / 2 = 220 and
    // (548 - 220) / 2 = 164.
    auto* card = new UIView(QRectF(220, 164, 360, 220), view());
    card->setObjectName("card");
    card->setBackgroundColor(QColor(41, 41, 41));
    card->layer()->setCornerRadius(8);
    titleLabel_ = new UILabel(QRectF(24, 24, 312, 24), card);
    titleLabel_->setObjectName("titleLabel");
    titleLabel_->setFont(SystemFont(16, true));
    titleLabel_->setTextColor(QColor(204, 204, 204));
    titleLabel_->setText(L("BIND_OTP_TITLE"));
    desLabel_ = new UILabel(QRectF(24, 60, 312, 60), card);
    desLabel_->setObjectName("desLabel");
    desLabel_->setFont(SystemFont(13));
    desLabel_->setNumberOfLines(3);
    desLabel_->setTextColor(QColor(102, 102, 102));
    desLabel_->setText(L("BIND_OTP_DESCRIPTION"));
    openButton_ = new UIButton(QRectF(24, 156, 312, 40), card);
    openButton_->setObjectName("openButton");
    openButton_->setTitle(L("OPENED"));
    openButton_->setTitleColor(Qt::white);
    openButton_->setBackgroundColor(QColor(55, 115, 245));
    openButton_->layer()->setCornerRadius(4);
    cancelButtonlL_ = new UIButton(QRectF(0, 0, 0, 0), card);
    cancelButtonlL_->setObjectName("cancelButtonlL");
    cancelButtonlR_ = new UIButton(QRectF(312, 16, 32, 32), card);
    cancelButtonlR_->setObjectName("cancelButtonlR");
    cancelButtonlR_->setImage(UIImage::imageNamed("close_gray", QSizeF(16, 16), 2));
    QPointer<RuzBindOtpAlertViewController> self(this);
    // Confirming and cancelling share one handler, so the prompt just closes and reports no choice
    // to anyone.
    for (UIButton* b : {openButton_.data(), cancelButtonlL_.data(), cancelButtonlR_.data()}) {
        b->setCursor(Qt::PointingHandCursor);
        b->addTarget([self](UIButton*) {
            if (self) self->dissmissButtonClick();
        });
    }
}

void RuzBindOtpAlertViewController::dissmissButtonClick() { DismissAndRelease(this, false); }
