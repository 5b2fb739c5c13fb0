/*
 * Runs the main window: a tab bar on the left and, in contentViewBg_, one shown screen out of
 * several child controllers. viewDidLoad builds the bar, adds the option and logon screens,
 * subscribes to the managers and then starts the automatic logon. Tab clicks and VPN reconnects go
 * through chooseTarbarIndex to _changeChildViewcontroller, which shows the target, hides the
 * others and keeps currentVC_ in step. The logged-in screens come and go, so they are looked up by
 * class name among the children. The lock view, the logon cover and the bubble lie on layoutView_,
 * above bar and content.
 */
#include "app/shell/mainwindow/ruz_mac_maintab_view_controller.h"

#include <QPalette>

#include "app/api/ruz_acc_mgr.h"
#include "app/foundation/build_info/ruz_package_option.h"
#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/platform/user_notification_center.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/foundation/settings/ruz_configuration_model.h"
#include "app/service/vpn/ruz_vpn_manager.h"
#include "app/shell/mainwindow/main_screen_registry.h"
#include "app/shell/mainwindow/main_window_log.h"
#include "app/shell/mainwindow/main_window_services.h"
#include "app/shell/mainwindow/ruz_mac_lock_view.h"
#include "app/shell/mainwindow/ruz_ui_lock_manager.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/shell/neighbours/window_neighbours.h"
#include "app/shell/settings/ruz_mac_setting_view_controller.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_gesture_recognizer.h"
#include "app/uikit/ui_image_view.h"
#include "app/widgets/custom_confirm_button.h"
#include "app/widgets/custom_position_bubble_view.h"
#include "app/widgets/theme/ui_image.h"
#include "app/widgets/web_image_view.h"

namespace {

// The single window, created by main() and deleted by resetMain().
RuzMacMaintabViewController* g_main = nullptr;

struct TabRow {
    // Serves as the button's "tag" property and as the index given to chooseTarbarIndex, which
    // finds the button at tag - 2. Rows must therefore stay in order with consecutive tags from 2.
    int64_t tag;
    const char* image;
    // Used as the image of the selected state.
    const char* hover;
    const char* titleKey;
    const char* screen;
    const char* element;
};
// The tab table: tag, images, title, analytics screen and element.
constexpr TabRow kTabs[] = {
    {2, "tabbarControl", "tabbarControl_hl", "TABBAR_CONSOLE", "总控制台", "左侧_控制台"},
    {3, "tabbarVPN", "tabbarVPN_hl", "TABBAR_NETWORK", "我的网络", "左侧_我的网络"},
    {4, "tabbarSafty", "tabbarSafty_hl", "TABBAR_SAFETY", "安全中心", "左侧_安全中心"},
    {5, "tabbarADV", "tabbarADV_hl", "TABBAR_RECOMMEND", "推荐中心", "左侧_推荐中心"},
};

using MainScreens::kConsole;
using MainScreens::kDevop;
using MainScreens::kMember;
using MainScreens::kSafety;
using MainScreens::kWeb;

}  // namespace

// The VPN facade's and the settings' reports reach the window through these
// (held weakly by the managers, owned by the window).
struct RuzMacMaintabViewController::Observers final : RuzVpnObserverDelegate,
                                                      RuzConfigurationDelegate,
                                                      UserNotificationCenterDelegate {
    // Becomes null when the window is destroyed, so a report that still reaches this object is
    // dropped.
    QPointer<RuzMacMaintabViewController> window;
    // The completion handler is called here when the window is gone, so the caller gets its
    // completion either way.
    void didReceiveNotificationResponse(const std::string& identifier, const Json::Value& userInfo,
                                        std::function<void()> completionHandler) override
    {
        if (window)
            window->userNotificationCenterDidReceiveResponse(identifier, userInfo, false, completionHandler);
        else if (completionHandler)
            completionHandler();
    }
    // Passes on only the member's name; a null member is ignored.
    void currVpnUpdate(const std::shared_ptr<const VpnMember>& member) override
    {
        if (window && member)
            window->currVpnUpdate(member->name);
    }
    void vynvpnStatusModify(int32_t status, int32_t errType) override
    {
        if (window)
            window->vynvpnStatusModify(status, errType);
    }
    void vynvpnReconnect(bool reconnecting) override
    {
        if (window)
            window->vynvpnReconnect(reconnecting);
    }
    // The daemon's upgrade result (event 148): a failed install is shown.
    void vynvpnCoreUpdrageSuccess(bool installed) override
    {
        if (window)
            window->vynvpnCoreUpdrageSuccess(installed);
    }
    void onConfigurationChanged(const std::shared_ptr<RuzConfigurationModel>& model) override
    {
        if (window)
            window->setSetting(model);
    }
};

