// The tray item's menu per account state, private server and region, its
// icon per VPN state on the virtual clock, and the clicks.
#include <QLabel>
#include <QMenu>

#include <gmock/gmock.h>

#include "app/api/fake_acc_mgr.h"
#include "app/foundation/platform/bundle.h"
#include <filesystem>

#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/seam.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/testkit/neighbours/neighbour_fakes.h"
#include "app/shell/ruz_mac_status_menu.h"
#include "app/shell/tests/shell_fixture.h"
#include "app/testkit/screen.h"

namespace {

// Checks the tray menu against faked inputs. A test sets fields of the fake sources, then calls a
// refresh, a status change or a click, or posts a notification, and reads back the menu keys, the
// icon names and the recorded calls. The menu pulls its state from the sources, so a changed field
// alone shows nothing until such a call. Blinking runs on the fixture's manual clock and moves
// only when a test advances it. The last test swaps the fake for the program's own sources over a
// fake account manager.
struct FakeSources final : RuzStatusMenuSources {
    bool loggedOn = false, locked = false, priv = false, background = false, upgrade = false;
    std::string region;
    int vpn = 0;
    bool isLoggedOn() override { return loggedOn; }
    bool isLocked() override { return locked; }
    bool usePrivateDomain() override { return priv; }
    bool workBackground() override { return background; }
    std::string currentRegion() override { return region; }
    bool hasUpgradeInfo() override { return upgrade; }
    int vpnState() override { return vpn; }
};

// Writes into a list owned by the fixture, because the menu owns the item and may drop it while
// the test still needs the names. The menu handed over is ignored; tests read it from the menu
// object.
struct RecordingItem final : RuzStatusItem {
    std::vector<std::string>* icons;
    explicit RecordingItem(std::vector<std::string>* i) : icons(i) {}
    void setIconName(const std::string& n) override { icons->push_back(n); }
    void setMenu(QMenu*) override {}
};

// All callbacks append to one list, so a test can check their order across different actions as
// well as their number.
struct RecordingDelegate final : RuzMacSettingViewControllerDelegate {
    std::vector<std::string> calls;
    void upgradeCellClick() override { calls.push_back("upgrade"); }
    void commonSettingCellClick() override { calls.push_back("settings"); }
    void lockCellClick() override { calls.push_back("lock"); }
    void reloginCellClick() override { calls.push_back("relogin"); }
    void changeAccountCellClick() override { calls.push_back("change"); }
    void exitCellClick() override { calls.push_back("exit"); }
};

class StatusMenu : public ShellFixture {
protected:
    StatusMenu() : sources_(std::make_shared<FakeSources>())
    {
        // The factory makes a fresh item whenever the menu asks for one, and each of them records
        // into the same icons_.
        RuzMacStatusMenu::install(sources_, [this] { return std::make_unique<RecordingItem>(&icons_); });
        menu_ = RuzMacStatusMenu::share();
        menu_->delegate = &delegate_;
        // These two callbacks share the delegate's list, so the order of showing the window and
        // calling the delegate can be seen.
        menu_->showMainWindow = [this] { delegate_.calls.push_back("show"); };
        menu_->openLogDirectory = [this] { delegate_.calls.push_back("logs"); };
    }
    // Runs before the members are destroyed. The menu still holds a raw pointer to delegate_ and
    // callbacks that captured this fixture.
    ~StatusMenu() override { RuzMacStatusMenu::reset(); }
    std::shared_ptr<FakeSources> sources_;
    std::vector<std::string> icons_;
    RecordingDelegate delegate_;
    RuzMacStatusMenu* menu_;
};

TEST_F(StatusMenu, KeysPerStatePrivateServerAndRegion)
{
    // A "-" stands for a separator. A private server removes the upload item, and for a logged-in
    // user also the change item; the global region removes the lock item; a locked session keeps
    // only unlock and logs, whatever else applies to the account.
    struct Row {
        const char* name;
        bool loggedOn, locked, priv;
        const char* region;
        std::vector<std::string> keys;
    } rows[] = {
        {"logged-out", false, false, false, "",
         {"MENU_kOpenMainWindow", "-", "MENU_kUpload", "-", "MENU_kSystemEditor", "MENU_kLogSystem", "MENU_kQuit"}},
        {"logged-out-private", false, false, true, "",
         {"MENU_kOpenMainWindow", "-", "MENU_kSystemEditor", "MENU_kLogSystem", "MENU_kQuit"}},
        {"logged-in", true, false, false, "cn",
         {"MENU_kOpenMainWindow", "-", "MENU_kUpload", "-", "MENU_kSystemEditor", "MENU_kLogSystem", "MENU_kLock", "-",
          "MENU_kRelogin", "MENU_kChange", "-", "MENU_kQuit"}},
        {"logged-in-global", true, false, false, "global",
         {"MENU_kOpenMainWindow", "-", "MENU_kUpload", "-", "MENU_kSystemEditor", "MENU_kLogSystem", "MENU_kRelogin",
          "MENU_kChange", "-", "MENU_kQuit"}},
        {"logged-in-private", true, false, true, "",
         {"MENU_kOpenMainWindow", "-", "MENU_kSystemEditor", "MENU_kLogSystem", "MENU_kLock", "-", "MENU_kRelogin",
          "MENU_kQuit"}},
        {"locked", true, true, false, "", {"MENU_kUnlock", "MENU_kLogSystem"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row sets all four fields, so nothing carries over from the row before.
        sources_->loggedOn = r.loggedOn;
        sources_->locked = r.locked;
        sources_->priv = r.priv;
        sources_->region = r.region;
        menu_->_refreshUIForCurrentState();
        EXPECT_EQ(menu_->keys(), r.keys);
        // An action carries its key as data and shows the localized text of that key, so the two
        // are compared here. Separators have no key.
        for (QAction* a : menu_->menu()->actions()) {
            if (a->isSeparator())
                continue;
            EXPECT_EQ(a->text().toStdString(), LocalizedString(a->data().toString().toStdString()));
        }
        SaveScreen(menu_->menu(), std::string("shell-tray-menu-") + r.name);
    }
}

TEST_F(StatusMenu, RedDotOnlyWithUpgradeInformation)
{
    menu_->_refreshUIForCurrentState();
    QAction* upload = menu_->menu()->findChild<QAction*>("MENU_kUpload");
    ASSERT_NE(upload, nullptr);
    // An image of its own, so it stays usable after the update below rebuilds the menu.
    QImage blank = upload->icon().pixmap(8, 8).toImage();
    sources_->upgrade = true;
    menu_->_onUpgradeInfoDidUpdate();
    // Looked up again, because the rebuild may have replaced the action that the earlier pointer
    // refers to.
    upload = menu_->menu()->findChild<QAction*>("MENU_kUpload");
    QImage dot = upload->icon().pixmap(8, 8).toImage();
    // Pixel (4, 4) is the middle of the 8 by 8 icon, away from the rim where the dot's colour
    // blends with the background.
    EXPECT_EQ(QColor(dot.pixel(4, 4)).red(), 0xF5);
    EXPECT_EQ(qAlpha(blank.pixel(4, 4)), 0);
    SaveScreen(menu_->menu(), "shell-tray-menu-upgrade");
}

TEST_F(StatusMenu, BlinksWhileConnectingOnTheVirtualClock)
{
    menu_->_refreshUIForCurrentState();
    // Drops the icon names of the first refresh, so the counts below cover blinking only.
    icons_.clear();
    menu_->vynvpnStatusModify(1, 0);
    EXPECT_TRUE(menu_->blinking());
    // The first icon is set at once and the interval is 500 ms. At 499 ms there is still one
    // entry, at 500 ms there are two and at 1000 ms three.
    rt_->Advance(499);
    EXPECT_EQ(icons_.size(), 1u) << "fired once at once";
    rt_->Advance(1);
    rt_->Advance(500);
    EXPECT_EQ(icons_.size(), 3u);
    // Two icons alternate, so the first and third entries match and the second differs.
    EXPECT_NE(icons_[0], icons_[1]);
    EXPECT_EQ(icons_[0], icons_[2]);
    menu_->vynvpnStatusModify(2, 0);
    EXPECT_FALSE(menu_->blinking());
    EXPECT_EQ(menu_->iconName(), "icon_menu_logo");
    size_t n = icons_.size();
    // 2000 ms would be four more blinks if the timer were still running.
    rt_->Advance(2000);
    EXPECT_EQ(icons_.size(), n) << "no timer after connecting";
}

TEST_F(StatusMenu, LockedShowsTheLockWhateverTheVpn)
{
    sources_->loggedOn = true;
    sources_->locked = true;
    sources_->vpn = 2;
    menu_->_onUILockStateDidChange();
    EXPECT_EQ(menu_->iconName(), "icon_menu_logo_lock");
    // A VPN that starts connecting must not begin to blink over the lock icon.
    menu_->vynvpnStatusModify(1, 0);
    EXPECT_FALSE(menu_->blinking());
    EXPECT_EQ(menu_->iconName(), "icon_menu_logo_lock");
    // Unlocking from the tray only shows the main window; it makes no call to the delegate.
    menu_->itemAction("MENU_kUnlock");
    menu_->itemAction("MENU_kLogSystem");
    EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"show", "logs"}));
}

