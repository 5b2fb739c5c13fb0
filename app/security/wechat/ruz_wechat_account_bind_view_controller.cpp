/*
 * Builds a fixed-size window and fills it from two account requests sent together, one for the
 * binding state and one for the QR text. The controls are built first because the answers write
 * into them. A state answer picks the controls and the window height, while a code answer changes
 * just the code text and image, so either can come first or fail alone. A successful unbind sends
 * both requests again. The reminder check works apart from this, through a moment in local storage
 * that outlives the window.
 */
#include "app/security/wechat/ruz_wechat_account_bind_view_controller.h"

#include <QPixmap>

#include <limits>

#include "app/api/ruz_acc_mgr.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/storage/ruz_local_storage.h"
#include "app/shell/root_controller_registry.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_window.h"
#include "app/widgets/button_categories.h"
#include "app/widgets/label_categories.h"
#include "app/widgets/theme/sqr_code_vendor.h"
#include "app/widgets/theme/ui_image.h"

namespace {

constexpr int kPanelSide = 200;
// Centres the panel: (320 - 200) / 2 = 60 on each side.
constexpr int kPanelX = (RuzWechatAccountBindViewController::kWidth - kPanelSide) / 2;
constexpr int kPanelY = 100;
// White margin around the code, leaving an image of 200 - 2 * 10 = 180 a side.
constexpr int kQrInset = 10;

// The parent owns the label. `alpha` runs from 0 to 255, so 153 is white at 60 percent. Plain text
// format keeps a localized string from being read as markup.
QLabel* WechatLabel(QWidget* parent, const char* name, const QRect& frame, int pixels, int alpha)
{
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setGeometry(frame);
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(QString("color: rgba(255,255,255,%1); font-size: %2px; background: transparent;")
                         .arg(alpha)
                         .arg(pixels));
    return l;
}

}  // namespace

RuzWechatAccountBindViewController::RuzWechatAccountBindViewController(const Json::Value& userInfo, QObject* parent)
    : RuzNewSceneBaseViewController(userInfo, parent)
{
}

// Whole seconds, the fraction dropped: a wall clock of 978307260500 ms gives 978307260 - 978307200
// = 60.
int64_t RuzWechatAccountBindViewController::referenceNow()
{
    return Runtime::Current()->WallClockMs() / 1000 - kReferenceDateOffset;
}

void RuzWechatAccountBindViewController::viewDidLoad()
{
    RuzNewSceneBaseViewController::viewDidLoad();
    configSubviews();
    requestWechatQrcode();
}

