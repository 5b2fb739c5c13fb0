/*
 * Shows the account card and the networking guide, two controllers that build their widgets in
 * viewDidLoad and delete themselves once dismissed. The card takes a first picture from the
 * account manager and the VPN manager, then registers an observer that keeps the member name and
 * the network lines current. Buttons on both lead to RuzOpenZovoAuthShortLink, which resolves a
 * short link and opens it in the external browser. Callbacks that need a controller hold it
 * through a QPointer, so one arriving after its deletion does nothing.
 */
#include "app/shell/about/ruz_avater_view_controller.h"

#include <QLabel>
#include <QMouseEvent>
#include <QRegion>
#include <QUrl>

#include "app/api/ruz_acc_mgr.h"
#include "app/api/ruz_api_mgr.h"
#include "app/api/ruz_short_link.h"
#include "app/api/vpn_member.h"
#include "app/service/vpn/ruz_vpn_manager.h"
#include "app/shell/neighbours/login_neighbours.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/label_categories.h"
#include "app/widgets/theme/ui_image.h"
#include "app/widgets/web_image_view.h"

// Passes VPN events on to the card. The QPointer becomes null when the card is destroyed, so this
// object may outlive it without calling into freed memory.
struct RuzAvaterViewController::Observer : RuzVpnObserverDelegate {
    QPointer<RuzAvaterViewController> card;
    void currVpnUpdate(const std::shared_ptr<const VpnMember>& member) override
    {
        if (card) card->currVpnUpdate(member);
    }
    void vynvpnStatusModify(int32_t status, int32_t errType) override
    {
        if (card) card->vynvpnStatusModify(status, errType);
    }
};

void RuzOpenZovoAuthShortLink(int64_t type)
{
    // Two asynchronous steps: fetch the link, then open it. A missing or empty link ends the chain
    // silently, with no page opened. Nothing here captures a controller, so the chain carries on
    // after the card or guide that started it has gone.
    RuzShortLink::getShortLinkURL(type, [](const std::optional<std::string>& url) {
        if (!url || url->empty()) return;
        RuzWebPageRouter::shared()->openZovoAuthInExternalBrowser(*url, [](int64_t code, const std::string& message) {
            // Only this code ends the session; any other result leaves the user logged in and is
            // not reported here.
            if (code == RuzAvaterViewController::kTokensRefusedCode) RuzAccMgr::shared()->logoutWithCleanCache(true, message);
        });
    });
}

RuzAvaterViewController::RuzAvaterViewController(QObject* parent) : RuzBaseViewController(parent) {}
RuzAvaterViewController::~RuzAvaterViewController() = default;

std::string RuzAvaterViewController::iconURL(const std::string& base, const std::string& icontype)
{
    // Encoding keeps the type inside its own query parameter: "a&b" becomes "a%26b" and cannot
    // start a second one. The base is joined as it stands, so it should not end in a slash.
    const QByteArray type = QUrl::toPercentEncoding(QString::fromStdString(icontype));
    return base + "/client/icons?type=" + type.toStdString() + "&theme=light&size=64";
}

void RuzAvaterViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    setupSubviews();
}

// Reads 0 until setupSubviews has built the panel.
int RuzAvaterViewController::contentHeight() const { return contentBg_ ? contentBg_->height() : 0; }

