#include "app/shell/about/ruz_macatalyst_about_controller.h"

#include <QLabel>

#include "app/api/ruz_short_link.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/build_info/ruz_app_build_info.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/shell/mainwindow/ruz_mac_maintab_view_controller.h"
#include "app/shell/neighbours/login_neighbours.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/shell/neighbours/settings_neighbours.h"
#include "app/shell/ruz_mac_status_menu.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_image_view.h"
#include "app/widgets/ruz_bonus_egg.h"
#include "app/widgets/theme/ui_image.h"

RuzMacatalystAboutController::RuzMacatalystAboutController(const Json::Value& userInfo, QObject* parent)
    : RuzNewSceneBaseViewController(userInfo, parent)
{
}

RuzMacatalystAboutController::~RuzMacatalystAboutController() = default;

// Only the region "global" counts as overseas; any other value, an empty one included, selects the
// domestic texts and website.
bool RuzMacatalystAboutController::ruz_isOverseas()
{
    const std::string region = ZovoDynamicDomainService::sharedInstance().currentRegion();
    return !region.empty() && region == "global";
}

// Gives an empty string when no provider settings are loaded. The setting is read on each call, so
// a click follows the region of that moment.
std::string RuzMacatalystAboutController::ruz_websiteHomeURL()
{
    auto s = ProviderSettings::Current();
    if (!s) return "";
    return s->String(ruz_isOverseas() ? "website_home_url_overseas" : "website_home_url");
}

void RuzMacatalystAboutController::viewDidLoad()
{
    RuzNewSceneBaseViewController::viewDidLoad();
    QWidget* v = view();
    v->setObjectName("RuzMacatalystAboutController");
    // Has to come before checkoutUpgradge, which uses the update button without a null check.
    configSubviews();
    checkoutUpgradge();
    QPointer<RuzMacatalystAboutController> self(this);
    tokens_.push_back(NotificationCenter::Default().AddObserver(ZovoDynamicDomainService::kRegionDidChange, nullptr,
                                                                [self](const Notification&) {
                                                                    if (self) self->configSubviews();
                                                                }));
    tokens_.push_back(NotificationCenter::Default().AddObserver(
        kRuzUpgradeInfoDidUpdateNotification, nullptr, [self](const Notification& n) {
            // A payload that is not an object becomes a null value, which hides the marker.
            if (self) self->setUpdrageInfo(n.userInfo.isObject() ? n.userInfo["upgradeInfo"] : Json::Value());
        }));
}

void RuzMacatalystAboutController::configSubviews()
{
    QWidget* v = view();
    // Widgets, click handlers and the bonus scene are set up on the first pass only. Without this
    // guard, each region change would stack another set on top of the old one.
    if (!built_) {
        built_ = true;
        v->setAttribute(Qt::WA_StyledBackground);
        v->setStyleSheet("QWidget#RuzMacatalystAboutController { background: rgb(31,31,31); }");
        logo_ = new UIImageView(UIImage::imageNamed("iconlogo60", QSizeF(60, 60)), v);
        logo_->setGeometry((330 - 60) / 2, 48, 60, 60);
        contentTitle_ = new QLabel(v);
        contentTitle_->setObjectName("contentTitleLabel");
        contentTitle_->setAlignment(Qt::AlignCenter);
        contentTitle_->setStyleSheet("color: rgba(255,255,255,230); font-size: 16px; font-weight: bold;");
        contentTitle_->setGeometry(20, 120, 290, 24);
        version_ = new QLabel(v);
        version_->setObjectName("versionLabel");
        version_->setAlignment(Qt::AlignCenter);
        version_->setStyleSheet("color: rgba(255,255,255,128); font-size: 12px;");
        version_->setGeometry(20, 148, 290, 18);
        auto* link = new UIButton(v);
        link->setObjectName("ruzUrlButton");
        link->setGeometry(40, 190, 250, 24);
        // The website link must go in first: the title code below reaches it as the front of this
        // list.
        blueButtons_.push_back(link);
        connect_ = new UIButton(v);
        connect_->setObjectName("connectButton");
        connect_->setGeometry(40, 226, 250, 24);
        blueButtons_.push_back(connect_);
        updrage_ = new UIButton(v);
        updrage_->setObjectName("updrageButton");
        updrage_->setGeometry(40, 262, 250, 24);
        blueButtons_.push_back(updrage_);
        // Created after the update button, so as a later sibling it is drawn above it. It stays
        // hidden until setUpdrageInfo finds something to show.
        redPoint_ = new UIImageView(UIImage::imageNamed("redround", QSizeF(8, 8)), v);
        redPoint_->setGeometry(226, 266, 8, 8);
        redPoint_->setHidden(true);
        copyright_ = new QLabel(v);
        copyright_->setObjectName("copyright");
        copyright_->setAlignment(Qt::AlignCenter);
        copyright_->setWordWrap(true);
        copyright_->setStyleSheet("color: rgba(255,255,255,77); font-size: 11px;");
        copyright_->setGeometry(20, 340, 290, 36);
        QPointer<RuzMacatalystAboutController> self(this);
        link->addTarget([self](UIButton*) {
            if (self) self->ruzUrlClick();
        });
        connect_->addTarget([self](UIButton*) {
            if (self) self->servcieClick();
        });
        updrage_->addTarget([self](UIButton*) {
            if (self) self->updrageClick();
        });
        RuzBonusEgg::addBounsScene(contentTitle_);
    }
    contentTitle_->setText("Razeduzo");
    version_->setText(QString::fromStdString(RuzAppBuildInfo::displayVersion()));
    for (auto& b : blueButtons_)
        if (b) {
            b->setTitleColor(QColor(55, 115, 245));
            // Off (the update button while its check runs) it turns grey: a
            // faded blue would not read on the card.
            b->setTitleColor(QColor(255, 255, 255, 102), UIControlStateDisabled);
        }
    // The button shows only the host, while a click opens the full address.
    blueButtons_.front()->setTitle(QString::fromStdString(RuzURLBuilder::hostOf(ruz_websiteHomeURL())));
    connect_->setTitle(NSLocalizedString("CONNECT_SERVICE"));
    updrage_->setTitle(NSLocalizedString("CHECK_VERSION"));
    copyright_->setText(NSLocalizedString(ruz_isOverseas() ? "ABOUT_RUZ_VIEW_CONTROLLER_COPYRIGHT_OVERSEAS"
                                                           : "ABOUT_RUZ_VIEW_CONTROLLER_COPYRIGHT"));
    // Applies the information already held, so the marker is right even if no notification arrives
    // after the window opens.
    setUpdrageInfo(UpgradeInfoSource::shared()->upgradeInfo());
}

