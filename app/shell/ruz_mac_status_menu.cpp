/*
 * Builds the tray icon's menu and chooses its icon from the account, lock, settings and VPN state
 * read through the sources object. Notifications and observers lead to _refreshUIForCurrentState,
 * which turns that state into type (0 logged out, 1 logged in, 2 locked), and _reload then builds
 * a new menu from type. Icon changes pass through _setStatusButtonImageWithImgName, where the
 * locked icon wins over the others. install has to run before the first share or reload: those
 * make a menu without sources, and a later install is ignored.
 */
#include "app/shell/ruz_mac_status_menu.h"

#include <QAction>
#include <QIcon>
#include <QPainter>
#include <QSystemTrayIcon>

#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/shell/base_view_controller.h"
#include "app/shell/mainwindow/ruz_ui_lock_manager.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/api/ruz_acc_mgr.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/service/vpn/ruz_vpn_manager.h"

#include <map>

namespace {

RuzMacStatusMenu* g_menu = nullptr;
// One phase for the whole run, flipped on every tick.
bool g_blinkPhase = false;

// These strings serve as text lookup keys, as object names and data of the actions, and as the
// values itemAction compares, so a changed string has to change in the language texts too.
const char kOpen[] = "MENU_kOpenMainWindow";
const char kUpload[] = "MENU_kUpload";
const char kSettings[] = "MENU_kSystemEditor";
const char kLogs[] = "MENU_kLogSystem";
const char kLock[] = "MENU_kLock";
const char kRelogin[] = "MENU_kRelogin";
const char kChange[] = "MENU_kChange";
const char kQuit[] = "MENU_kQuit";
const char kUnlock[] = "MENU_kUnlock";

void Log(bool debug, const std::string& text)
{
    if (auto log = Logger::logger())
        debug ? log->logDebug(text) : log->logInfo(text);
}

QIcon IconNamed(const std::string& name)
{
    QString path = QString::fromStdString(":/images/" + name + ".svg");
    if (name != "redround" && name != "clearround")
        return QIcon(RuzImage(path, QSize(22, 22)));
    // The item marks are small dots in the middle of an item image's square.
    QPixmap square(16, 16);
    // A new QPixmap starts with undefined contents, so it is cleared before the dot is painted.
    square.fill(Qt::transparent);
    QPainter p(&square);
    // An 8 pixel dot at offset 4 leaves 4 pixels free on either side of the 16 pixel square (4 + 8
    // + 4).
    p.drawPixmap(4, 4, RuzImage(path, QSize(8, 8)));
    return QIcon(square);
}

class SystemTrayItem final : public RuzStatusItem {
public:
    SystemTrayItem()
    {
        tray_.setObjectName("statusItem");
        tray_.setToolTip(QString::fromStdString(LocalizedString("APPNAME")));
        // The tray icon is also the context object, so the connection ends with it and the
        // captured this is not used after the item is gone.
        QObject::connect(&tray_, &QSystemTrayIcon::activated, &tray_, [this](QSystemTrayIcon::ActivationReason r) {
            // The right button opens the context menu by itself; the left one opens it too.
            if (r == QSystemTrayIcon::Trigger && menu_)
                menu_->popup(QCursor::pos());
        });
        tray_.show();
    }
    void setIconName(const std::string& name) override { tray_.setIcon(IconNamed(name)); }
    void setMenu(QMenu* menu) override
    {
        menu_ = menu;
        // QSystemTrayIcon does not take ownership of the menu; RuzMacStatusMenu deletes it.
        tray_.setContextMenu(menu);
    }

private:
    QSystemTrayIcon tray_;
    // Turns null by itself when the menu is deleted, so a click between two menus finds nothing to
    // open.
    QPointer<QMenu> menu_;
};

}  // namespace

std::unique_ptr<RuzStatusItem> MakeSystemTrayItem()
{
    return std::make_unique<SystemTrayItem>();
}

RuzMacStatusMenu* RuzMacStatusMenu::share()
{
    // The fallback instance has no sources, so it counts as logged out and keeps that state for as
    // long as it lives.
    if (!g_menu)
        install(nullptr);
    return g_menu;
}

RuzMacStatusMenu* RuzMacStatusMenu::installed()
{
    return g_menu;
}

void RuzMacStatusMenu::install(std::shared_ptr<RuzStatusMenuSources> sources,
                               std::function<std::unique_ptr<RuzStatusItem>()> makeItem)
{
    if (g_menu)
        return;
    g_menu = new RuzMacStatusMenu;
    g_menu->sources_ = std::move(sources);
    g_menu->makeItem_ = makeItem ? std::move(makeItem) : MakeSystemTrayItem;
}

void RuzMacStatusMenu::reset()
{
    delete g_menu;
    g_menu = nullptr;
    g_blinkPhase = false;
}

