// The console's lower areas and its expiry warning bar: the advert of
// position 6 with its link, the recommendation card, the layout by region
// and private domain, the Wi-Fi panel, and the bar with its renewal link.
// Server addresses open inside the program (with the user's session) only
// as https on a provider host; others go to the plain browser or nowhere.
#include <json/json.h>

#include "app/api/ruz_acc_mgr.h"
#include "app/console/console_services.h"
#include "app/console/ruz_vpn_remote_view_controller.h"
#include "app/foundation/logger/ruz_log_manager.h"
#include "app/shell/mainwindow/ruz_mac_maintab_view_controller.h"
#include "app/shell/neighbours/login_neighbours.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/shell/neighbours/window_neighbours.h"
#include "app/shell/wifi/ruz_wifi_auth_view.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_font.h"
#include "app/widgets/label_categories.h"
#include "app/widgets/mac_cursor.h"
#include "app/widgets/theme/ui_image.h"

namespace {

// Turns what the server supplies (an advert campaign, a recommendation, expiry tips) into the
// console's lower widgets, and keeps what a later click needs. queryAdv leaves recommedUrl_,
// internal_ and recommedAdModel_ for recommedWebImageSelect and openAdvertLink, and setRecommed
// leaves recommed_ for advClick. Campaign, recommendation and renewal links pass through
// ConsoleRouteOf before they open, and the route picks the in-program prompt, the browser or a
// refusal. A settings change runs from setSetting through ruz_updateAdvAndRecommendLayout to
// applyLowerGeometry. Widgets are held in QPointers, so code that can run before they exist tests
// them first.
const QColor kLowerBlue(55, 115, 245);
const QColor kLowerWhite(255, 255, 255, 204);
// Orange (255, 125, 0) at 0.16 over the console's (18, 18, 18), drawn
// opaque: a long warning lies over the greeting, which must not show through.
const QColor kBarBackground(56, 35, 15);
const QSizeF kBarImageSize(14, 14);
// The card's texts while no recommendation came (the system's own; the
// string tables give them in each language).
const char* const kBuiltInTitle = "企业办公解決方案";
// Both built-in texts double as lookup keys: setRecommed passes them through NSLocalizedString,
// while advClick reports the raw title, so the click event has the same name in every language.
const char* const kBuiltInDescribe = "企业远程办公、分支机构数据互通，助力企业降本增效、资源统一管理";

void LowerClick(const std::string& element)
{
    RUZAnalyticsManager::shared()->sensorsClickScreen(RuzVpnRemoteViewController::kPage, element, "");
}

void LowerLog(const std::string& line)
{
    RuzLogManager::Info("[RuzVpnRemoteViewController] " + line);
}

// Gives an empty string when there is no logon model; openAdvertLink relies on that to leave the
// click unrecorded.
std::string AccountName()
{
    RuzAccLogonModelPtr logon = RuzAccMgr::shared()->logonModel();
    return logon ? logon->accountName : std::string();
}

void PresentPrompt(int64_t type, const Json::Value& args)
{
    if (RuzMacMaintabViewController* main = RuzMacMaintabViewController::main())
        main->presentPromptDialogWithType(type, args);
}

// Only the scheme of a refused address reaches the log.
std::string SchemeForLog(const std::string& url)
{
    const std::string scheme = ConsoleSchemeOf(url);
    return scheme.empty() ? std::string("none") : scheme;
}

}  // namespace

// ---- Advert ----

bool RuzVpnRemoteViewController::isGlobalRegion() const
{
    // An unset region counts as not global, so the mainland image and layout apply until a region
    // is known.
    const std::string region = ConsoleServices::shared()->currentRegion();
    return !region.empty() && region == "global";
}