// Builds the widgets, fills them from the current account, starts observing, and sizes the panel
// last, because its height depends on the kind of account. Meant to run once per controller: a
// second call would create a second set of widgets.
void RuzAvaterViewController::setupSubviews()
{
    QWidget* v = view();
    v->setObjectName("RuzAvaterViewController");
    // Lets a plain QWidget paint its style sheet background. The selector by object name below
    // keeps that style from spreading to the child widgets.
    v->setAttribute(Qt::WA_StyledBackground);
    v->setStyleSheet("QWidget#RuzAvaterViewController { background: transparent; }");
    // Routes the view's mouse presses to eventFilter, which closes the card on a press outside the
    // panel.
    v->installEventFilter(this);
    contentBg_ = new UIView(v);
    contentBg_->setObjectName("contentBg");
    contentBg_->setBackgroundColor(QColor(31, 31, 31));
    contentBg_->layer()->setCornerRadius(8);
    contentBg_->layer()->setBorderWidth(0.5);
    contentBg_->layer()->setBorderColor(QColor(255, 255, 255, 26));
    constexpr int kW = 300;
    avaterBg_ = new UIView(contentBg_);
    avaterBg_->setGeometry(24, 24, 64, 64);
    avaterBg_->layer()->setCornerRadius(32);
    avaterBg_->layer()->setBorderWidth(1);
    avaterBg_->layer()->setBorderColor(QColor(255, 255, 255, 26));
    avaterBg_->layer()->setMasksToBounds(true);
    // The icon is clipped to the circle too, not only the frame's own painting.
    avaterBg_->setMask(QRegion(0, 0, 64, 64, QRegion::Ellipse));
    avater_ = new WebImageView(avaterBg_);
    avater_->setObjectName("avaterImage");
    avater_->setGeometry(0, 0, 64, 64);
    // Makes one text line, 20 pixels high. Alpha runs to 255, so 204 is 80% white for values and
    // 77 about 30% for captions.
    auto label = [this](const char* name, int x, int y, int w, int alpha) {
        auto* l = new QLabel(contentBg_);
        l->setObjectName(name);
        l->setGeometry(x, y, w, 20);
        l->setStyleSheet(QString("color: rgba(255,255,255,%1); font-size: 13px;").arg(alpha));
        return l;
    };
    account_ = label("accountLabel", 100, 30, kW - 124, 204);
    // Replaces the helper's whole style sheet, which is why the colour is repeated here.
    account_->setStyleSheet("color: rgba(255,255,255,204); font-size: 15px; font-weight: bold;");
    destr_ = label("destrLabel", 100, 56, kW - 124, 77);
    setParagraphModule(destr_);
    // The rows start at 120, 152 and 184 and the button at 224. Value labels end at 140 + 136 =
    // 276, leaving the same 24 pixel margin as on the left.
    const int top = 120;
    netidDestr_ = label("netidDestrLbl", 24, top, 110, 77);
    netid_ = label("netidLbl", 140, top, kW - 164, 204);
    netnameDestr_ = label("netnameDestrLbl", 24, top + 32, 110, 77);
    netname_ = label("netnameLbl", 140, top + 32, kW - 164, 204);
    uidDestr_ = label("uidDestrLbl", 24, top + 64, 110, 77);
    uid_ = label("uidLbl", 140, top + 64, kW - 164, 204);
    purchase_ = new UIButton(contentBg_);
    purchase_->setObjectName("purchaseBtn");
    purchase_->setTitleColor(QColor(55, 115, 245));
    purchase_->setGeometry(24, top + 104, kW - 48, 32);

    netidDestr_->setText(NSLocalizedString("NETWORK_ID"));
    netnameDestr_->setText(NSLocalizedString("NETWORK_NAME"));
    purchase_->setTitle(NSLocalizedString("UPDATE_PURCHASE"));

    auto acc = RuzAccMgr::shared();
    RuzAccApiDataPtr data = acc->apiData();
    // Without account data, default models stand in, so the code below needs no null checks.
    const RuzUserAccountModel account = data ? data->accountModel : RuzUserAccountModel();
    const RuzUserServiceModel service = data ? data->serviceModel : RuzUserServiceModel();
    avaterURL_ = iconURL(RuzApiMgr::domain(), service.icontype);
    avater_->loadUrl(avaterURL_, true,
                     UIImage::imageNamed(QString("service_level%1").arg(service.typeId), QSizeF(64, 64)), nullptr);
    auto vpn = RuzVpnManager::defaultManager();
    const auto member = vpn ? vpn->currVpn() : nullptr;
    // The VPN member's name wins when there is one; otherwise the account name is shown.
    // currVpnUpdate may replace it later.
    account_->setText(QString::fromStdString(member && !member->name.empty() ? member->name : acc->accountName()));
    const QString plan = QString::fromStdString(service.servicename);
    bool paid = false;
    // std::stoll throws on text that is not a number or does not fit. Such an id counts as unpaid,
    // as do "" and "0", and then the plan name is shown without an expiry.
    try {
        paid = !service.serviceID.empty() && std::stoll(service.serviceID) != 0;
    } catch (...) {
        paid = false;
    }
    // The arguments are filled in one pass, so a "%2" inside a plan name stays as text.
    destr_->setText(paid ? QString("%1 | %2%3").arg(plan, QString::fromStdString(service.expiredtime),
                                                    NSLocalizedString("EXPIRE"))
                         : plan);
    // The network lines need both group membership and VPN status 2; otherwise they show dashes.
    const bool connected = account.inGroup && RuzVpnManager::getVpnConnectStatus() == 2;
    netid_->setText(connected ? QString::fromStdString(account.networkid) : "--");
    netname_->setText(connected ? QString::fromStdString(account.networkname) : "--");
    observer_ = std::make_shared<Observer>();
    // The card pointer is set before registration and the labels already exist, so even an
    // immediate notification finds everything in place.
    observer_->card = this;
    RuzVpnManager::addWeakObserver(observer_);

    int height = 0;
    // A maker account gets the management button and its logon name, and the height leaves 24
    // pixels below the button: 120 + 104 + 32 + 24 = 280. Other accounts hide the button, show the
    // UID, and use a fixed 265.
    if (acc->isZovoAccount()) {
        uidDestr_->setText(NSLocalizedString("ZOVO_ACCOUNT"));
        QPointer<RuzAvaterViewController> self(this);
        purchase_->addTarget([self](UIButton*) {
            if (self) self->purchaseClick();
        });
        purchase_->setTitle(NSLocalizedString("GOTO_MANAGER_PLATE"));
        auto logon = acc->logonModel();
        uid_->setText(QString::fromStdString(logon ? logon->accountName : std::string()));
        height = top + 104 + 32 + 24;
    } else {
        purchase_->setHidden(true);
        destr_->setHidden(false);
        uidDestr_->setText(NSLocalizedString("UID"));
        uid_->setText(QString::fromStdString(account.vpnid));
        height = 265;
    }
    // Beside the tab bar's account area, at the window's upper left.
    contentBg_->setGeometry(72, 16, kW, height);
}