TEST_F(StatusMenu, ClicksAndTheConnectingRefusal)
{
    auto journal = std::make_shared<NeighbourJournal>();
    // Replaces the analytics manager for this test, so click events land in the journal.
    ScopedSeam<RUZAnalyticsManager> analytics(std::make_shared<RecordingAnalyticsManager>(journal));
    sources_->loggedOn = true;
    menu_->_refreshUIForCurrentState();
    // Calls the handler directly, so the keys need not be in the current menu; the last one is
    // unknown and must do nothing.
    for (const char* key : {"MENU_kOpenMainWindow", "MENU_kUpload", "MENU_kSystemEditor", "MENU_kLogSystem",
                            "MENU_kLock", "MENU_kRelogin", "MENU_kChange", "MENU_kQuit", "nothing"})
        menu_->itemAction(key);
    // The delegate is called first and the window shown after it. By item this reads: show;
    // upgrade, show; settings, show; logs; lock, show; relogin, show; change, show; exit. Logs and
    // quit do not bring up the window.
    EXPECT_EQ(delegate_.calls,
              (std::vector<std::string>{"show", "upgrade", "show", "settings", "show", "logs", "lock", "show",
                                        "relogin", "show", "change", "show", "exit"}));
    EXPECT_EQ(*journal, (NeighbourJournal{
                            "RUZAnalyticsManager click 系统托盘|系统托盘_打开主面板|",
                            "RUZAnalyticsManager click 系统托盘|系统托盘_检查更新|",
                            "RUZAnalyticsManager click 系统托盘|系统托盘_通用设置|",
                            "RUZAnalyticsManager click 系统托盘|系统托盘_查看日志|",
                            "RUZAnalyticsManager click 系统托盘|系统托盘_锁定|",
                            "RUZAnalyticsManager click 系统托盘|系统托盘_重新登录|",
                            "RUZAnalyticsManager click 系统托盘|系统托盘_切换账号|",
                            "RUZAnalyticsManager click 系统托盘|系统托盘_退出|",
                        }))
        << "one click event per item, none for an unknown key";
    journal->clear();
    delegate_.calls.clear();
    // No refresh follows, so the refusal shows that the VPN state is read at the moment of the
    // click.
    sources_->vpn = 1;
    // Triggered through the action itself, which also covers its connection to the handler; the
    // next click goes straight to the handler.
    menu_->menu()->findChild<QAction*>("MENU_kRelogin")->trigger();
    menu_->itemAction("MENU_kChange");
    EXPECT_TRUE(delegate_.calls.empty());
    EXPECT_TRUE(log_->has("I [RuzMacStatusMenu] 连接中，菜单操作已忽略"));
    menu_->itemAction("MENU_kOpenMainWindow");
    menu_->itemAction("MENU_kQuit");
    EXPECT_EQ(delegate_.calls, (std::vector<std::string>{"show", "exit"})) << "open and quit work while connecting";
    EXPECT_EQ(journal->size(), 2u) << "a refused click sends no event";
}