void RuzVpnRemoteViewController::queryAdv()
{
    auto services = ConsoleServices::shared();
    const std::string userId = AccountName();
    const std::string token = RuzAccMgr::shared()->uidToken();
    const std::string host = services->getDomainForType(2);
    // An empty host is handed on as no domain at all, not as an empty one.
    const std::optional<std::string> domain = host.empty() ? std::nullopt : std::optional<std::string>(host);
    // Read once before the request and captured, so the picture chosen in the callback belongs to
    // the region the request was made in, even if the region changes meanwhile.
    const bool global = isGlobalRegion();
    QPointer<RuzVpnRemoteViewController> self(this);
    ZovoAdvertisingMgr::shared()->getAdvWithKeyType(
        kAdvertKeyType, userId, token, domain, [self, global](ZovoAdvertisingModelPtr campaign) {
            // The reply may come after the console or its picture is gone; the guarded pointers
            // turn such a reply into a no-op.
            if (!self || !self->recommedWebImage_) return;
            const ConsoleAdvertChoice choice = ConsoleAdvertChoiceOf(campaign);
            const QSizeF size = self->recommedWebImage_->size();
            if (!choice.hasMedia) {
                // Mainland keeps the layout's image; global shows its own default.
                if (global) {
                    self->recommedWebImage_->setImage(UIImage::imageNamed("main_default_adv_global", size));
                    // Clearing the address is enough to retire an older link:
                    // recommedWebImageSelect then takes the short-link path and does not reach
                    // internal_ or recommedAdModel_.
                    self->recommedUrl_.clear();
                }
                return;
            }
            const QImage placeholder = UIImage::imageNamed(global ? "main_default_adv_global" : "main_default_adv", size);
            self->recommedWebImage_->loadUrl(choice.mediaUrl, true, std::optional<QImage>(placeholder), {});
            if (!choice.link.empty()) {
                // These three change together: openAdvertLink routes the address by internal_ and
                // records the click against the campaign, so a mix of two campaigns would open one
                // and count the other.
                self->recommedUrl_ = choice.link;
                self->internal_ = choice.internal;
                self->recommedAdModel_ = campaign;
            } else {
                self->recommedUrl_.clear();
                self->recommedAdModel_ = nullptr;
            }
        });
}

// Without a campaign link it asks for the default short link and opens it in the browser; a
// missing or empty answer opens nothing. With a link, openAdvertLink decides.
void RuzVpnRemoteViewController::recommedWebImageSelect()
{
    if (recommedUrl_.empty()) {
        ConsoleServices::shared()->getShortLinkURL(kAdvertShortLink, [](const std::optional<std::string>& url) {
            if (url && !url->empty()) RuzWebPageRouter::shared()->openInExternalBrowser(url);
        });
        return;
    }
    openAdvertLink();
}

void RuzVpnRemoteViewController::openAdvertLink()
{
    const std::string url = recommedUrl_;
    // The route is settled before the click is recorded, so a refused link leaves a log line but
    // no recorded click.
    const ConsoleRoute route = ConsoleRouteOf(url, internal_, RuzMacMaintabViewController::isTrustedServiceURL(url));
    if (route == ConsoleRoute::kNothing) {
        LowerLog("advert link refused, scheme " + SchemeForLog(url));
        return;
    }
    const std::string userId = AccountName();
    // The record needs both a campaign and an account name; the link still opens when either is
    // missing.
    if (recommedAdModel_ && !userId.empty()) ZovoAdvertisingMgr::shared()->recordAdvertisementClick(recommedAdModel_, userId);
    if (route == ConsoleRoute::kInside) {
        Json::Value args(Json::objectValue);
        args["url"] = url;
        args["needback"] = "1";
        PresentPrompt(2, args);
        return;
    }
    // Only the browser route is left here. With internal_ set, the campaign asked to open inside
    // the program but the routing did not grant it, which is worth a log line.
    if (internal_) LowerLog("advert link outside the provider's hosts: the browser opens it");
    RuzWebPageRouter::shared()->openInExternalBrowser(url);
}

// ---- Recommendation card ----

void RuzVpnRemoteViewController::setRecommed(const std::optional<RuzRecommendedModel>& recommend)
{
    // Stored before the label test, so a recommendation that arrives before the card is built is
    // still there for advClick.
    recommed_ = recommend;
    if (!advConetentLabel_) return;
    if (recommend) {
        RuzRecommendedModel r = *recommend;
        advConetentLabel_->setText(QString::fromStdString(r.content));
        advDescribeLabel_->setText(QString::fromStdString(r.describe));
        setParagraphModule(advDescribeLabel_);
        const std::string icon = r.icon();
        // Without an icon the picture already in advIcon_ stays; the built-in branch below leaves
        // it alone too.
        if (!icon.empty()) advIcon_->loadUrl(icon, false, true, {});
        return;
    }
    advConetentLabel_->setText(NSLocalizedString(kBuiltInTitle));
    advDescribeLabel_->setText(NSLocalizedString(kBuiltInDescribe));
    setParagraphModule(advDescribeLabel_);
}