// Whatever depends on the binding starts hidden, so before the first state answer the window shows
// the title, the tip and a blank panel. The view's object name is the identifier by which the
// window can be found.
void RuzWechatAccountBindViewController::configSubviews()
{
    QWidget* v = view();
    v->setObjectName(kIdentifier);

    titleLabel = WechatLabel(v, "wechatTitleLabel", QRect(20, 30, kWidth - 40, 24), 16, 230);
    titleLabel->setText(NSLocalizedString("WECHAT_ACCOUNT_TITLE"));
    tipLabel = WechatLabel(v, "wechatTipLabel", QRect(20, 58, kWidth - 40, 36), 12, 153);
    tipLabel->setText(NSLocalizedString("WECHAT_ACCOUNT_SCAN_TIP"));

    // The code sits on white: a scanner needs the light quiet zone.
    contentView = new QWidget(v);
    contentView->setObjectName("wechatContentView");
    contentView->setAttribute(Qt::WA_StyledBackground);
    // The selector by name keeps the white background and the round corners from spreading to the
    // image label inside.
    contentView->setStyleSheet("QWidget#wechatContentView { background: white; border-radius: 8px; }");
    contentView->setGeometry(kPanelX, kPanelY, kPanelSide, kPanelSide);
    sqrImage = new QLabel(contentView);
    sqrImage->setObjectName("wechatQrImage");
    sqrImage->setAlignment(Qt::AlignCenter);
    sqrImage->setGeometry(kQrInset, kQrInset, kPanelSide - 2 * kQrInset, kPanelSide - 2 * kQrInset);

    recentlyShowButton = new UIButton(v);
    recentlyShowButton->setObjectName("wechatRecentlyShowButton");
    recentlyShowButton->setGeometry(20, kPanelY + kPanelSide + 20, kWidth - 40, 22);
    recentlyShowButton->setImage(UIImage::imageNamed("check_unselected", QSizeF(14, 14), 2));
    recentlyShowButton->setImage(UIImage::imageNamed("check_selected", QSizeF(14, 14), 2), UIControlStateSelected);
    recentlyShowButton->setHidden(true);

    // Covers the same strip under the panel as the check (314 to 354 against 320 to 342), so the
    // two must never show together.
    bottomLabel = WechatLabel(v, "wechatBottomLabel", QRect(24, kPanelY + kPanelSide + 14, kWidth - 48, 40), 12, 153);
    bottomLabel->setText(NSLocalizedString("WECHAT_ACCOUNT_BOUND_TIP"));
    bottomLabel->setHidden(true);

    boundedView = new QWidget(v);
    boundedView->setObjectName("wechatBoundedView");
    boundedView->setGeometry(0, kPanelY + kPanelSide + 58, kWidth, 40);
    unbindButton = new UIButton(boundedView);
    unbindButton->setObjectName("wechatUnbindButton");
    // Relative to boundedView, which starts at 358: the button spans 362 to 392, inside the bound
    // height of 396 and below the unbound one of 352.
    unbindButton->setGeometry((kWidth - 120) / 2, 4, 120, 30);
    unbindButton->setTitleColor(QColor(255, 255, 255));
    unbindButton->setBackgroundColor(QColor(66, 66, 66));
    unbindButton->layer()->setCornerRadius(4);
    boundedView->setHidden(true);

    // Guarded, because the buttons keep these closures and a plain `this` would dangle if the
    // controller went first.
    QPointer<RuzWechatAccountBindViewController> self(this);
    recentlyShowButton->addTarget([self](UIButton*) {
        if (self) self->recentlyShowButtonClick();
    });
    unbindButton->addTarget([self](UIButton*) {
        if (self) self->unbindButtonClick();
    });
}

// Runs on load and after each successful unbind. The null last arguments mean that a failure
// changes nothing: the window keeps the state and the code it already shows.
void RuzWechatAccountBindViewController::requestWechatQrcode()
{
    auto acc = RuzAccMgr::shared();
    QPointer<RuzWechatAccountBindViewController> self(this);
    acc->getWechatBindInfo(
        [self](int64_t, const Json::Value& reply) {
            // The answer may come after the window has closed.
            if (!self) return;
            self->wechatModel = ZovoWechatBindingModel::fromJson(reply);
            self->reloadSubview();
        },
        nullptr);
    acc->getWechatAccountQrcode(
        [self](int64_t, const Json::Value& reply) {
            if (!self || !self->sqrImage) return;
            // A reply without a usable address gives an empty text, which replaces the earlier
            // one.
            const QString url = qrMessageFromReply(reply);
            self->qrMessage = url;
            const QImage code = SQRCodeVendor::creatQRImageWithMessage(url, QSizeF(self->sqrImage->size()));
            QPixmap pixmap = QPixmap::fromImage(code);
            // The ratio keeps the code sharp at its intended size: at a scale of 2, an image 360
            // pixels wide fills the 180 of the label. An empty image gets 1.
            pixmap.setDevicePixelRatio(code.isNull() ? 1 : SQRCodeVendor::screenScale());
            self->sqrImage->setPixmap(pixmap);
        },
        nullptr);
}

// Equal minimum and maximum fix the size, so the user cannot resize the window. Without a UIWindow
// or a scene it does nothing, and the height waits for the next reload.
void RuzWechatAccountBindViewController::setSceneSize(int height)
{
    auto* w = qobject_cast<UIWindow*>(view()->window());
    if (!w || !w->windowScene()) return;
    w->windowScene()->setMinimumSize(QSize(kWidth, height));
    w->windowScene()->setMaximumSize(QSize(kWidth, height));
}

