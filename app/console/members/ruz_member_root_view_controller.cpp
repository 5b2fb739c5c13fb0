/*
 * Builds a page with a network's name, id and type, followed by four cards whose buttons lead to
 * its notice, resources, static routes and DNS details. The widgets are made in loadView,
 * captioned and wired to DNS notifications in viewDidLoad, positioned in viewDidLayoutSubviews and
 * filled with account data by uploadNetInfo. A click is first reported to analytics and then
 * handed to the delegate, except on the red point beside the DNS title, which opens the DNS guide
 * directly. The red point gets its first state when the view loads and afterwards follows the
 * system DNS notifications.
 */
#include "app/console/members/ruz_member_root_view_controller.h"

#include <cmath>

#include "app/api/ruz_acc_mgr.h"
#include "app/console/console_services.h"
#include "app/foundation/platform/dns_settings_manager.h"
#include "app/service/watch/ruz_mac_notify_utility.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/shell/ruz_new_scence_manager.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_font.h"

namespace {

constexpr qreal kRootMargin = 24;
constexpr qreal kRootEntryHeight = 44;
constexpr qreal kRootEntryGap = 8;
constexpr qreal kRootButtonWidth = 64;
// Side of the square red point; half of it, 4, as corner radius makes the point a circle.
constexpr qreal kRootRedPoint = 8;

const QColor kRootBlue(55, 115, 245);

}  // namespace

// Stands between the notification source and the page. The QPointer turns null once the page is
// destroyed, so a notification that arrives later does nothing.
struct RuzMemberRootViewController::Observer : RuzMacNotifyUtilityDelegate {
    QPointer<RuzMemberRootViewController> owner;
    void receivedSystemDnsEnable(bool enable) override
    {
        if (owner) owner->receivedSystemDnsEnable(enable);
    }
};

RuzMemberRootViewController::RuzMemberRootViewController(QObject* parent) : RuzBaseViewController(parent) {}
RuzMemberRootViewController::~RuzMemberRootViewController() = default;

void RuzMemberRootViewController::setDelegate(QObject* delegate) { delegate_ = delegate; }
// Cross-casts from QObject to the interface. The result is null when no delegate is set or the
// object does not implement the interface, so callers test it before use.
RuzMemberRootViewControllerDelegate* RuzMemberRootViewController::delegate() const
{
    return dynamic_cast<RuzMemberRootViewControllerDelegate*>(delegate_.data());
}

// Creates the widgets and stores the pointers that viewDidLoad and the layout dereference without
// a check, so the labels, the four buttons and the red point must all be made here.
void RuzMemberRootViewController::loadView()
{
    auto* view = new UIView();
    view->setObjectName("memberRootView");
    view->setBackgroundColor(bgColor());
    setView(view);

    auto label = [view](const char* name, qreal size, const QColor& color, bool bold = false) {
        auto* l = new UILabel(view);
        l->setObjectName(name);
        l->setFont(bold ? UIFont::boldSystemFontOfSize(size) : UIFont::systemFontOfSize(size));
        l->setTextColor(color);
        return l;
    };
    titleLabel_ = label("memberRootTitle", 18, QColor(255, 255, 255, 230), true);
    networkIdLabel_ = label("memberRootNetworkId", 13, QColor(255, 255, 255, 153));
    networktypeLabel_ = label("memberRootNetworkType", 13, QColor(255, 255, 255, 153));
    // The localisation key doubles as the object name, by which viewDidLayoutSubviews finds each
    // caption again; changing a key here means changing it there too.
    for (const char* key : {"NETWORK_ID", "MEMBER_ROOT_NETWORK_TYPE"}) {
        UILabel* l = label(key, 13, QColor(255, 255, 255, 102));
        l->setText(NSLocalizedString(key));
        l->setProperty("memberRootCaption", true);
    }

    // One row per card: the loop below writes the created button into the member that `button`
    // points to.
    struct Entry {
        const char* titleKey;
        const char* objectName;
        QPointer<UIButton>* button;
    };
    const Entry entries[] = {{"MEMBER_ROOT_NOTICE", "netNoticeButton", &noticeButton_},
                             {"MEMBER_ROOT_SOURCE", "netSourceButton", &sorceButton_},
                             {"MEMBER_ROOT_ROUTER", "staticRouterButton", &staticRouterButton_},
                             {"MEMBER_ROOT_DNS", "dnsButton", &dnsbutton_}};
    for (const Entry& e : entries) {
        auto* card = new UIView(view);
        card->setObjectName(QString(e.objectName) + "Card");
        card->setBackgroundColor(QColor(31, 31, 31));
        card->layer()->setCornerRadius(6);
        card->setProperty("memberRootEntry", true);
        auto* title = new UILabel(card);
        // The same name in every card, so the layout searches for it from the card and not from
        // the page.
        title->setObjectName("title");
        title->setFont(UIFont::systemFontOfSize(13));
        title->setTextColor(QColor(255, 255, 255, 204));
        title->setText(NSLocalizedString(e.titleKey));
        auto* button = new UIButton(card);
        button->setObjectName(e.objectName);
        button->setFont(UIFont::systemFontOfSize(13));
        *e.button = button;
    }
    // Child of the DNS card, so its frame is in that card's coordinates. The loop above must have
    // set dnsbutton_ first.
    dnsRedPointButton_ = new UIButton(dnsbutton_->parentWidget());
    dnsRedPointButton_->setObjectName("dnsRedPoint");
    dnsRedPointButton_->setBackgroundColor(QColor(245, 63, 63));
    dnsRedPointButton_->layer()->setCornerRadius(kRootRedPoint / 2);
    // The point is small: a larger area takes the click.
    setEnlargeEdgeWithTop(dnsRedPointButton_, 8, 8, 8, 8);

    connect(noticeButton_, &QAbstractButton::clicked, this, [this] { networkNoticeButtonClick(); });
    connect(sorceButton_, &QAbstractButton::clicked, this, [this] { networkSourceButtonClick(); });
    connect(staticRouterButton_, &QAbstractButton::clicked, this, [this] { staticRouterClickClick(); });
    connect(dnsbutton_, &QAbstractButton::clicked, this, [this] { dnsButtonClick(); });
    connect(dnsRedPointButton_, &QAbstractButton::clicked, this, [this] { redPointClick(); });
}