TEST_F(StatusMenu, NotificationsAndSettingsRefreshTheMenu)
{
    // The settings manager of a new user, in a folder of the test's own.
    char tmpl[] = "/tmp/zv_tray_XXXXXX";
    std::string root = mkdtemp(tmpl);
    ScopedSeam<Paths> paths(std::make_shared<FakePaths>(root));
    // Discards a manager that an earlier test may have left, so the next one is built on the paths
    // set above.
    RuzConfigurationManager::resetDefaultManagerForTesting();
    // On the heap, so the test can end the observation before it tears down the settings.
    auto observers = std::make_unique<RuzStatusMenuObservers>(menu_);
    // The fake does not read the settings, so the field is set by hand; the real setting below
    // serves only to cause the change event.
    sources_->priv = true;
    RuzConfigurationManager::setUsePrivateDomain(true);
    // The settings change reaches the menu through the main queue and needs this run. The
    // notifications further down take effect within Post.
    rt_->RunUntilIdle();
    EXPECT_THAT(menu_->keys(), ::testing::Not(::testing::Contains("MENU_kUpload"))) << "a settings change rebuilds";
    sources_->priv = false;
    sources_->loggedOn = true;
    NotificationCenter::Default().Post(kRuzAccMgrPostLoginDataReadyNotification);
    // type is 0 when logged out, 1 when logged in and 2 when locked.
    EXPECT_EQ(menu_->type, 1u);
    EXPECT_THAT(menu_->keys(), ::testing::Contains("MENU_kLock"));
    sources_->locked = true;
    sources_->vpn = 2;
    NotificationCenter::Default().Post(kRuzUILockStateDidChangeNotification);
    EXPECT_EQ(menu_->keys(), (std::vector<std::string>{"MENU_kUnlock", "MENU_kLogSystem"}));
    EXPECT_EQ(menu_->iconName(), "icon_menu_logo_lock");
    sources_->locked = false;
    sources_->upgrade = true;
    NotificationCenter::Default().Post(kRuzUpgradeInfoDidUpdateNotification);
    // The session is already unlocked in the sources, yet type stays 2, because the upgrade
    // notification does not work out the state again. The account notification below does.
    EXPECT_EQ(menu_->type, 2u) << "an upgrade only rebuilds the menu of the current state";
    // A logout: the items of a logged-out user, the icon off.
    sources_->loggedOn = false;
    sources_->vpn = 0;
    NotificationCenter::Default().Post(kRuzAccMgrAccountStateDidChangeNotification);
    EXPECT_EQ(menu_->type, 0u);
    EXPECT_THAT(menu_->keys(), ::testing::Not(::testing::Contains("MENU_kRelogin")));
    EXPECT_EQ(menu_->iconName(), "icon_menu_logo_off");
    // The observers go first, then the queue is emptied, so no pending refresh runs after the
    // manager is reset. The manager has to go before its folder is removed and the old paths
    // return.
    observers.reset();
    rt_->RunUntilIdle();
    RuzConfigurationManager::resetDefaultManagerForTesting();
    std::filesystem::remove_all(root);
}