// Creates the window on the first call, and again on the first call after resetMain(). There is no
// lock, so it belongs on the GUI thread like all widget code.
RuzMacMaintabViewController* RuzMacMaintabViewController::main()
{
    if (!g_main)
        g_main = new RuzMacMaintabViewController;
    return g_main;
}

// g_main still points to the dying window while the destructor runs, so nothing called from there
// may use main().
void RuzMacMaintabViewController::resetMain()
{
    delete g_main;
    g_main = nullptr;
}

RuzMacMaintabViewController::RuzMacMaintabViewController() = default;

// Takes back what was registered with longer-lived objects. The VPN and settings observers need no
// removal because the managers hold them weakly and observers_ goes with the window. The tray's
// delegate is cleared only if it is still this window, so another delegate set since then stays.
RuzMacMaintabViewController::~RuzMacMaintabViewController()
{
    for (const NotificationToken& t : tokens_)
        NotificationCenter::Default().RemoveObserver(t);
    RuzAccMgr::shared()->setPromptMessageHandler(nullptr);
    RuzMqttReceiveHandler::shared()->setMobileAuthorisationHandler(nullptr);
    if (RuzMacStatusMenu* tray = RuzMacStatusMenu::installed(); tray && tray->delegate == this)
        tray->delegate = nullptr;
}

// view() is called for its side effect: it loads the view, and viewDidLoad creates contentViewBg_
// through buildTabbar. Without it, an early caller would get null.
QWidget* RuzMacMaintabViewController::contentView()
{
    view();
    return contentViewBg_;
}

QWidget* RuzMacMaintabViewController::layoutView()
{
    view();
    return layoutView_;
}

void RuzMacMaintabViewController::show()
{
    if (deskBridge())
        deskBridge()->makeKeyAndOrderFront();
}

void RuzMacMaintabViewController::catchNSWindowSuccess()
{
    RuzNewSceneBaseViewController::catchNSWindowSuccess();
    deskBridge()->setIsMainWindow(true);
    // Zooming has no use here, as buildTabbar gives the window's view a fixed size.
    deskBridge()->hiddenWindowButton(kDeskButtonZoom);
    deskBridge()->alertLocate(kDeskLocateCentre);
}

// A set exitAction replaces the normal exit path entirely; openURLsAction does the same for opened
// URLs below.
void RuzMacMaintabViewController::applicationShouldTerminate()
{
    if (exitAction) {
        exitAction();
        return;
    }
    exitCellClick();
}

void RuzMacMaintabViewController::deskBridge(DeskBridge*, const std::vector<std::string>& urls)
{
    if (openURLsAction) {
        openURLsAction(urls);
        return;
    }
    didReceiveOpenURLs(urls);
}