void RuzMemberRootViewController::viewDidLoad()
{
    RuzBaseViewController::viewDidLoad();
    for (UIButton* b : {noticeButton_.data(), sorceButton_.data(), staticRouterButton_.data(), dnsbutton_.data()}) {
        b->setTitleColor(kRootBlue);
        b->setTitle(NSLocalizedString("CHECK"));
    }
    // The red point: only a network with its own DNS settings warns, and
    // only while the system does not apply the application's entry.
    bool show = false;
    if (RuzMacNotifyUtility::PrescribesDns(RuzAccMgr::shared()->dnsModel())) {
        // A missing DNS entry counts as not enabled and shows the point too.
        auto dns = DnsSettingsManager::Current();
        show = !(dns && dns->isEnabled());
    }
    dnsRedPointButton_->setHidden(!show);
    observer_ = std::make_shared<Observer>();
    // Set before registering, so that even the first notification finds its page.
    observer_->owner = this;
    ConsoleServices::shared()->addReachabilityObserver(observer_);
    viewDidLayoutSubviews();
}

// Places everything from the current width, top to bottom, with y as the running offset. The
// network id row starts at 24 + 26 + 12 = 62, the type row at 90 and the cards at 134, 186, 238
// and 290. Widths are clamped at 0 for a very narrow view.
void RuzMemberRootViewController::viewDidLayoutSubviews()
{
    QWidget* v = view();
    const qreal w = v->width();
    titleLabel_->setFrame(QRectF(kRootMargin, kRootMargin, std::max<qreal>(0, w - 2 * kRootMargin), 26));
    qreal y = kRootMargin + 26 + 12;
    UILabel* idCaption = v->findChild<UILabel*>("NETWORK_ID", Qt::FindDirectChildrenOnly);
    UILabel* typeCaption = v->findChild<UILabel*>("MEMBER_ROOT_NETWORK_TYPE", Qt::FindDirectChildrenOnly);
    // The captions' column: as wide as the longer caption and a gap.
    qreal captionWidth = 88;
    for (UILabel* c : {idCaption, typeCaption})
        if (c) captionWidth = std::max<qreal>(captionWidth, std::ceil(c->singleLineWidth()) + 16);
    // At a width of 400 with the minimum caption column of 88, the values get 400 - 48 - 88 = 264.
    const qreal valueWidth = std::max<qreal>(0, w - 2 * kRootMargin - captionWidth);
    if (idCaption) idCaption->setFrame(QRectF(kRootMargin, y, captionWidth, 20));
    networkIdLabel_->setFrame(QRectF(kRootMargin + captionWidth, y, valueWidth, 20));
    y += 28;
    if (typeCaption) typeCaption->setFrame(QRectF(kRootMargin, y, captionWidth, 20));
    networktypeLabel_->setFrame(QRectF(kRootMargin + captionWidth, y, valueWidth, 20));
    y += 20 + 24;
    for (UIButton* b : {noticeButton_.data(), sorceButton_.data(), staticRouterButton_.data(), dnsbutton_.data()}) {
        auto* card = static_cast<UIView*>(b->parentWidget());
        card->setFrame(QRectF(kRootMargin, y, std::max<qreal>(0, w - 2 * kRootMargin), kRootEntryHeight));
        // The title leaves room for the red point and the button: a card 352 wide gives it 352 -
        // 32 - 64 - 8 - 12 = 236, so it ends at 252 while the button starts at 280.
        if (auto* title = card->findChild<UILabel*>("title")) {
            title->setFrame(QRectF(16, 0, std::max<qreal>(0, card->width() - 32 - kRootButtonWidth - kRootRedPoint - 12),
                                   kRootEntryHeight));
        }
        b->setFrame(QRectF(card->width() - kRootButtonWidth - 8, 6, kRootButtonWidth, kRootEntryHeight - 12));
        y += kRootEntryHeight + kRootEntryGap;
    }
    if (UIView* card = static_cast<UIView*>(dnsbutton_->parentWidget())) {
        auto* title = card->findChild<UILabel*>("title");
        // A title too long for its label counts only with the label's width, which keeps the point
        // left of the button: in a card 352 wide it starts at 16 + 236 + 6 = 258 at most.
        const qreal textWidth = title ? std::min<qreal>(title->singleLineWidth(), title->width()) : 0;
        dnsRedPointButton_->setFrame(QRectF(16 + textWidth + 6, (kRootEntryHeight - kRootRedPoint) / 2, kRootRedPoint, kRootRedPoint));
        dnsRedPointButton_->raise();
    }
}