// Null, a value of another type and an empty object all hide the marker; an object with at least
// one key shows it.
void RuzMacatalystAboutController::setUpdrageInfo(const Json::Value& info)
{
    updrageInfo_ = info;
    // The marker shows while newer information is at hand.
    if (redPoint_) redPoint_->setHidden(!(info.isObject() && !info.empty()));
}

void RuzMacatalystAboutController::checkoutUpgradge()
{
    // Disabled before the query starts, so a second click cannot start another action meanwhile,
    // and a callback that comes at once still leaves the button enabled.
    updrage_->setEnabled(false);
    QPointer<RuzMacatalystAboutController> self(this);
    // The callback carries no result and only frees the button. What the check found arrives
    // separately, through the upgrade notification. The window may have closed by then, hence both
    // null tests.
    UpgradeInfoSource::shared()->queryVersionUpgrade([self] {
        if (self && self->updrage_) self->updrage_->setEnabled(true);
    });
}

void RuzMacatalystAboutController::catchNSWindowSuccess()
{
    RuzNewSceneBaseViewController::catchNSWindowSuccess();
    // The bridge can be absent, in which case the window keeps its buttons and position.
    if (DeskBridge* b = deskBridge()) {
        b->hiddenWindowButton(2);
        b->hiddenWindowButton(1);
        b->alertLocate(0);
    }
}

void RuzMacatalystAboutController::ruzUrlClick()
{
    RUZAnalyticsManager::shared()->sensorsClickScreen(kAnalyticsPage, "关于_官网链接", "");
    RuzWebPageRouter::shared()->openInExternalBrowser(ruz_websiteHomeURL());
}

void RuzMacatalystAboutController::servcieClick()
{
    RUZAnalyticsManager::shared()->sensorsClickScreen(kAnalyticsPage, "关于_联系客服", "");
    // The callback captures nothing of this controller, so the page still opens if the window is
    // closed while the link is being fetched. A missing or empty link opens nothing.
    RuzShortLink::getShortLinkURL(kServiceShortLink, [](const std::optional<std::string>& url) {
        if (url && !url->empty()) RuzWebPageRouter::shared()->openInExternalBrowser(*url);
    });
}

void RuzMacatalystAboutController::updrageClick()
{
    RUZAnalyticsManager::shared()->sensorsClickScreen(kAnalyticsPage, "关于_检查更新", "");
    // The alert belongs to the main tab controller, so this window can close right after asking
    // for it. Without a main controller no alert is requested, but the window is still told to
    // close.
    if (RuzMacMaintabViewController* m = RuzMacMaintabViewController::main()) m->updrageAlert();
    if (DeskBridge* b = deskBridge()) b->closeWindow();
}