RuzMacStatusMenu::~RuzMacStatusMenu()
{
    ++timerGeneration_;
    // The menu has no parent to free it. Deleting through the QPointer does nothing if it is
    // already gone.
    delete menu_.data();
}

void RuzMacStatusMenu::reload()
{
    share()->_reload();
}

std::vector<std::string> RuzMacStatusMenu::keys() const
{
    std::vector<std::string> out;
    if (!menu_)
        return out;
    // Separators come out as "-". Logged out without a private domain, the list is kOpen, "-",
    // kUpload, "-", kSettings, kLogs, kQuit.
    for (QAction* a : menu_->actions())
        out.push_back(a->isSeparator() ? "-" : a->data().toString().toStdString());
    return out;
}

std::vector<std::string> RuzMacStatusMenu::_filterOverseasHiddenLock(std::vector<std::string> keys,
                                                                     const std::string& region)
{
    // Only the exact text "global" takes the lock item out; an empty or different region leaves
    // the list as it was.
    if (!region.empty() && region == "global")
        std::erase(keys, std::string(kLock));
    return keys;
}

void RuzMacStatusMenu::_refreshUIForCurrentState()
{
    // A tick still running would paint over the icon that _reload sets below.
    stopTimer();
    // The lock is asked about only for a logged-in user; without sources the menu is that of a
    // logged-out one.
    if (!sources_ || !sources_->isLoggedOn())
        type = 0;
    else
        type = sources_->isLocked() ? 2 : 1;
    _reload();
}

void RuzMacStatusMenu::_onPostLoginDataReady()
{
    if (sources_ && sources_->isLoggedOn())
        _refreshUIForCurrentState();
    // Comes after the refresh so that it can overrule it: with vpnState 2 but availability 0,
    // _reload sets the connected icon and this turns it off again. A locked menu still keeps its
    // lock icon.
    if (!sources_ || sources_->vpnAvailability() != 1) {
        stopTimer();
        _setStatusButtonImageWithImgName("icon_menu_logo_off");
    }
}

void RuzMacStatusMenu::onConfigurationChanged()
{
    _refreshUIForCurrentState();
}

void RuzMacStatusMenu::_onUILockStateDidChange()
{
    _refreshUIForCurrentState();
}

void RuzMacStatusMenu::_onUpgradeInfoDidUpdate()
{
    // New upgrade information affects only the mark on the upgrade item, so type and the blinking
    // chain stay as they are.
    _reload();
}

void RuzMacStatusMenu::_reload()
{
    if (sources_ && sources_->workBackground()) {
        // Dropping the item takes the icon off the desktop, while menu_ and type stay. Once the
        // switch is off, the next _reload finds item_ empty and makes a new one.
        item_.reset();
        Log(true, "[RuzMacStatusMenu] L310 后台运行模式，隐藏菜单栏图标");
        return;
    }
    bool priv = sources_ && sources_->usePrivateDomain();
    std::vector<std::string> keys;
    if (type == 2) {
        keys = {kUnlock, kLogs};
    } else if (type == 1) {
        // A private domain leaves out the upgrade and change-account items. The region filter
        // below then works on either list.
        keys = priv ? std::vector<std::string>{kOpen, kSettings, kLogs, kLock, kRelogin, kQuit}
                    : std::vector<std::string>{kOpen, kUpload, kSettings, kLogs, kLock, kRelogin, kChange, kQuit};
        keys = _filterOverseasHiddenLock(keys, sources_ ? sources_->currentRegion() : "");
    } else if (type == 0) {
        keys = priv ? std::vector<std::string>{kOpen, kSettings, kLogs, kQuit}
                    : std::vector<std::string>{kOpen, kUpload, kSettings, kLogs, kQuit};
    }
    bool upgrade = sources_ && sources_->hasUpgradeInfo();
    auto* menu = new QMenu;
    menu->setObjectName("statusMenu");
    for (const std::string& key : keys) {
        QAction* a = menu->addAction(QString::fromStdString(LocalizedString(key)));
        a->setObjectName(QString::fromStdString(key));
        // Items are told apart by key: two keys may share a text in some language.
        a->setData(QString::fromStdString(key));
        a->setIcon(IconNamed(key == kUpload && upgrade ? "redround" : "clearround"));
        // The key is copied because the loop variable is gone by the time of a click; this as
        // context ends the connection when the menu object is freed.
        QObject::connect(a, &QAction::triggered, this, [this, key] { itemAction(key); });
        if (key == kOpen || key == kUpload || key == kChange || key == kLock)
            menu->addSeparator();
    }
    // The old menu is deleted only after the item has been given the new one, so the tray does not
    // hold a freed menu in between.
    QMenu* old = menu_;
    menu_ = menu;
    bool fresh = !item_;
    if (fresh)
        item_ = makeItem_ ? makeItem_() : nullptr;
    if (item_)
        item_->setMenu(menu);
    delete old;
    // Has to follow the change of menu_, since the icon name is also written as a property on the
    // current menu.
    _setStatusButtonImageWithImgName(sources_ && sources_->vpnState() == 2 ? "icon_menu_logo" : "icon_menu_logo_off");
}