// Unlisted types, 2 among them, give an empty string and not null, so the caller may read the
// first character without a null test.
const char* RuzMemberRootViewController::networkTypeKey(int64_t type)
{
    switch (type) {
    case 0:
        return "NETWORK_Equal";
    case 1:
        return "NETWORK_Center";
    case 3:
        return "NETWORK_Group";
    case 4:
        return "NETWORK_ZeroTrus";
    default:
        return "";
    }
}

void RuzMemberRootViewController::uploadNetInfo()
{
    // The labels exist only once loadView has run, so the view is requested before they are
    // touched.
    view();
    auto data = RuzAccMgr::shared()->apiData();
    // Names from the web API are shown as plain text.
    titleLabel_->setText(data ? QString::fromStdString(data->accountModel.networkname) : QString());
    networkIdLabel_->setText(data ? QString::fromStdString(data->accountModel.networkid) : QString());
    const auto group = ConsoleServices::shared()->netGroupModel();
    // Without a network group, or with a type that has no key, the type label is cleared; without
    // account data the name and id are cleared above.
    const char* key = group ? networkTypeKey(group->_type) : "";
    networktypeLabel_->setText(*key ? NSLocalizedString(key) : QString());
}

void RuzMemberRootViewController::click(const char* element)
{
    RUZAnalyticsManager::shared()->sensorsClickScreen(kPageText, element, "");
}

// Like the next three handlers, reports the click first, so the event is recorded even when no
// delegate takes the action.
void RuzMemberRootViewController::networkNoticeButtonClick()
{
    click("成员列表_组详情_网络公告");
    if (auto* d = delegate()) d->networkNoticeButtonClick();
}

void RuzMemberRootViewController::networkSourceButtonClick()
{
    click("成员列表_组详情_网络资源");
    if (auto* d = delegate()) d->networkSourceButtonClick();
}

void RuzMemberRootViewController::staticRouterClickClick()
{
    click("成员列表_组详情_旁路信息");
    if (auto* d = delegate()) d->staticRouterClick();
}

void RuzMemberRootViewController::dnsButtonClick()
{
    click("成员列表_组详情_DNS信息");
    if (auto* d = delegate()) d->dnsButtonClick();
}

void RuzMemberRootViewController::redPointClick()
{
    click("成员列表_组详情_DNS检测说明");
    RuzNewScenceManager::openDnsGuid();
}

void RuzMemberRootViewController::receivedSystemDnsEnable(bool enable)
{
    // Requested first because the red point is created in loadView.
    view();
    dnsRedPointButton_->setHidden(enable);
}