// Creates the widgets only; colours, delegates and most states follow in configSubviews. It must
// run first in viewDidLoad, because the later steps use these pointers unchecked.
void RuzMacMaintabViewController::buildTabbar()
{
    QWidget* v = view();
    v->setObjectName("mainWindow");
    v->setFixedSize(kWidth, kHeight);
    layoutView_ = new QWidget(v);
    layoutView_->setObjectName("layoutView");
    layoutView_->setGeometry(0, 0, kWidth, kHeight);
    toolbarBackground_ = new UIView(layoutView_);
    toolbarBackground_->setObjectName("toolbarBackground");
    toolbarBackground_->setGeometry(0, 0, kTabbarWidth, kHeight);
    contentViewBg_ = new QWidget(layoutView_);
    contentViewBg_->setObjectName("contentViewBg");
    contentViewBg_->setGeometry(kTabbarWidth, 0, kContentWidth, kHeight);
    // A plain child QWidget doesn't fill its background by itself, so without this the palette
    // colour below would not be painted.
    contentViewBg_->setAutoFillBackground(true);
    QPalette p = contentViewBg_->palette();
    p.setColor(QPalette::Window, QColor(18, 18, 18));
    contentViewBg_->setPalette(p);

    avaterImageView_ = new WebImageView(toolbarBackground_);
    avaterImageView_->setObjectName("avaterImageView");
    avaterImageView_->setGeometry(18, 36, 36, 36);
    // The avatar is round wherever it shows (the About card's frame is a
    // circle too): a square plan icon from the server is clipped to it.
    avaterImageView_->setCornerRadius(18);
    avaterRed_ = new UIImageView(UIImage::imageNamed("redround", QSizeF(8, 8)), toolbarBackground_);
    avaterRed_->setObjectName("avater_red");
    avaterRed_->setGeometry(48, 36, 8, 8);
    avaterRed_->setHidden(true);

    // The tabs are 60 high with a gap of 8, so they start at 104, 172, 240 and 308.
    int y = 104;
    for (const TabRow& row : kTabs) {
        auto* b = new HoverLightButton(toolbarBackground_);
        b->setObjectName(QString("tab%1").arg(row.tag));
        b->setProperty("tag", qlonglong(row.tag));
        b->setImage(UIImage::imageNamed(row.image, QSizeF(24, 24)), UIControlStateNormal);
        b->setImage(UIImage::imageNamed(row.hover, QSizeF(24, 24)), UIControlStateSelected);
        // The bottom inset keeps the icon clear of the title, which starts at 40 within the 60
        // high button.
        b->setImageEdgeInsets(UIEdgeInsets{0, 0, 20, 0});
        // The title under the icon, in the item's colour (see refreshTabTitles).
        auto* title = new UILabel(b);
        title->setObjectName("title");
        title->setText(NSLocalizedString(row.titleKey));
        title->setTextAlignment(Qt::AlignCenter);
        QFont f = title->font();
        f.setPixelSize(11);
        title->setFont(f);
        title->setGeometry(0, 40, kTabbarWidth, 16);
        // Lets clicks and hovering on the title reach the button beneath it.
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        b->setGeometry(0, y, kTabbarWidth, 60);
        b->addTarget([this](UIButton* sender) { tabbarItemClick(sender); });
        // The order of this vector is the order of kTabs, and chooseTarbarIndex relies on it.
        tabbarItems_.push_back(b);
        y += 68;
    }
    redpoint_ = new UIImageView(UIImage::imageNamed("redround", QSizeF(8, 8)), toolbarBackground_);
    redpoint_->setObjectName("redpoint");
    redpoint_->setGeometry(46, kHeight - 76, 8, 8);

    wechateTabbarButton_ = new HoverLightButton(toolbarBackground_);
    wechateTabbarButton_->setObjectName("wechateTabbarButton");
    wechateTabbarButton_->setImage(UIImage::imageNamed("wechatE", QSizeF(24, 24)));
    wechateTabbarButton_->setGeometry(18, kHeight - 124, 36, 36);
    wechateTabbarButton_->addTarget([this](UIButton* sender) { wechatClick(sender); });
    wechatTabbarRed_ = new UIImageView(UIImage::imageNamed("redround", QSizeF(8, 8)), toolbarBackground_);
    wechatTabbarRed_->setObjectName("wechatTabbarRed");
    wechatTabbarRed_->setGeometry(48, kHeight - 124, 8, 8);

    settingButton_ = new HoverLightButton(toolbarBackground_);
    settingButton_->setObjectName("settingButton");
    settingButton_->setImage(UIImage::imageNamed("tabsetting", QSizeF(24, 24)), UIControlStateNormal);
    settingButton_->setImage(UIImage::imageNamed("tabsetting_hl", QSizeF(24, 24)), UIControlStateSelected);
    settingButton_->setGeometry(18, kHeight - 80, 36, 36);
    settingButton_->addTarget([this](UIButton*) { settingButtonClick(); });
    // The dot was created before the setting button, and later siblings lie on top, so it would be
    // hidden under the button without this.
    redpoint_->raise();

    levelLabel_ = new UILabel(toolbarBackground_);
    levelLabel_->setObjectName("levelLabel");
    levelLabel_->setTextAlignment(Qt::AlignCenter);
    QFont small = levelLabel_->font();
    small.setPixelSize(10);
    levelLabel_->setFont(small);
    levelLabel_->setGeometry(0, kHeight - 30, kTabbarWidth, 16);
}