TEST_F(StatusMenu, BackgroundModeDropsTheItem)
{
    menu_->_refreshUIForCurrentState();
    // Proves that there was an item, so the null after the reload means it was dropped and not
    // that it never existed.
    EXPECT_NE(menu_->statusItem(), nullptr);
    sources_->background = true;
    RuzMacStatusMenu::reload();
    EXPECT_EQ(menu_->statusItem(), nullptr);
    EXPECT_TRUE(log_->has("D [RuzMacStatusMenu] L310 后台运行模式，隐藏菜单栏图标"));
}

TEST_F(StatusMenu, IconsAsDrawn)
{
    QWidget strip;
    strip.setObjectName("trayIcons");
    // Five slots of 40 pixels make a strip 200 wide. The icons start at x = 8, 48, 88, 128 and
    // 168, and y = 9 centres 22 pixels in the height of 40.
    strip.resize(5 * 40, 40);
    strip.setAutoFillBackground(true);
    int x = 8;
    for (const char* n : {"icon_menu_logo", "icon_menu_logo_off", "icon_menu_logo_lock", "redround", "clearround"}) {
        // The strip is the parent and deletes the labels when it leaves scope.
        auto* l = new QLabel(&strip);
        l->setPixmap(RuzImage(QString(":/images/%1.svg").arg(n), QSize(22, 22)));
        l->setGeometry(x, 9, 22, 22);
        x += 40;
    }
    SaveScreen(&strip, "shell-tray-icons");
}

}  // namespace

namespace {

// The program's sources read the post-login data's VPN availability from the
// account manager: an account without VPN shows the off icon.
TEST_F(StatusMenu, ProgramSourcesTakeVpnAvailabilityFromTheAccount)
{
    auto account = std::make_shared<FakeAccMgr>();
    // install returns the manager that was in place, and the end of the test puts it back for
    // later tests.
    auto previous = RuzAccMgr::install(account);
    auto sources = MakeProgramStatusMenuSources();
    account->setVpnAvailable(false);
    EXPECT_EQ(sources->vpnAvailability(), 0);
    // The same sources object must report the new value, so availability is read from the account
    // on each call and not kept from its creation.
    account->setVpnAvailable(true);
    EXPECT_EQ(sources->vpnAvailability(), 1);
    RuzAccMgr::install(previous);
}

}  // namespace
