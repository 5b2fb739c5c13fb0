// The tray item: its menu offers the main actions without the main window,
// its icon shows the VPN state (off, blinking while connecting, on, locked).
// What it reads of the account, lock, settings, upgrade and VPN state comes
// through one sources interface; the tray itself through a status-item seam.
#pragma once

#include <QMenu>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/foundation/runtime/notification_center.h"

// What the menu shows depends on (the managers behind it land separately).
class RuzStatusMenuSources {
public:
    virtual ~RuzStatusMenuSources() = default;
    virtual bool isLoggedOn() = 0;
    virtual bool isLocked() = 0;
    virtual bool usePrivateDomain() = 0;
    virtual bool workBackground() = 0;
    virtual std::string currentRegion() = 0;
    virtual bool hasUpgradeInfo() = 0;
    // 0 inactive, 1 connecting, 2 connected.
    virtual int vpnState() = 0;
    // The post-login data's VPN availability (1: available).
    virtual int vpnAvailability() { return 1; }
};

// The main-window controller's commands; every one is optional.
class RuzMacSettingViewControllerDelegate {
public:
    virtual ~RuzMacSettingViewControllerDelegate() = default;
    virtual void upgradeCellClick() {}
    virtual void commonSettingCellClick() {}
    virtual void lockCellClick() {}
    virtual void reloginCellClick() {}
    virtual void changeAccountCellClick() {}
    virtual void exitCellClick() {}
    // The settings list's other commands.
    virtual void logoutCellClick(bool) {}
    virtual void dumpCellClick() {}
    virtual void aboutCellClick() {}
    virtual void messageCellClick() {}
    virtual void feedCellClick() {}
    virtual void helpCellClick() {}
    virtual void connectServerCellClick() {}
};

// The tray's place on the desktop: a QSystemTrayIcon in the program, a recorder in tests.
class RuzStatusItem {
public:
    virtual ~RuzStatusItem() = default;
    virtual void setIconName(const std::string& name) = 0;
    virtual void setMenu(QMenu* menu) = 0;
};

class RuzMacStatusMenu : public QObject {
    Q_OBJECT
public:
    static constexpr int64_t kBlinkMs = 500;
    // The analytics page of every item's click.
    static constexpr const char* kAnalyticsPage = "系统托盘";
    // The analytics element of an item's key (empty for none).
    static std::string analyticsElement(const std::string& key);

    // Made once with its sources and a maker of status items (the tray by default).
    static RuzMacStatusMenu* share();
    // The menu when one is installed; never makes one.
    static RuzMacStatusMenu* installed();
    static void install(std::shared_ptr<RuzStatusMenuSources> sources,
                        std::function<std::unique_ptr<RuzStatusItem>()> makeItem = {});
    // Frees the one instance (the end of a test or of the program).
    static void reset();
    static void reload();

    QPointer<QObject> delegateObject;  // keeps the delegate's lifetime known
    RuzMacSettingViewControllerDelegate* delegate = nullptr;
    // Shows the main window; the program sets it.
    std::function<void()> showMainWindow;
    std::function<void()> openLogDirectory;

    unsigned type = 0;
    RuzStatusItem* statusItem() const { return item_.get(); }
    QMenu* menu() const { return menu_; }
    std::vector<std::string> keys() const;
    std::string iconName() const { return icon_; }
    bool blinking() const { return blinking_; }

    void vynvpnStatusModify(int state, int errType);
    void onConfigurationChanged();
    void _onUILockStateDidChange();
    void _onPostLoginDataReady();
    void _onUpgradeInfoDidUpdate();
    void _refreshUIForCurrentState();
    void _reload();
    // Runs the item of `key`, as a click on it does.
    void itemAction(const std::string& key);
    static std::vector<std::string> _filterOverseasHiddenLock(std::vector<std::string> keys, const std::string& region);
    void _setStatusButtonImageWithImgName(const std::string& name);

private:
    RuzMacStatusMenu() = default;
    ~RuzMacStatusMenu() override;
    void stopTimer();
    void startTimer();
    void tick();

    std::shared_ptr<RuzStatusMenuSources> sources_;
    std::function<std::unique_ptr<RuzStatusItem>()> makeItem_;
    std::unique_ptr<RuzStatusItem> item_;
    QPointer<QMenu> menu_;
    std::string icon_;
    bool blinking_ = false;
    int timerGeneration_ = 0;
};

// Makes the real tray item (QSystemTrayIcon); either button opens the menu.
std::unique_ptr<RuzStatusItem> MakeSystemTrayItem();

// The program's sources: the account manager's state, the settings'
// private-server and background-only switches, the dynamic-domain region,
// the VPN facade's connection state, the UI lock of the account. The upgrade
// information is not in the program yet: none until it is.
std::shared_ptr<RuzStatusMenuSources> MakeProgramStatusMenuSources();

// What the menu observes: the settings, and the UI lock, post-login and
// upgrade notifications. Lives as long as the menu should hear them.
class RuzStatusMenuObservers {
public:
    explicit RuzStatusMenuObservers(RuzMacStatusMenu* menu);
    ~RuzStatusMenuObservers();

private:
    struct Settings;
    std::shared_ptr<Settings> settings_;
    std::vector<NotificationToken> tokens_;
};

// The VPN facade's state changes reach the menu (this makes the facade).
class RuzStatusMenuVpnObserver {
public:
    explicit RuzStatusMenuVpnObserver(RuzMacStatusMenu* menu);

private:
    struct Vpn;
    std::shared_ptr<Vpn> vpn_;
};

inline constexpr const char* kRuzUILockStateDidChangeNotification = "RuzUILockStateDidChangeNotification";
inline constexpr const char* kRuzAccMgrPostLoginDataReadyNotification = "RuzAccMgrPostLoginDataReadyNotification";
inline constexpr const char* kRuzUpgradeInfoDidUpdateNotification = "RuzUpgradeInfoDidUpdateNotification";
inline constexpr const char* kRuzAccMgrAccountStateDidChangeNotification = "RuzAccMgrAccountStateDidChangeNotification";