// The option and logon screens made here stay children when _cleanChildVC removes the logged-in
// ones. The logon screen is the one shown first.
void RuzMacMaintabViewController::viewDidLoad()
{
    RuzNewSceneBaseViewController::viewDidLoad();
    buildTabbar();
    // Overlays cover the whole window, inset web pages take the content area.
    dialog_ = CustomDialogAdBusiness::make();
    dialog_->configureWithSuperView(layoutView_, contentViewBg_);

    MainScreenRegistry& screens = MainScreenRegistry::shared();
    optionVC_ = screens.makeController(MainScreens::kOption);
    addChildViewController(optionVC_);
    optionVC_->view()->setParent(contentViewBg_);
    optionVC_->view()->setGeometry(contentViewBg_->rect());
    optionVC_->view()->setHidden(true);

    // Done before the logon screen is made, so a restored model is already in place when that
    // screen is built.
    RuzAccMgr::shared()->restoreCachedLogonModelForLoginUIIfNeeded();

    logonVC_ = screens.makeController(MainScreens::kLogon);
    addChildViewController(logonVC_);
    logonVC_->view()->setParent(contentViewBg_);
    logonVC_->view()->setGeometry(contentViewBg_->rect());
    logonVC_->view()->setHidden(false);
    currentVC_ = logonVC_;

    configSubviews();
    installObservers();
    // Last, so that the notifications and prompts raised by the logon find the observers installed
    // and the screens in place.
    _startAutoLogon();
}

void RuzMacMaintabViewController::configSubviews()
{
    toolbarBackground_->setBackgroundColor(QColor(31, 31, 31));
    auto* tap = new UITapGestureRecognizer([this](UIGestureRecognizer* r) {
        // The recogniser may report other states too; acting only on the end gives one click per
        // tap.
        if (r->state() == UIGestureRecognizer::kEnded)
            avaterButtonClick();
    });
    tap->addToView(avaterImageView_);
    // No tab is selected or usable at first, since the screens behind them don't exist yet.
    setTabItemsSelected(nullptr, false);
    if (RuzMacStatusMenu* tray = RuzMacStatusMenu::installed())
        tray->delegate = this;
    _reloadPoint();
    avaterImageName_ = "avater";
    avaterImageView_->setImage(UIImage::imageNamed("avater", QSizeF(36, 36)));
    setSetting(RuzConfigurationManager::defaultManager()->model());
    levelLabel_->setTextColor(QColor(255, 255, 255, 31));
    levelLabel_->setText(QString("V%1").arg(QString::fromStdString(RuzPackageOption::sharedInstance().display_version())));
    wechatTabbarRed_->setHidden(!MainWindowServices::shared()->shouldShowEnterpriseWechatAddGuide());
    // Has the final say on the WeChat dot set just above: besides the guide flag it asks for a
    // logon and a region other than "global".
    _ruz_updateWechatAndAdvTabbarVisibility();
}

// Each callback holds the window through a QPointer and is skipped once the window is gone. The
// tokens are kept for the destructor, which removes the subscriptions.
void RuzMacMaintabViewController::installObservers()
{
    // The managers hold this object weakly, so observers_ is what keeps it alive; as a local it
    // would vanish on return and the reports with it.
    observers_ = std::make_shared<Observers>();
    observers_->window = this;
    // The notifications always show (the desktop has no authorisation step); clicks come here.
    UserNotificationCenter::currentNotificationCenter()->setDelegate(observers_);
    MainWindowServices::shared()->addVpnObserver(observers_);
    RuzConfigurationManager::addObserver(observers_);
    QPointer<RuzMacMaintabViewController> self(this);
    NotificationCenter& center = NotificationCenter::Default();
    // The inner lambda copies self and body, because it outlives this function and the references
    // captured by the outer one.
    auto on = [&](const char* name, std::function<void(RuzMacMaintabViewController*, const Json::Value&)> body) {
        tokens_.push_back(center.AddObserver(name, nullptr, [self, body](const Notification& n) {
            if (self)
                body(self, n.userInfo);
        }));
    };
    on(kRuzUpgradeInfoDidUpdateNotification, [](auto* w, const Json::Value&) { w->_onUpgradeInfoDidUpdate(); });
    on(RuzUILockStateDidChangeNotification, [](auto* w, const Json::Value& i) { w->_onUILockStateDidChange(i); });
    on(RuzMessageListDidChangeNotification, [](auto* w, const Json::Value&) { w->_onMessageListDidChange(); });
    on(RuzAccMgrAccountStateDidChangeNotification,
       [](auto* w, const Json::Value& i) { w->_onAccountStateDidChange(i); });
    on("RuzLoginFlowCoordinatorPhaseDidChangeNotification",
       [](auto* w, const Json::Value& i) { w->_onLoginFlowPhaseDidChange(i); });
    on(RuzAccMgrPostLoginDataReadyNotification, [](auto* w, const Json::Value&) { w->_onPostLoginDataReady(); });
    on(RuzAccMgrProhibitionRequiresPresentationNotification,
       [](auto* w, const Json::Value&) { w->_onProhibitionRequiresPresentation(); });

    RuzAccMgr::shared()->setPromptMessageHandler([self](int64_t type, const Json::Value& args) {
        if (self)
            self->presentPromptDialogWithType(type, args);
    });
    RuzMqttReceiveHandler::shared()->setMobileAuthorisationHandler([self](int64_t kind, const Json::Value& payload) {
        if (self)
            self->mobileAuthorisation(kind, payload);
    });
}