void RuzVpnRemoteViewController::advClick()
{
    if (!recommed_) {
        // The built-in card names itself and opens nothing.
        LowerClick(std::string("首页_为你推荐_") + kBuiltInTitle);
        return;
    }
    LowerClick("首页_为你推荐_" + recommed_->content);
    // A recommendation without a jump address still reports its click, then stops.
    if (!recommed_->jump_url.empty()) openJumpUrl(recommed_->jump_url);
}

// Uses the same routing as the advert, with two differences: the wish to open inside comes from
// the kind of account, not from the campaign, and the inside route means the external browser with
// sign-on, not a prompt in the program.
void RuzVpnRemoteViewController::openJumpUrl(const std::string& url)
{
    const bool maker = RuzAccMgr::shared()->isZovoAccount();
    const ConsoleRoute route = ConsoleRouteOf(url, maker, RuzMacMaintabViewController::isTrustedServiceURL(url));
    switch (route) {
    case ConsoleRoute::kNothing: LowerLog("recommendation link refused, scheme " + SchemeForLog(url)); return;
    case ConsoleRoute::kBrowser:
        if (maker) LowerLog("recommendation link outside the provider's hosts: opened without sign-on");
        RuzWebPageRouter::shared()->openInExternalBrowser(url);
        return;
    case ConsoleRoute::kInside:
        // The callback captures nothing of the console, so it may run after this controller is
        // gone.
        RuzWebPageRouter::shared()->openZovoAuthInExternalBrowser(url, [](int64_t code, const std::string& message) {
            // Only a failed token refresh ends the session; other failures leave it.
            if (code == 600002) RuzAccMgr::shared()->logoutWithCleanCache(true, message);
        });
        return;
    }
}

void RuzVpnRemoteViewController::advMoreClick()
{
    LowerClick("首页_为你推荐_更多");
    ConsoleServices::shared()->chooseTarbarIndex(5);
}

// ---- Layout ----

void RuzVpnRemoteViewController::setSetting(std::shared_ptr<const RuzConfigurationModel> setting)
{
    // Must be stored first, because the layout call reads setting_.
    setting_ = std::move(setting);
    ruz_updateAdvAndRecommendLayout();
}

void RuzVpnRemoteViewController::ruz_updateAdvAndRecommendLayout()
{
    // Null settings count as no private domain.
    const bool privateDomain = setting_ && setting_->usePrivateDomain();
    lowerLayout_ = ConsoleLowerLayoutOf(isGlobalRegion(), privateDomain);
    // The layout is computed even before the areas exist, so lowerLayout() is current; only the
    // geometry waits for the widgets.
    if (advBackground_) applyLowerGeometry();
}

// ---- Wi-Fi ----

void RuzVpnRemoteViewController::wifiClickAction()
{
    LowerClick("wifi认证");
    QWidget* root = view();
    if (!root) return;
    // The panel is a child of the console's view, so Qt deletes it with that view at the latest.
    auto* panel = new RuzWifiAuthView(root);
    panel->setObjectName("RuzWifiAuthView");
    panel->setGeometry(root->rect());
    // A child added to a parent that is already visible stays hidden until shown, and raising it
    // puts it above its siblings.
    panel->show();
    panel->raise();
}

void RuzVpnRemoteViewController::turnWifiView()
{
    QWidget* root = view();
    if (!root) return;
    // Direct children are enough to search, since wifiClickAction parents the panel to the view
    // itself. When one is found, no click is reported either.
    for (QObject* child : root->children())
        if (qobject_cast<RuzWifiAuthView*>(child)) return;
    wifiClickAction();
}

// ---- Expiry warning bar ----

AttributedTapLabel* RuzVpnRemoteViewController::serexpLabel()
{
    if (!serexpLabel_) {
        auto* bar = new AttributedTapLabel(view());
        bar->setObjectName("serexpLabel");
        bar->setFont(UIFont::systemFontOfSize(13));
        bar->setTextColor(kLowerWhite);
        bar->setWrapping(kBarMaxLayoutWidth, kBarInset);
        bar->setBackgroundColor(kBarBackground);
        bar->layer()->setCornerRadius(4);
        bar->show();
        serexpLabel_ = bar;
        // An open Wi-Fi panel stays over the console, the bar included.
        for (QObject* child : view()->children())
            if (auto* panel = qobject_cast<RuzWifiAuthView*>(child)) panel->raise();
    }
    return serexpLabel_;
}