void RuzWechatAccountBindViewController::reloadSubview()
{
    // A model held by the account manager wins over the one just read from the reply, which stands
    // only when the manager has none.
    if (auto data = RuzAccMgr::shared()->apiData(); data && data->wechatBindModel) wechatModel = data->wechatBindModel;
    if (!bottomLabel) return;
    // Everything is hidden before one state is shown, so nothing of the other remains when the
    // binding changes.
    bottomLabel->setHidden(true);
    recentlyShowButton->setHidden(true);
    boundedView->setHidden(true);
    // A missing model counts as unbound.
    const bool bound = wechatModel && wechatModel->is_bound;
    if (bound) {
        bottomLabel->setText(NSLocalizedString("WECHAT_ACCOUNT_BOUND_TIP"));
        setParagraphModule(bottomLabel);
        // Set after setParagraphModule so that the text ends up centred whatever that call does to
        // the alignment.
        bottomLabel->setAlignment(Qt::AlignCenter);
        bottomLabel->setHidden(false);
        boundedView->setHidden(false);
        unbindButton->setTitle(NSLocalizedString("UNBINDING"));
        setSceneSize(kBoundHeight);
        return;
    }
    recentlyShowButton->setTitle(NSLocalizedString("BIND_WECHATACCOUNT_NOSHOW"));
    QFont f = recentlyShowButton->font();
    f.setPixelSize(12);
    recentlyShowButton->setFont(f);
    recentlyShowButton->setTitleColor(QColor(255, 255, 255, 102));
    recentlyShowButton->setTitleColor(QColor(255, 255, 255, 102), UIControlStateSelected);
    setButtonImageTitleStyle(recentlyShowButton, 0, 8);
    recentlyShowButton->setHidden(false);
    setSceneSize(kUnboundHeight);
    // Ticked up to and including the stored second. A stored 0 leaves it clear.
    recentlyShowButton->setSelected(referenceNow() <= RuzLocalStorage::wechatBindDismissedAt());
}

// Toggles first and then acts on the new state: clearing the check stores 0, and ticking it stores
// the end of the quiet time.
void RuzWechatAccountBindViewController::recentlyShowButtonClick()
{
    recentlyShowButton->setSelected(!recentlyShowButton->isSelected());
    if (!recentlyShowButton->isSelected()) {
        RuzLocalStorage::setWechatBindDismissedAt(0);
        return;
    }
    RuzLocalStorage::setWechatBindDismissedAt(dismissedUntil(referenceNow(), wechatModel));
}

// isObject has to come first, as jsoncpp does not allow a lookup by key on an array or a string. A
// missing key reads as null and so gives an empty text.
QString RuzWechatAccountBindViewController::qrMessageFromReply(const Json::Value& reply)
{
    return reply.isObject() && reply["url"].isString() ? QString::fromStdString(reply["url"].asString()) : QString();
}

// With now at 1000, a time of 3600 gives 4600, while 0, -20 or no model gives 1000 + 86400 =
// 87400.
int64_t RuzWechatAccountBindViewController::dismissedUntil(int64_t now,
                                                           const std::optional<ZovoWechatBindingModel>& model)
{
    // A negative time from the server counts as none.
    const int64_t hide = model ? std::max<int64_t>(model->hide_until, 0) : 0;
    const int64_t ahead = hide == 0 ? kDefaultQuietSeconds : hide;
    // Compares by subtraction because the sum itself could overflow, which is undefined for signed
    // numbers. This relies on `now` not being negative.
    return ahead > std::numeric_limits<int64_t>::max() - now ? std::numeric_limits<int64_t>::max() : now + ahead;
}

// On success the reply replaces the model, but the controls change only when the state requested
// next arrives. On failure the window stays bound and no request follows.
void RuzWechatAccountBindViewController::unbindButtonClick()
{
    QPointer<RuzWechatAccountBindViewController> self(this);
    RuzAccMgr::shared()->deleteWechatAccount(
        [self](int64_t, const Json::Value& reply) {
            if (!self) return;
            self->wechatModel = ZovoWechatBindingModel::fromJson(reply);
            self->requestWechatQrcode();
        },
        nullptr);
}

// The base class handles the event first. The bridge is used without a null check, so it must
// exist by the time this is called.
void RuzWechatAccountBindViewController::catchNSWindowSuccess()
{
    RuzNewSceneBaseViewController::catchNSWindowSuccess();
    deskBridge()->hiddenWindowButton(kDeskButtonZoom);
    deskBridge()->hiddenWindowButton(kDeskButtonMinimise);
    deskBridge()->alertLocate(kDeskLocateCentre);
}

// Must run after the placeholders are added. The factory creates the controller without a parent,
// so its caller has to take charge of it.
void RegisterWechatAccountBindWindow()
{
    RootControllerRegistry::shared().add(RuzWechatAccountBindViewController::kIdentifier, [](const Json::Value& info) {
        return new RuzWechatAccountBindViewController(info);
    });
}