// Selects at most one tab, or none when selected is null, while enabled applies to all of them.
void RuzMacMaintabViewController::setTabItemsSelected(HoverLightButton* selected, bool enabled)
{
    for (auto& item : tabbarItems_) {
        if (!item)
            continue;
        item->setSelected(item == selected);
        item->setEnabled(enabled);
    }
    refreshTabTitles();
}

// The title is a separate label that doesn't follow its button's state, so this must run after
// each change of selection or enabling. Selected is tested first: a selected tab stays blue even
// when disabled. Otherwise the white has alpha 102 (40 %) when enabled and 87 (about 34 %) when
// disabled.
void RuzMacMaintabViewController::refreshTabTitles()
{
    for (auto& item : tabbarItems_)
        if (auto* title = item ? item->findChild<UILabel*>("title") : nullptr)
            title->setTextColor(item->isSelected() ? QColor(64, 128, 255)
                                : item->isEnabled() ? QColor(255, 255, 255, 102)
                                                    : QColor(255, 255, 255, 87));
}

// The model may be null, which counts as not using a private domain.
void RuzMacMaintabViewController::setSetting(std::shared_ptr<const RuzConfigurationModel> setting)
{
    setting_ = std::move(setting);
    _ruz_updateWechatAndAdvTabbarVisibility();
}

// The WeChat button needs a logon and a region other than "global"; the recommendation tab also
// needs a public server. With region "cn", a logon and a private domain, WeChat shows and the tab
// is hidden. An empty region counts as not global. Nothing is cached, so it has to be called again
// when one of these inputs changes.
void RuzMacMaintabViewController::_ruz_updateWechatAndAdvTabbarVisibility()
{
    auto services = MainWindowServices::shared();
    const bool logged = RuzAccMgr::shared()->isLogon();
    const std::string region = services->currentRegion();
    const bool notGlobal = region.empty() || region != "global";
    const bool privateServer = setting_ && setting_->usePrivateDomain();
    wechateTabbarButton_->setHidden(!(notGlobal && logged));
    advTabbarButton()->setHidden(!(notGlobal && logged && !privateServer));
    wechatTabbarRed_->setHidden(!(notGlobal && logged && services->shouldShowEnterpriseWechatAddGuide()));
}

// Counts kinds of news, not messages, so the result is 0, 1 or 2: five unread messages plus an
// available upgrade give 2.
int64_t RuzMacMaintabViewController::unread() const
{
    return (RuzMessageManager::shared()->hasUnreadMessage() ? 1 : 0) +
           (MainWindowServices::shared()->hasUpgradeInfo() ? 1 : 0);
}

void RuzMacMaintabViewController::_reloadPoint()
{
    redpoint_->setHidden(unread() < 1);
}

void RuzMacMaintabViewController::setAvaterClick(bool clicked)
{
    avaterClick_ = clicked;
    avaterRed_->setHidden(true);
}

// Loads the avatar for the current service type; nothing is sent up. Type 13 looks for the local
// image "service_level13" and falls back to "avater" when there is none. Without account data the
// type counts as 0.
void RuzMacMaintabViewController::_uploadAvater()
{
    auto data = RuzAccMgr::shared()->apiData();
    const uint64_t typeId = data ? data->serviceModel.typeId : 0;
    const std::string icon = data ? data->serviceModel.icontype : "";
    const QString placeholder = QString("service_level%1").arg(typeId);
    avaterImageName_ = placeholder;
    QImage image = UIImage::imageNamed(placeholder, QSizeF(36, 36));
    if (image.isNull())
        image = UIImage::imageNamed("avater", QSizeF(36, 36));
    const std::string domain = MainWindowServices::shared()->apiDomain();
    // Without an API domain there is no address to load from, so the local image is final.
    // Otherwise it serves as the placeholder for the icon from the server.
    if (domain.empty()) {
        avaterImageView_->setImage(image);
        return;
    }
    avaterImageView_->loadUrl(domain + "/client/icons?type=" + icon + "&theme=light&size=64", true,
                              std::optional<QImage>(image), nullptr);
}

// Returns the first match in child order, or null when that screen hasn't been created or was
// removed.
UIViewController* RuzMacMaintabViewController::childOfClass(const std::string& className) const
{
    for (UIViewController* c : childViewControllers())
        if (MainScreenRegistry::isKindOf(c, className))
            return c;
    return nullptr;
}