void RuzMacStatusMenu::itemAction(const std::string& key)
{
    // While connecting, logging in again or changing account would pull the
    // account from under the attempt; everything else still works.
    if (sources_ && sources_->vpnState() == 1 && (key == kRelogin || key == kChange)) {
        Log(false, "[RuzMacStatusMenu] 连接中，菜单操作已忽略");
        return;
    }
    // The click is reported only after the connecting check above, so an ignored click sends no
    // analytics.
    std::string element = analyticsElement(key);
    if (!element.empty())
        RUZAnalyticsManager::shared()->sensorsClickScreen(kAnalyticsPage, element, "");
    auto show = [this] {
        if (showMainWindow)
            showMainWindow();
    };
    // The delegate's command runs before the main window is shown. Quit and logs do not bring the
    // window up, and unlock has no command of its own: it just shows the window.
    RuzMacSettingViewControllerDelegate* d = delegate;
    if (key == kUnlock || key == kOpen) {
        show();
    } else if (key == kLock) {
        if (d)
            d->lockCellClick();
        show();
    } else if (key == kRelogin) {
        if (d)
            d->reloginCellClick();
        show();
    } else if (key == kQuit) {
        if (d)
            d->exitCellClick();
    } else if (key == kLogs) {
        if (openLogDirectory)
            openLogDirectory();
    } else if (key == kSettings) {
        if (d)
            d->commonSettingCellClick();
        show();
    } else if (key == kUpload) {
        if (d)
            d->upgradeCellClick();
        show();
    } else if (key == kChange) {
        if (d)
            d->changeAccountCellClick();
        show();
    }
}

std::string RuzMacStatusMenu::analyticsElement(const std::string& key)
{
    static const std::map<std::string, std::string> elements = {
        {kOpen, "系统托盘_打开主面板"},    {kUpload, "系统托盘_检查更新"}, {kSettings, "系统托盘_通用设置"},
        {kLogs, "系统托盘_查看日志"},      {kLock, "系统托盘_锁定"},       {kRelogin, "系统托盘_重新登录"},
        {kChange, "系统托盘_切换账号"},    {kQuit, "系统托盘_退出"},       {kUnlock, "系统托盘_解锁"},
    };
    auto it = elements.find(key);
    return it == elements.end() ? std::string() : it->second;
}

void RuzMacStatusMenu::vynvpnStatusModify(int state, int)
{
    // While locked, VPN changes are dropped and the lock icon stays. Nothing is lost by it,
    // because the refresh on a lock change reads vpnState afresh.
    if (sources_ && sources_->isLocked())
        return;
    // Values other than 0, 1 and 2 leave both the icon and the blinking untouched.
    if (state == 0) {
        stopTimer();
        _setStatusButtonImageWithImgName("icon_menu_logo_off");
    } else if (state == 1) {
        startTimer();
    } else if (state == 2) {
        stopTimer();
        _setStatusButtonImageWithImgName("icon_menu_logo");
    }
}

void RuzMacStatusMenu::stopTimer()
{
    // A queued tick cannot be taken back, so it is made stale instead: one queued under generation
    // 3 finds 4 when it runs and does nothing.
    ++timerGeneration_;
    blinking_ = false;
}

void RuzMacStatusMenu::startTimer()
{
    // One chain of ticks: a running one ends, the new one fires at once.
    blinking_ = true;
    // The flag alone is not enough. After a stop and a start within 500 ms, the old tick would
    // find blinking_ true again and two chains would run side by side.
    ++timerGeneration_;
    tick();
}

void RuzMacStatusMenu::tick()
{
    // Paints first and flips afterwards, so with the phase at false the off icon comes first and
    // the lit one follows kBlinkMs later.
    _setStatusButtonImageWithImgName(g_blinkPhase ? "icon_menu_logo" : "icon_menu_logo_off");
    g_blinkPhase = !g_blinkPhase;
    int generation = timerGeneration_;
    // The menu may be freed by reset during the delay; the QPointer is then null and the tick ends
    // there.
    QPointer<RuzMacStatusMenu> self(this);
    MainQueue::Get().After(kBlinkMs, [self, generation] {
        if (self && self->blinking_ && self->timerGeneration_ == generation)
            self->tick();
    });
}