void RuzAvaterViewController::currVpnUpdate(const std::shared_ptr<const VpnMember>& member)
{
    // A null member or an empty name keeps the text already shown.
    if (member && !member->name.empty() && account_) account_->setText(QString::fromStdString(member->name));
}

void RuzAvaterViewController::vynvpnStatusModify(int32_t status, int32_t)
{
    // The network labels are built together, so checking one covers the time before setupSubviews.
    if (!netid_) return;
    RuzAccApiDataPtr data = RuzAccMgr::shared()->apiData();
    // Account data is fetched afresh on each status change and may be null, so it is tested before
    // the branches below read it.
    const bool on = status == 2 && data;
    netid_->setText(on ? QString::fromStdString(data->accountModel.networkid) : "--");
    netname_->setText(on ? QString::fromStdString(data->accountModel.networkname) : "--");
}

void RuzAvaterViewController::purchaseClick()
{
    RUZAnalyticsManager::shared()->sensorsClickScreen("导航栏", "等级_图标_前往管理平台", "");
    RuzOpenZovoAuthShortLink(kPlanShortLink);
}

bool RuzAvaterViewController::eventFilter(QObject* watched, QEvent* event)
{
    // The panel is a direct child of the view, so its geometry and the press position share the
    // same coordinates. A press inside the panel goes on to the base class.
    if (watched == view() && event->type() == QEvent::MouseButtonPress && contentBg_ &&
        !contentBg_->geometry().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        QPointer<RuzAvaterViewController> self(this);
        dismissViewController(false, [self] {
            // Deletion waits for the event loop, since the card's own filter may still be on the
            // call stack.
            if (self) self->deleteLater();
        });
        // Consumes the press that closed the card.
        return true;
    }
    return RuzBaseViewController::eventFilter(watched, event);
}