// Names the screens that exist only for a logged-in account. _cleanChildVC removes exactly these,
// so a new screen of that sort has to be added here.
bool RuzMacMaintabViewController::isLoggedInChild(const UIViewController* vc) const
{
    for (const char* cls : {kConsole, kMember, kDevop, kSafety, kWeb})
        if (MainScreenRegistry::isKindOf(vc, cls))
            return true;
    return false;
}

// The screens that are switched by hiding and showing, which keeps them alive in between. Null
// isn't in the set.
bool RuzMacMaintabViewController::isInHideShowSet(const UIViewController* vc) const
{
    return vc && (vc == optionVC_ || vc == logonVC_ || isLoggedInChild(vc));
}

// Returns a separate list, so a caller can remove children while walking through it.
std::vector<UIViewController*> RuzMacMaintabViewController::loggedInChildren() const
{
    std::vector<UIViewController*> out;
    for (UIViewController* c : childViewControllers())
        if (isLoggedInChild(c))
            out.push_back(c);
    return out;
}

// Takes a tab's tag (2 to 5), not a position. If the screen doesn't exist or is already shown, it
// returns before touching the selection, so bar and content stay in agreement.
void RuzMacMaintabViewController::chooseTarbarIndex(int64_t index)
{
    UIViewController* target = nullptr;
    switch (index) {
    case 2: target = childOfClass(kConsole); break;
    case 3:
        // Tab 3 has two possible screens; _ruz_syncMemberTabViewControllerIfNeeded keeps the
        // fitting one.
        target = childOfClass(kDevop);
        if (!target)
            target = childOfClass(kMember);
        break;
    case 4: target = childOfClass(kSafety); break;
    case 5: target = childOfClass(kWeb); break;
    default: break;
    }
    if (!target || target == currentVC_)
        return;
    for (auto& item : tabbarItems_)
        item->setSelected(false);
    // Tag 2 gives slot 0 and tag 5 gives slot 3. The subtraction is turned unsigned, so a tag
    // below 2 would become a huge number and fail the bounds test.
    const uint64_t slot = static_cast<uint64_t>(index - 2);
    if (slot < tabbarItems_.size()) {
        tabbarItems_[slot]->setSelected(true);
        settingButton_->setSelected(false);
        _changeChildViewcontroller(target);
    }
    refreshTabTitles();
}

// Also called from code, as vynvpnReconnect does, so such switches are recorded as clicks too. The
// analytics call and onTabSwitch happen even when the screen stays the same.
void RuzMacMaintabViewController::tabbarItemClick(UIButton* sender)
{
    if (!sender)
        return;
    const int64_t tag = sender->property("tag").toLongLong();
    for (const TabRow& row : kTabs)
        if (row.tag == tag)
            RUZAnalyticsManager::shared()->sensorsClickScreen(row.screen, row.element, "");
    chooseTarbarIndex(tag);
    dialog_->onTabSwitch();
}

// The one place that switches screens and sets currentVC_ to the new one. A target in the
// hide/show set takes the first branch; any other replaces the current screen by a transition, or
// is simply added when there is none.
void RuzMacMaintabViewController::_changeChildViewcontroller(UIViewController* target)
{
    if (!target || target == currentVC_)
        return;
    if (isInHideShowSet(target)) {
        // Hides all others of the set and not just currentVC_, which may be null after a removal
        // while another screen is still visible.
        for (UIViewController* c : childViewControllers())
            if (isInHideShowSet(c) && c != target)
                c->view()->setHidden(true);
        // A target that isn't yet a child here is adopted first, so that it gets its place and
        // size in the content area.
        if (target->parentViewController() != this) {
            addChildViewController(target);
            target->view()->setParent(contentViewBg_);
            target->view()->setGeometry(contentViewBg_->rect());
        }
        target->view()->setHidden(false);
        target->view()->raise();
    } else if (currentVC_) {
        transitionFromViewController(currentVC_, target);
    } else {
        addChildViewController(target);
        target->view()->setParent(contentViewBg_);
        target->view()->setGeometry(contentViewBg_->rect());
        target->view()->setHidden(false);
    }
    currentVC_ = target;
}

// Adds a new screen but leaves it hidden and currentVC_ unchanged; _changeChildViewcontroller
// brings it up later.
UIViewController* RuzMacMaintabViewController::_setupControllerViewWitchClass(const std::string& className)
{
    UIViewController* vc = MainScreenRegistry::shared().makeController(className);
    addChildViewController(vc);
    vc->view()->setParent(contentViewBg_);
    vc->view()->setGeometry(contentViewBg_->rect());
    vc->view()->setHidden(true);
    return vc;
}