void RuzMacStatusMenu::_setStatusButtonImageWithImgName(const std::string& name)
{
    // Without a tray item icon_ is left alone too, so iconName() goes on giving the last icon that
    // was set.
    if (name.empty() || !item_)
        return;
    // Whatever name the caller passes, type 2 shows the lock; a tick asking for icon_menu_logo on
    // a locked menu changes nothing a user sees.
    icon_ = type == 2 ? "icon_menu_logo_lock" : name;
    item_->setIconName(icon_);
    // The icon a user sees, readable beside the items (the tray icon is no widget).
    if (menu_)
        menu_->setProperty("statusIcon", QString::fromStdString(icon_));
}

namespace {

// Holds no state of its own: the account, lock, settings, region and VPN answers come from their
// managers at the moment of the call, so a rebuilt menu sees current values.
class ProgramSources final : public RuzStatusMenuSources {
public:
    bool isLoggedOn() override { return RuzAccMgr::shared()->accountState() == RuzAccMgr::kLoggedIn; }
    bool isLocked() override { return RuzUILockManager::isLocked(); }
    bool usePrivateDomain() override
    {
        // The settings model may be null; the switch then counts as off, here and in
        // workBackground.
        auto model = RuzConfigurationManager::defaultManager()->model();
        return model && model->usePrivateDomain();
    }
    bool workBackground() override
    {
        auto model = RuzConfigurationManager::defaultManager()->model();
        return model && model->workBackground();
    }
    std::string currentRegion() override { return ZovoDynamicDomainService::sharedInstance().currentRegion(); }
    bool hasUpgradeInfo() override { return false; }
    int vpnState() override { return RuzVpnManager::getVpnConnectStatus(); }
    // Mapped to 1 and 0 because _onPostLoginDataReady compares the value with 1.
    int vpnAvailability() override { return RuzAccMgr::shared()->isVpnAvailable() ? 1 : 0; }
};

}  // namespace

std::shared_ptr<RuzStatusMenuSources> MakeProgramStatusMenuSources()
{
    return std::make_shared<ProgramSources>();
}

// Passes settings changes on to the menu. The QPointer makes a change that arrives after the menu
// was freed go unheard.
struct RuzStatusMenuObservers::Settings final : RuzConfigurationDelegate {
    QPointer<RuzMacStatusMenu> menu;
    void onConfigurationChanged(const std::shared_ptr<RuzConfigurationModel>&) override
    {
        if (menu)
            menu->onConfigurationChanged();
    }
};

RuzStatusMenuObservers::RuzStatusMenuObservers(RuzMacStatusMenu* menu) : settings_(std::make_shared<Settings>())
{
    settings_->menu = menu;
    RuzConfigurationManager::addObserver(settings_);
    // The handlers below copy this pointer and do not capture this, so they depend on the menu's
    // lifetime and not on that of the observers object.
    QPointer<RuzMacStatusMenu> target(menu);
    NotificationCenter& center = NotificationCenter::Default();
    tokens_.push_back(center.AddObserver(kRuzUILockStateDidChangeNotification, nullptr, [target](const Notification&) {
        if (target)
            target->_onUILockStateDidChange();
    }));
    tokens_.push_back(center.AddObserver(kRuzAccMgrPostLoginDataReadyNotification, nullptr, [target](const Notification&) {
        if (target)
            target->_onPostLoginDataReady();
    }));
    tokens_.push_back(center.AddObserver(kRuzUpgradeInfoDidUpdateNotification, nullptr, [target](const Notification&) {
        if (target)
            target->_onUpgradeInfoDidUpdate();
    }));
    // A logout leaves no post-login data to refresh the menu: the items of a
    // logged-in user (lock, log in again, change account) go with the state.
    tokens_.push_back(center.AddObserver(kRuzAccMgrAccountStateDidChangeNotification, nullptr,
                                         [target](const Notification&) {
                                             if (target)
                                                 target->_refreshUIForCurrentState();
                                         }));
}

// Passes VPN state changes to the menu in the same way, and drops them once the menu is gone.
struct RuzStatusMenuVpnObserver::Vpn final : RuzVpnObserverDelegate {
    QPointer<RuzMacStatusMenu> menu;
    void vynvpnStatusModify(int32_t status, int32_t errType) override
    {
        if (menu)
            menu->vynvpnStatusModify(status, errType);
    }
};

// vpn_ keeps the observer alive, so this object has to be held for as long as the icon should
// follow the VPN state.
RuzStatusMenuVpnObserver::RuzStatusMenuVpnObserver(RuzMacStatusMenu* menu) : vpn_(std::make_shared<Vpn>())
{
    vpn_->menu = menu;
    RuzVpnManager::addWeakObserver(vpn_);
}

RuzStatusMenuObservers::~RuzStatusMenuObservers()
{
    // Removes the notification handlers by the tokens kept at registration; a handler whose token
    // was not stored could not be taken out here.
    for (auto& t : tokens_)
        NotificationCenter::Default().RemoveObserver(t);
}