// ---- the networking guide ----

RuzZovoAuthGuideView::RuzZovoAuthGuideView(QObject* parent) : RuzBaseViewController(parent) {}

void RuzZovoAuthGuideView::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    configSubviews();
}

void RuzZovoAuthGuideView::configSubviews()
{
    QWidget* v = view();
    v->setObjectName("RuzZovoAuthGuideView");
    v->setAttribute(Qt::WA_StyledBackground);
    v->setStyleSheet("QWidget#RuzZovoAuthGuideView { background: rgba(0,0,0,153); }");
    contentBackground_ = new UIView(v);
    contentBackground_->setObjectName("contentBackgroundView");
    contentBackground_->setBackgroundColor(QColor(31, 31, 31));
    contentBackground_->layer()->setCornerRadius(4);
    // Centres the 360 by 200 panel in an area of 800 by 548, at 220, 174. The position is fixed
    // and does not follow a resize.
    contentBackground_->setGeometry((800 - 360) / 2, (548 - 200) / 2, 360, 200);
    text_ = new QLabel(NSLocalizedString("VYNGUIDE_CONTENT_TEXT0"), contentBackground_);
    text_->setObjectName("contentTextLabel");
    text_->setStyleSheet("color: rgba(255,255,255,204); font-size: 13px;");
    text_->setWordWrap(true);
    setParagraphModuleWithPadding(text_, 6);
    text_->setAlignment(Qt::AlignCenter);
    text_->setGeometry(24, 28, 312, 90);
    gotoWeb_ = new UIButton(contentBackground_);
    gotoWeb_->setObjectName("gotoWebButton");
    gotoWeb_->setTitle(NSLocalizedString("VYNGUIDE_CONTENT_TEXT1"));
    gotoWeb_->setTitleColor(QColor(255, 255, 255, 204));
    gotoWeb_->setBackgroundColor(QColor(255, 255, 255, 20));
    gotoWeb_->layer()->setCornerRadius(4);
    // Two buttons of 150 with a gap of 12 fill the width between the 24 pixel margins: 24 to 174
    // and 186 to 336.
    gotoWeb_->setGeometry(24, 140, 150, 36);
    know_ = new UIButton(contentBackground_);
    know_->setObjectName("knowButton");
    know_->setTitle(NSLocalizedString("KNOW"));
    know_->setTitleColor(Qt::white);
    know_->setBackgroundColor(QColor(55, 115, 245));
    know_->layer()->setCornerRadius(4);
    know_->setGeometry(186, 140, 150, 36);
    QPointer<RuzZovoAuthGuideView> self(this);
    gotoWeb_->addTarget([self](UIButton*) {
        if (self) self->gotoWebButtonClick();
    });
    know_->addTarget([self](UIButton*) {
        if (self) self->knowButtonClick();
    });
}

void RuzZovoAuthGuideView::knowButtonClick()
{
    RUZAnalyticsManager::shared()->sensorsClickScreen("总控制台", "控制台_组网引导_知道了", "");
    QPointer<RuzZovoAuthGuideView> self(this);
    // The guide deletes itself only after the dismissal has finished.
    dismissViewController(true, [self] {
        if (self) self->deleteLater();
    });
}

// Opens the hardware page and leaves the guide on screen; only the other button dismisses it.
void RuzZovoAuthGuideView::gotoWebButtonClick()
{
    RUZAnalyticsManager::shared()->sensorsClickScreen("总控制台", "控制台_组网引导_添加硬件", "");
    RuzOpenZovoAuthShortLink(kHardwareShortLink);
}