void RuzVpnRemoteViewController::layoutSerexpLabel()
{
    if (!serexpLabel_ || !view()) return;
    // Within the preferred width, never past the view's trailing edge.
    const int maxWidth = std::min(kBarMaxLayoutWidth, view()->width() - kBarLeading);
    // At a view width of 728 the limit is min(760, 728 - 20) = 708. A text measuring 300.4 x 20
    // gives a bar of 301 x 26: fractions round up so that the text keeps its room, and the height
    // has a floor.
    const QSizeF fit = serexpLabel_->fittingSize(maxWidth);
    const int width = std::min(maxWidth, int(std::ceil(fit.width())));
    const int height = std::max(kBarMinHeight, int(std::ceil(fit.height())));
    serexpLabel_->setGeometry(kBarLeading, kBarTop, width, height);
    serexpLabel_->raise();
}

void RuzVpnRemoteViewController::_updateExpiryWarning(const std::optional<RuzUserSvceExptipsModel>& tips)
{
    const std::optional<ConsoleExpiryBarText> bar =
        tips ? ConsoleExpiryBarTextOf(tips->content, tips->highlight) : std::nullopt;
    if (!bar) {
        if (serexpLabel_) {
            // deleteLater removes the label only once control is back in the event loop, so its
            // cursor, tap action and visibility are taken away now.
            disableMacCursor(serexpLabel_);
            serexpLabel_->setTapAction({});
            serexpLabel_->hide();
            serexpLabel_->deleteLater();
            // The QPointer would clear itself only on the actual deletion; until then
            // serexpLabel() would hand out the dying label instead of creating a new one.
            serexpLabel_ = nullptr;
        }
        return;
    }
    const QFont font = UIFont::systemFontOfSize(13);
    const QImage image = UIImage::imageNamed("worming_orange", kBarImageSize);
    // mid(1) drops the first character, whose place the image takes, so the link offsets need no
    // shift: a link at 5 stays at 5.
    NSAttributedString text = NSTextAttachment::attributedStringWithAttachment(
        image, kBarImageSize, NSAttributedString(bar->text.mid(1), font, kLowerWhite));
    // A negative linkStart means no coloured link; whether the bar reacts to taps is decided
    // separately by tappable.
    if (bar->linkStart >= 0) {
        text.setForegroundColor(kLowerBlue, bar->linkStart, bar->linkLength);
        NSTextAttachment::addLinkName(text, "expireClick", bar->linkStart, bar->linkLength);
    }
    AttributedTapLabel* label = serexpLabel();
    label->setAttributedText(text);
    if (bar->tappable) {
        QPointer<RuzVpnRemoteViewController> self(this);
        label->setTapAction([self](int, const QString&) {
            if (self) self->expireClick();
        });
        enableMacCursor(label, kCursorHand);
    } else {
        // The label is reused between updates, so a tap action and hand cursor left by an earlier
        // text must be removed.
        label->setTapAction({});
        disableMacCursor(label);
    }
    // Comes last because the size is measured from the text just set.
    layoutSerexpLabel();
}

void RuzVpnRemoteViewController::expireClick()
{
    if (!checkNetwork()) return;
    RuzAccApiDataPtr data = RuzAccMgr::shared()->apiData();
    // Read from the account data at the moment of the click, not from the tips the bar was drawn
    // with. Missing data or tips give an empty address, which leads to the purchase page.
    const std::string url = data && data->exptips ? data->exptips->renewurlv2 : std::string();
    // Only the inside route is accepted here; a browser route or a refusal falls through to the
    // purchase page, so the user can still renew.
    if (!url.empty() &&
        ConsoleRouteOf(url, true, RuzMacMaintabViewController::isTrustedServiceURL(url)) == ConsoleRoute::kInside) {
        Json::Value args(Json::objectValue);
        args["url"] = url;
        PresentPrompt(1, args);
        return;
    }
    if (!url.empty()) LowerLog("renewal link outside the provider's hosts, scheme " + SchemeForLog(url) + ": the purchase page opens");
    ConsoleServices::shared()->presentPurchasePageRenew(true);
}