// Doesn't touch currentVC_, so the caller must clear that when it points to vc. Deletion waits for
// the event loop, which lets vc finish a call that is still running in it.
void RuzMacMaintabViewController::removeChild(UIViewController* vc)
{
    if (!vc)
        return;
    // Asking first avoids having view() build a view just to detach it.
    if (vc->isViewLoaded())
        vc->view()->setParent(nullptr);
    vc->removeFromParentViewController();
    vc->deleteLater();
}

void RuzMacMaintabViewController::_cleanChildVC()
{
    for (UIViewController* c : loggedInChildren())
        removeChild(c);
    // Cleared even when the logon or option screen was current. The next switch to that screen
    // then isn't cut short by the target == currentVC_ test.
    currentVC_ = nullptr;
}

std::string RuzMacMaintabViewController::_ruz_preferredMemberTabViewControllerClass() const
{
    auto acc = RuzAccMgr::shared();
    // Both conditions are needed: type 13 without devops members still gets kMember.
    return acc->serviceTypeId() == 13 && acc->hasDevopsMembers() ? kDevop : kMember;
}

// Swaps the screen of tab 3 when the account calls for the other kind, and creates it when it is
// missing. A fitting screen is kept along with its state. A missing console means the logged-in
// screens aren't set up, so there is nothing to sync.
void RuzMacMaintabViewController::_ruz_syncMemberTabViewControllerIfNeeded()
{
    if (!childOfClass(kConsole))
        return;
    UIViewController* old = childOfClass(kDevop);
    if (!old)
        old = childOfClass(kMember);
    const std::string preferred = _ruz_preferredMemberTabViewControllerClass();
    if (old && MainScreenRegistry::isKindOf(old, preferred))
        return;
    // Noted before the removal, since currentVC_ is cleared below and the new screen should be
    // brought up only if the old one was showing.
    const bool wasCurrent = old && old == currentVC_;
    if (old) {
        if (wasCurrent)
            currentVC_ = nullptr;
        removeChild(old);
    }
    UIViewController* fresh = _setupControllerViewWitchClass(preferred);
    if (wasCurrent) {
        // The old one is gone: the new one takes its place as the shown screen.
        _changeChildViewcontroller(fresh);
    }
}

// The tabs lose their selection but stay enabled; choosing one later deselects the setting button
// again.
void RuzMacMaintabViewController::_showOptionChildVC()
{
    for (auto& item : tabbarItems_)
        item->setSelected(false);
    settingButton_->setSelected(true);
    refreshTabTitles();
    _changeChildViewcontroller(optionVC_);
}

// Opens only the menu; the selection in the bar doesn't change until _showOptionChildVC is called.
void RuzMacMaintabViewController::settingButtonClick()
{
    UIViewController* list = MainScreenRegistry::shared().makeController(MainScreens::kSettingMenu);
    if (auto* menu = qobject_cast<RuzMacSettingViewController*>(list)) menu->setDelegate(this, this);
    presentViewController(list, false);
}

// Makes a new page for each call and presents it over the window, so currentVC_ and the tab
// selection stay as they are. An empty URL is ignored.
void RuzMacMaintabViewController::presentFullScreenH5WithURLString(const std::string& url)
{
    if (url.empty())
        return;
    Json::Value args(Json::objectValue);
    args["url"] = url;
    args["hiddenNativeNav"] = true;
    UIViewController* page = MainScreenRegistry::shared().makeController(kWeb, args);
    presentViewController(page, false);
}

// While an inset web page is showing, no progress is put over it. dialog_ is null until
// viewDidLoad, hence the check.
void RuzMacMaintabViewController::showProgressWithMessage(const QString& message)
{
    if (dialog_ && dialog_->isInsetHtml5Showing())
        return;
    RuzBaseViewController::showProgressWithMessage(message);
}

// Created, sized and raised on the first call only; later calls return the same cover without
// raising it again.
QWidget* RuzMacMaintabViewController::autologinCoverView()
{
    if (!autologinCoverView_) {
        autologinCoverView_ = MainScreenRegistry::shared().makeView(MainScreens::kAutoLoginCover, layoutView());
        autologinCoverView_->setGeometry(layoutView_->rect());
        autologinCoverView_->show();
        autologinCoverView_->raise();
    }
    return autologinCoverView_;
}

// Puts the lock view over the whole window or takes it away, as the notification says. Progress is
// hidden in both cases, so it can't stay above the lock view.
void RuzMacMaintabViewController::_onUILockStateDidChange(const Json::Value& userInfo)
{
    hideProgress();
    // isObject comes first because jsoncpp's get by name fails on a value such as an array or a
    // number.
    if (!userInfo.isObject() || !userInfo.get("isLock", false).asBool()) {
        // The lock view also deletes itself after a successful check. Qt allows deleteLater to be
        // called twice on one object, so the two paths can meet.
        if (lockView_) {
            lockView_->setParent(nullptr);
            lockView_->deleteLater();
        }
        lockView_ = nullptr;
        return;
    }
    // A repeated lock notification reuses the existing view, so what was typed in it stays.
    if (!lockView_)
        lockView_ = new RuzMacLockView;
    lockView_->setGeometry(layoutView()->rect());
    // Changing the parent hides a widget, so show() has to follow setParent.
    if (!lockView_->parentWidget()) {
        lockView_->setParent(layoutView_);
        lockView_->show();
    }
    lockView_->raise();
}

// The dot and its guide flag are cleared by the click itself, whether or not a link arrives. An
// open bubble is closed before a new one is requested.
void RuzMacMaintabViewController::wechatClick(UIButton* sender)
{
    auto services = MainWindowServices::shared();
    wechatTabbarRed_->setHidden(true);
    services->setShouldShowEnterpriseWechatAddGuide(false);
    _dismissWechatBubble();
    // rfind with position 0 can match only at the start, so this is a prefix test: "zh-Hans" gives
    // 47, "en" gives 48.
    const int64_t type = services->firstPreferredLanguage().rfind("zh", 0) == 0 ? 47 : 48;
    QPointer<RuzMacMaintabViewController> self(this);
    // The button may be gone by the time the link arrives; the bubble then gets a null anchor.
    QPointer<UIButton> anchor(sender);
    services->getShortLinkURL(type, [self, anchor](const std::optional<std::string>& link) {
        if (!self)
            return;
        if (!link || link->empty()) {
            MainWindowLog('W', "L" + std::to_string(__LINE__) + " 企业微信气泡短链为空");
            return;
        }
        Json::Value args(Json::objectValue);
        args["url"] = *link;
        QWidget* container = MainScreenRegistry::shared().makeView(MainScreens::kWebHandler, nullptr, args);
        container->setFixedSize(160, 184);
        auto* bubble = new CustomPositionBubbleView(self->layoutView());
        bubble->padding = 14;
        // Runs when the bubble is dismissed and forgets it, so that _dismissWechatBubble doesn't
        // act on it again.
        bubble->dismissBlock = [self] {
            if (self)
                self->wechatBubbleView_ = nullptr;
        };
        self->wechatBubbleView_ = bubble;
        bubble->showBubbleWith(container, anchor ? anchor.data() : nullptr, BubbleDirection::right);
        MainWindowLog('D', "L" + std::to_string(__LINE__) + " 企业微信气泡已展示 url=" + *link);
    });
}

void RuzMacMaintabViewController::_dismissWechatBubble()
{
    // Works on a local copy of the pointer, because dismissing may run dismissBlock, which clears
    // wechatBubbleView_.
    if (auto* bubble = qobject_cast<CustomPositionBubbleView*>(wechatBubbleView_.data()))
        bubble->dismissBubble();
    wechatBubbleView_ = nullptr;
}

// While the VPN reconnects, the network tab is brought up and the other three take no clicks. They
// are released as soon as the reconnect ends, whatever its outcome.
void RuzMacMaintabViewController::vynvpnReconnect(bool reconnecting)
{
    for (HoverLightButton* b : {saftyTabbarButton(), mainTabbarButton(), advTabbarButton()})
        b->setUserInteractionEnabled(!reconnecting);
    if (reconnecting) {
        tabbarItemClick(vpnTabbarButton());
        return;
    }
    QPointer<RuzMacMaintabViewController> self(this);
    // Waits a second and reads the status only then, so the console opens only if the connection
    // (2) still stands; otherwise the current screen stays.
    MainQueue::After(1000, [self] {
        if (self && MainWindowServices::shared()->getVpnConnectStatus() == 2)
            self->tabbarItemClick(self->mainTabbarButton());
    });
}

// A network with a name reloads the avatar, since the service type behind it may have changed; an
// empty name is ignored.
void RuzMacMaintabViewController::currVpnUpdate(const std::string& networkName)
{
    if (!networkName.empty())
        _uploadAvater();
}
