// The settings menu, the preferences pane and the common settings page as a
// user meets them in the main window: which rows each situation offers, what
// a choice does and when, the sections of the pane, and every box writing
// its setting (the autostart entry and the proxy notice included).
#include <QLabel>
#include <QMouseEvent>

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "app/foundation/launch/ruz_launch_agent_manager.h"
#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/platform/workspace.h"
#include "app/shell/settings/ruz_mac_comm_setting_view_controller.h"
#include "app/shell/settings/ruz_mac_option_view_controller.h"
#include "app/shell/settings/ruz_mac_setting_view_controller.h"
#include "app/shell/settings/ruz_private_adress_setting_view_controller.h"
#include "app/shell/settings/settings_screens.h"
#include "app/shell/settings/tests/settings_screen.h"
#include "app/uikit/ui_button.h"
#include "app/uikit/ui_image_view.h"
#include "app/uikit/ui_view.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/ruz_alert_content_view.h"

namespace {

using ::testing::ElementsAre;
using Groups = RuzMacSettingViewController::Groups;

// Records the delegate calls, and whether the menu was still shown at each.
struct MenuDelegate final : QObject, RuzMacSettingViewControllerDelegate {
    std::vector<std::string> calls;
    // Optional: while it is empty, add() records "(menu gone)", so a test that cares about the
    // order must set it before opening the menu.
    std::function<bool()> menuShown;
    // Asks menuShown at the moment of the call, so the suffix fixes the order of call and
    // dismissal. A lock call made after the menu is dismissed is kept as "lock (menu gone)", one
    // made before it as "lock (menu open)".
    void add(const std::string& c) { calls.push_back(c + (menuShown && menuShown() ? " (menu open)" : " (menu gone)")); }
    void upgradeCellClick() override { add("upgrade"); }
    void commonSettingCellClick() override { add("common"); }
    void lockCellClick() override { add("lock"); }
    void reloginCellClick() override { add("relogin"); }
    void changeAccountCellClick() override { add("changeAccount"); }
    void exitCellClick() override { add("exit"); }
    // The flag goes into the record as a digit, so an expected "logout 0" also checks that false
    // was passed.
    void logoutCellClick(bool b) override { add(std::string("logout ") + (b ? "1" : "0")); }
    void dumpCellClick() override { add("dump"); }
    void aboutCellClick() override { add("about"); }
    void messageCellClick() override { add("message"); }
    void feedCellClick() override { add("feed"); }
    void helpCellClick() override { add("help"); }
    void connectServerCellClick() override { add("connect"); }
};

// Fixture for the menu: setFacts() prepares the account, private-mode and region facts, then
// open() presents a new menu that is built from them.
class SettingsMenu : public SettingsScreen {
protected:
    // A fresh menu over the main window, for the facts of the moment.
    RuzMacSettingViewController* open(MenuDelegate* d = nullptr)
    {
        // Made without a parent. A test that dismisses the menu itself also deletes it, while a
        // choice made in the menu destroys it, so deleting it after a click would free it twice.
        auto* menu = new RuzMacSettingViewController;
        // MenuDelegate is both a QObject and the callback interface, so one object fills both
        // parameters.
        if (d) menu->setDelegate(d, d);
        root()->presentViewController(menu, false);
        // Lets queued work from the presentation run, so callers get a menu that is ready to be
        // read and clicked.
        drain();
        return menu;
    }
    void setFacts(bool logon, bool priv, bool overseas)
    {
        // A plain field of the scripted manager: setting it posts no notification. Call setFacts()
        // before open(), because a menu already on screen is not told of the change here.
        acc->state = logon ? RuzAccMgr::kLoggedIn : RuzAccMgr::kLoggedOut;
        model()->setUsePrivateDomain(priv);
        // The service is shared by the whole process. SettingsScreen resets it before and after
        // each test, so a region chosen here is not meant to outlive the test.
        ZovoDynamicDomainService::sharedInstance().presetRegionForOverseasBuild(overseas ? "global" : "mainland");
    }
};

// Runs through the eight combinations of logged on, private mode and overseas, comparing groups
// and row order exactly, then the sizes that follow from them.
TEST_F(SettingsMenu, EachSituationListsItsRowsInOneTable)
{
    struct Row {
        bool logon, priv, overseas;
        Groups groups;
    };
    // The table shows what each fact controls. Being logged on adds the RELOGIN group, and private
    // mode removes messages, help, about, upgrade, feedback, contact and account change. Overseas
    // removes help, contact and LOCK. LOCK therefore needs a mainland logon, and for a logged-out
    // private user the region makes no difference. The common, dump and LOG rows appear in all
    // eight.
    const Row rows[] = {
        {true, true, false, {{"RuzPadPersona_common", "RuzPadPersona_dump"}, {"LOG", "LOCK"}, {"RELOGIN", "RuzPadPersona_cancel"}}},
        {true, true, true, {{"RuzPadPersona_common", "RuzPadPersona_dump"}, {"LOG"}, {"RELOGIN", "RuzPadPersona_cancel"}}},
        {true, false, false,
         {{"RuzPadPersona_common", "RuzPadPersona_mssage", "RuzPadPersona_dump", "RuzPadPersona_useHelp"},
          {"RuzPadPersona_about", "RuzPadPersona_UPDRAGE", "RuzPadPersona_feedback", "LOG", "RuzPadPersona_connectUs", "LOCK"},
          {"RELOGIN", "RuzPadPersona_changeAccount", "RuzPadPersona_cancel"}}},
        {true, false, true,
         {{"RuzPadPersona_common", "RuzPadPersona_mssage", "RuzPadPersona_dump"},
          {"RuzPadPersona_about", "RuzPadPersona_UPDRAGE", "RuzPadPersona_feedback", "LOG"},
          {"RELOGIN", "RuzPadPersona_changeAccount", "RuzPadPersona_cancel"}}},
        {false, true, false, {{"RuzPadPersona_common", "RuzPadPersona_dump"}, {"LOG"}}},
        {false, true, true, {{"RuzPadPersona_common", "RuzPadPersona_dump"}, {"LOG"}}},
        {false, false, false,
         {{"RuzPadPersona_common", "RuzPadPersona_dump", "RuzPadPersona_useHelp"},
          {"RuzPadPersona_about", "RuzPadPersona_UPDRAGE", "RuzPadPersona_feedback", "LOG"}}},
        {false, false, true,
         {{"RuzPadPersona_common", "RuzPadPersona_dump"},
          {"RuzPadPersona_about", "RuzPadPersona_UPDRAGE", "RuzPadPersona_feedback", "LOG"}}},
    };
    for (const Row& r : rows) {
        const std::string name = std::string("settings-menu-") + (r.logon ? "logon" : "logout") +
                                 (r.priv ? "-private" : "") + (r.overseas ? "-overseas" : "-mainland");
        setFacts(r.logon, r.priv, r.overseas);
        RuzMacSettingViewController* menu = open();
        EXPECT_EQ(menu->dataSource(), r.groups) << name;
        size_t rows_ = 0;
        for (const auto& g : r.groups) rows_ += g.size();
        // Each row takes 32, each group 16, and 4 is added once. Logged on, not private, mainland
        // has 4 + 6 + 3 = 13 rows in 3 groups: 416 + 48 + 4 = 468. Logged on, private, overseas
        // has 5 rows in 3 groups: 160 + 48 + 4 = 212.
        EXPECT_EQ(menu->tableviewHeigh(), static_cast<int>(32 * rows_ + 16 * r.groups.size() + 4)) << name;
        EXPECT_EQ(menu->tableBackground()->height(), menu->tableviewHeigh()) << name;
        // The menu's view fills the whole window although the list is smaller, which is how a
        // click beside the list can still reach the menu and close it.
        EXPECT_EQ(menu->view()->size(), QSize(800, 548)) << name;
        // Icons only in the first group; the title at 38 beside one, else 16.
        for (size_t g = 0; g < r.groups.size(); ++g)
            for (const std::string& key : r.groups[g]) {
                RuzMacSettingTableViewCell* cell = menu->cellFor(key);
                // Must stop the test on null, since the following checks dereference the cell.
                ASSERT_NE(cell, nullptr) << key;
                EXPECT_EQ(cell->textLabel_leftPadding(), g == 0 ? 38 : 16) << key;
                EXPECT_EQ(cell->textLabel()->x(), g == 0 ? 38 : 16) << key;
                EXPECT_FALSE(cell->title().isEmpty());
                // A text lookup that falls back to its key would still give a non-empty title, so
                // the title is compared with the key as well.
                EXPECT_NE(cell->title().toStdString(), key) << "a text for " << key;
            }
        SaveScreen(mainWindow(), name);
        // Dismissed before it is deleted, so root() holds no presented controller when the next
        // situation opens its menu.
        menu->dismissViewController(false);
        delete menu;
    }
    // Logged out, mainland: 32 x 7 + 16 x 2 + 4.
    setFacts(false, false, false);
    RuzMacSettingViewController* menu = open();
    EXPECT_EQ(menu->tableviewHeigh(), 260);
    menu->dismissViewController(false);
    delete menu;
}

// Each key gets a new menu, because a choice closes and destroys the one it was made in.
TEST_F(SettingsMenu, ChoicesReachTheDelegateInTheirOrder)
{
    // The one situation that offers all thirteen keys of the table below. With other facts
    // cellFor() would find no cell for some of them.
    setFacts(true, false, false);
    RecordingWorkspace* ws = nullptr;
    auto workspace = std::make_shared<RecordingWorkspace>();
    // A plain pointer for reading the record later. The local shared pointer keeps the object
    // alive to the end of the test.
    ws = workspace.get();
    ScopedSeam<Workspace, RecordingWorkspace> workspaceSeam(workspace);
    RuzLogManager::Info("a line, so the log folder exists");
    drain();

    MenuDelegate d;
    RuzMacSettingViewController* current = nullptr;
    // Captures current by reference, so one predicate follows each menu the loop opens. It only
    // compares addresses and never dereferences current, so a menu already destroyed does no harm
    // here.
    d.menuShown = [this, &current] { return current && root()->presentedViewController() == current; };
    struct Row {
        const char* key;
        const char* call;   // "" for none
        const char* element;
    };
    // Two rows differ from the rest: LOCK reaches the delegate after the menu is dismissed, and
    // LOG is handled without a delegate call. The others call while the menu is still presented,
    // so moving the dismissal ahead of the call would change their suffix and fail the test.
    const Row rows[] = {
        {"RuzPadPersona_common", "common (menu open)", "通用设置"},
        {"RuzPadPersona_mssage", "message (menu open)", "我的消息_消息列表"},
        {"RuzPadPersona_dump", "dump (menu open)", "诊断功能_诊断"},
        {"RuzPadPersona_useHelp", "help (menu open)", "导航栏_使用帮助"},
        {"RuzPadPersona_about", "about (menu open)", "关于"},
        {"RuzPadPersona_UPDRAGE", "upgrade (menu open)", "导航栏_检查更新"},
        {"RuzPadPersona_feedback", "feed (menu open)", "导航栏_建议反馈"},
        {"LOG", "", "导航栏_查看日志"},
        {"RuzPadPersona_connectUs", "connect (menu open)", "导航栏_联系我们"},
        {"LOCK", "lock (menu gone)", "锁定"},
        {"RELOGIN", "relogin (menu open)", "导航栏_重新登录"},
        {"RuzPadPersona_changeAccount", "changeAccount (menu open)", "导航栏_切换账号"},
        {"RuzPadPersona_cancel", "logout 0 (menu open)", "退出账号"},
    };
    for (const Row& r : rows) {
        // Cleared before the menu opens, not just before the click, so the check on front() also
        // shows that opening wrote nothing to the journal ahead of the analytics entry.
        journal->clear();
        d.calls.clear();
        current = open(&d);
        // Turns null when the menu is destroyed, which lets the test see the deletion. The plain
        // pointer current is stale from then until the next open().
        QPointer<RuzMacSettingViewController> menu(current);
        RuzMacSettingTableViewCell* cell = current->cellFor(r.key);
        ASSERT_NE(cell, nullptr) << r.key;
        click(cell);
        // Runs the queued work, so that dismissal, deletion and the delegate call are all done
        // before they are checked.
        drain();
        EXPECT_TRUE(menu.isNull()) << r.key << ": the menu closes";
        EXPECT_EQ(root()->presentedViewController(), nullptr) << r.key;
        if (*r.call) {
            EXPECT_THAT(d.calls, ElementsAre(r.call)) << r.key;
        } else {
            EXPECT_TRUE(d.calls.empty()) << r.key;
        }
        // The analytics click comes first, on the navigation page.
        ASSERT_FALSE(journal->empty()) << r.key;
        // The entry reads page, element, value, separated by bars. Menu rows have no value, so
        // LOCK gives "RUZAnalyticsManager click 导航栏|锁定|" with nothing after the last bar.
        EXPECT_EQ(journal->front(), std::string("RUZAnalyticsManager click 导航栏|") + r.element + "|") << r.key;
    }
    // The log row opened the log folder.
    ASSERT_EQ(ws->Opened().size(), 1u);
    EXPECT_NE(ws->Opened()[0].find("/"), std::string::npos);

    // A touch outside the list closes the menu without a call.
    d.calls.clear();
    current = open(&d);
    QPointer<RuzMacSettingViewController> menu(current);
    // The point is in the coordinates of the full-window view, clear of the list.
    click(current->view(), QPoint(700, 40));
    drain();
    EXPECT_TRUE(menu.isNull());
    EXPECT_TRUE(d.calls.empty());
    // A delegate gone before the choice is not called.
    {
        // On the heap so that it can be destroyed between opening and choosing. There is no
        // expectation after the click: the case is about getting through it without a call into
        // the destroyed object.
        auto* gone = new MenuDelegate;
        current = open(gone);
        delete gone;
        click(current->cellFor("LOCK"));
        drain();
    }
}

TEST_F(SettingsMenu, UnreadIconAndUpgradeDotFollowTheirSources)
{
    setFacts(true, false, false);
    RuzMacSettingViewController* menu = open();
    // The icon name is the row's key with a digit added, 0 for nothing unread and 1 for unread.
    EXPECT_EQ(menu->cellFor("RuzPadPersona_mssage")->iconName(), "RuzPadPersona_mssage0");
    for (RuzMacSettingTableViewCell* c : menu->cells()) EXPECT_FALSE(c->is_warnning()) << c->title().toStdString();
    // A message list change while the menu is open.
    Json::Value info(Json::objectValue);
    // The unread state travels in the notification itself. The fake message manager is left as it
    // was, so the new icon can only come from this value.
    info["unread"] = true;
    NotificationCenter::Default().Post(RuzMessageListDidChangeNotification, nullptr, info);
    drain();
    // Still the same menu object, so the row was updated in place and the menu was not closed and
    // reopened.
    EXPECT_EQ(root()->presentedViewController(), menu);
    EXPECT_EQ(menu->cellFor("RuzPadPersona_mssage")->iconName(), "RuzPadPersona_mssage1");
    menu->dismissViewController(false);
    delete menu;

    // With upgrade information the upgrade row alone carries the dot.
    Json::Value up(Json::objectValue);
    up["version"] = "9.9.9";
    // Set before the menu opens, so what is tested is the state read while the menu is built.
    upgrade->info = up;
    menu = open();
    for (RuzMacSettingTableViewCell* c : menu->cells()) {
        const bool upgradeRow = c == menu->cellFor("RuzPadPersona_UPDRAGE");
        EXPECT_EQ(c->is_warnning(), upgradeRow) << c->title().toStdString();
        if (upgradeRow) {
            EXPECT_EQ(c->iconName(), "redround");
            // The dot stands in front of the title and moves it from the usual 16 of this group to
            // 30.
            EXPECT_EQ(c->textLabel()->x(), 30);
        }
    }
    // Hovering a row lights it.
    RuzMacSettingTableViewCell* hover = menu->cellFor("RuzPadPersona_about");
    // Built by hand with local, window and global positions, so hovering does not depend on where
    // the real pointer is. sendEvent() delivers at once, so no drain is needed before the check.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(hover, &enter);
    EXPECT_TRUE(hover->hovered());
    SaveScreen(mainWindow(), "settings-menu-unread-upgrade-hover");
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(hover, &leave);
    EXPECT_FALSE(hover->hovered());
    menu->dismissViewController(false);
    delete menu;
}

class Preferences : public SettingsScreen {
protected:
    RuzMacOptionViewController* place()
    {
        // The pane is embedded as a child controller, not presented like the menu. The parent is
        // set first because the geometry is relative to it, and show() comes last because
        // QWidget::setParent() leaves a widget hidden.
        auto* pane = new RuzMacOptionViewController;
        root()->addChildViewController(pane);
        pane->view()->setParent(root()->view());
        pane->view()->setGeometry(kContentX, 0, kContentWidth, 548);
        pane->view()->show();
        drain();
        return pane;
    }
    // Asks isHidden() and not isVisible(), so the answer is about the widget's own flag and not
    // about whether its ancestors are on screen. A null widget counts as not shown.
    static bool shown(QWidget* w) { return w && !w->isHidden(); }
};

TEST_F(Preferences, SectionsFollowThePrivateModeAndTheLogon)
{
    // The logon and unread state are set before place(), so the pane finds them when it is built
    // and no notification is needed.
    acc->state = RuzAccMgr::kLoggedIn;
    messages->unread = true;
    RuzMacOptionViewController* pane = place();
    ASSERT_NE(pane->currentVC(), nullptr);
    // Indexes are the same for pages, buttons and lines: 0 is common settings, 1 messages, 2
    // feedback.
    EXPECT_EQ(pane->currentVC(), pane->page(0));
    EXPECT_TRUE(pane->sectionButton(0)->isSelected());
    EXPECT_TRUE(shown(pane->line(0)));
    EXPECT_FALSE(shown(pane->line(1)));
    EXPECT_TRUE(shown(pane->sectionButton(1)));
    // Sections are 100 apart. Feedback stands at 200 while the messages button is shown and moves
    // to 100 once that button is hidden.
    EXPECT_EQ(pane->feedbackButton_leftPadding(), 200);
    EXPECT_TRUE(shown(pane->redImage()));
    SaveScreen(mainWindow(), "preferences-common-logged-on-unread");

    // Feedback on show, then the private mode: common settings only.
    pane->chooseIndex(2);
    drain();
    EXPECT_EQ(pane->currentVC(), pane->page(2));
    EXPECT_TRUE(shown(pane->line(2)));
    SaveScreen(mainWindow(), "preferences-feedback");
    RuzConfigurationManager::setUsePrivateDomain(true);
    drain();
    // Private mode removes the section on show, so the pane has to fall back to page 0. A logout,
    // further down, leaves the current page in place.
    EXPECT_EQ(pane->currentVC(), pane->page(0));
    EXPECT_FALSE(shown(pane->sectionButton(1)));
    EXPECT_FALSE(shown(pane->sectionButton(2)));
    SaveScreen(mainWindow(), "preferences-private-mode");
    RuzConfigurationManager::setUsePrivateDomain(false);
    drain();
    // Comes back because the account is still logged on. This button needs both a logon and
    // private mode off, while feedback needs only the latter.
    EXPECT_TRUE(shown(pane->sectionButton(1)));
    EXPECT_TRUE(shown(pane->sectionButton(2)));

    // Logging out while the messages section is shown hides its button only.
    pane->chooseIndex(1);
    drain();
    UIViewController* messagesPage = pane->currentVC();
    // State first, then the notification: the field alone tells nobody, and an observer that reads
    // it on the notification must find the new value.
    acc->state = RuzAccMgr::kLoggedOut;
    NotificationCenter::Default().Post(RuzAccMgrAccountStateDidChangeNotification);
    drain();
    EXPECT_FALSE(shown(pane->sectionButton(1)));
    EXPECT_EQ(pane->currentVC(), messagesPage);
    EXPECT_EQ(pane->feedbackButton_leftPadding(), 100);
    // Pages are made once.
    pane->chooseIndex(0);
    UIViewController* common = pane->currentVC();
    pane->chooseIndex(2);
    pane->chooseIndex(0);
    EXPECT_EQ(pane->currentVC(), common);
}

class CommonSettings : public SettingsScreen {
protected:
    CommonSettings()
    {
        // Gives the autostart entry a fixed program path in place of the path of the running test
        // binary. The destructor takes it back.
        RuzLaunchAgentManager::setProgramPathForTesting(std::string("/opt/razeduzo/Razeduzo_download"));
        // Reads proxySet at each call, so a test can change the answer without installing the
        // source again.
        RuzMacCommSettingViewController::isSettingProxySource() = [this] { return proxySet; };
    }
    ~CommonSettings() override
    {
        // The installed lambda holds this fixture's address, so it must be removed before the
        // fixture is gone.
        RuzMacCommSettingViewController::isSettingProxySource() = nullptr;
        RuzLaunchAgentManager::setProgramPathForTesting(std::nullopt);
    }
    RuzMacCommSettingViewController* place()
    {
        auto* page = new RuzMacCommSettingViewController;
        root()->addChildViewController(page);
        page->view()->setParent(root()->view());
        // Starts at 57 and is 491 high, which together reach the window's full 548.
        page->view()->setGeometry(kContentX, 57, kContentWidth, 491);
        page->view()->show();
        drain();
        return page;
    }
    // The settings file as written.
    Json::Value file()
    {
        // Lets a queued save reach the disk before the file is read.
        drain();
        std::ifstream in(scene.settingsPath());
        std::stringstream ss;
        ss << in.rdbuf();
        Json::Value v;
        // The result of the parse is not checked. With no file yet the text is empty and the value
        // stays null, so a comparison of before and after still notices the first save.
        Json::Reader().parse(ss.str(), v);
        return v;
    }
    bool proxySet = false;
};

TEST_F(CommonSettings, EveryBoxWritesItsSettingAtOnce)
{
    RuzMacCommSettingViewController* page = place();
    SaveScreen(mainWindow(), "common-settings-defaults");
    struct Row {
        UIButton* box;
        // Pointer to the model's getter, which lets one loop body check five different settings.
        bool (RuzConfigurationModel::*field)() const;
        const char* element;
    };
    const Row rows[] = {
        {page->openStartvpnButton(), &RuzConfigurationModel::autoLaunch, "通用设置_开机启动"},
        {page->autologonButton(), &RuzConfigurationModel::autoLogon, "通用设置_自动登录"},
        {page->autoConnectButton(), &RuzConfigurationModel::autoConnectAfterLogon, "通用设置_登录自动连接"},
        {page->proxyButton(), &RuzConfigurationModel::proxyDetection, "通用设置_开启代理检测"},
        {page->workBackButton(), &RuzConfigurationModel::workBackground, "通用设置_仅以后台服务方式进行"},
    };
    for (const Row& r : rows) {
        // A shared_ptr has no ->* operator, hence get(). The value found here decides what is
        // expected after the click, so the loop itself works for either default.
        const bool before = (model().get()->*r.field)();
        EXPECT_EQ(r.box->isSelected(), before) << r.element;
        const std::string fileBefore = file().toStyledString();
        // Cleared after file() has drained, so a late entry from the previous box cannot end up at
        // the front.
        journal->clear();
        click(r.box);
        drain();
        EXPECT_EQ((model().get()->*r.field)(), !before) << r.element;
        EXPECT_EQ(r.box->isSelected(), !before) << r.element;
        EXPECT_NE(file().toStyledString(), fileBefore) << r.element << " is saved";
        ASSERT_FALSE(journal->empty());
        // The value names the state being entered: a box that was on reports 关闭, one that was off
        // reports 开启.
        EXPECT_EQ(journal->front(), std::string("RUZAnalyticsManager click 导航栏|") + r.element + "|" +
                                        (before ? "关闭" : "开启"));
    }
    // The start-at-login box and the autostart entry agree.
    const std::string entry = RuzLaunchAgentManager::agentPath();
    ASSERT_FALSE(entry.empty());
    // Depends on autoLaunch being on by default: the loop clicked each box once, which left this
    // one off. With the opposite default, this check and the clicks that follow would be reversed.
    EXPECT_FALSE(std::filesystem::exists(entry));  // turned off above
    click(page->openStartvpnButton());
    drain();
    EXPECT_TRUE(model()->autoLaunch());
    EXPECT_TRUE(std::filesystem::exists(entry));
    click(page->openStartvpnButton());
    drain();
    EXPECT_FALSE(std::filesystem::exists(entry));
    // At start-up the stored choice is put into the entry once.
    RuzConfigurationManager::setAutoStart(true);
    drain();
    EXPECT_FALSE(std::filesystem::exists(entry)) << "the setter records the choice only";
    // Brings the entry in line with the stored choice in both directions: it creates the entry
    // here and removes it after setAutoStart(false) below. A click on the box does the storing and
    // the entry in one go.
    ApplyStoredAutoLaunch();
    EXPECT_TRUE(std::filesystem::exists(entry));
    RuzConfigurationManager::setAutoStart(false);
    ApplyStoredAutoLaunch();
    EXPECT_FALSE(std::filesystem::exists(entry));

    // The proxy notice: only turning on, with a proxy set and notifications on.
    struct Proxy {
        bool proxy, enabled;
        size_t posted;
    };
    // The cases are no proxy set, a proxy with notifications off, and both conditions met. Only
    // the last may post, and exactly once.
    for (const Proxy& p : {Proxy{false, true, 0}, Proxy{true, false, 0}, Proxy{true, true, 1}}) {
        proxySet = p.proxy;
        notices->enabled = p.enabled;
        notices->shown.clear();
        // Brings the box to off whatever the previous case left, so the next click is sure to be
        // the one that turns it on.
        if (page->proxyButton()->isSelected()) click(page->proxyButton());  // off: never a notice
        EXPECT_TRUE(notices->Posted().empty());
        click(page->proxyButton());
        drain();
        ASSERT_EQ(notices->Posted().size(), p.posted) << p.proxy << p.enabled;
        if (p.posted) {
            EXPECT_EQ(notices->Posted()[0].identifier, "notify_proxy");
        }
    }
    // A change made elsewhere shows at once.
    RuzConfigurationManager::setAutoLogon(!model()->autoLogon());
    drain();
    EXPECT_EQ(page->autologonButton()->isSelected(), model()->autoLogon());
}

TEST_F(CommonSettings, ThePrivateChoiceAndTheCertificateChecks)
{
    RuzMacCommSettingViewController* page = place();
    EXPECT_TRUE(page->priUnActiveButton()->isSelected());
    EXPECT_TRUE(page->priSettingButton()->isHidden());
    // Certificate checks can go off only for a private server.
    EXPECT_FALSE(page->httpsVerifyButton()->isEnabled());
    // Logged on: the private choice is hidden; logging out shows it again.
    acc->state = RuzAccMgr::kLoggedIn;
    NotificationCenter::Default().Post(RuzAccMgrAccountStateDidChangeNotification);
    drain();
    EXPECT_TRUE(page->privateBackground()->isHidden());
    SaveScreen(mainWindow(), "common-settings-logged-on");
    acc->state = RuzAccMgr::kLoggedOut;
    NotificationCenter::Default().Post(RuzAccMgrAccountStateDidChangeNotification);
    drain();
    EXPECT_FALSE(page->privateBackground()->isHidden());

    // The on choice opens the address panel; nothing changes until it stores.
    click(page->priActiveButton());
    drain();
    // Null both when nothing is presented and when the controller is of another type, so the
    // assertion covers the two cases.
    auto* panel = qobject_cast<RuzPrivateAdressSettingViewController*>(page->presentedViewController());
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(page->priActiveButton()->isSelected());
    // Leaves the panel without storing an address, so the page is still without a private server
    // for the next step.
    panel->inputAdressCancelButtonClick();
    drain();

    // With a private server: the setting button, and the checks' box asks first.
    RuzConfigurationManager::setPrivateDomain("vpn.example.test");
    drain();
    EXPECT_TRUE(page->priActiveButton()->isSelected());
    EXPECT_FALSE(page->priSettingButton()->isHidden());
    // Must hold before going on, since a disabled button ignores the click and no alert would
    // open.
    ASSERT_TRUE(page->httpsVerifyButton()->isEnabled());
    click(page->httpsVerifyButton());
    drain();
    ASSERT_NE(page->verifyAlert, nullptr);
    // Moves past the fade, so the saved screen shows the finished alert.
    advance(RuzAlert::kFadeMs);
    drain();
    SaveScreen(mainWindow(), "common-settings-verify-off-warning");
    ASSERT_NE(page->verifyAlert->card(), nullptr);
    // Calls the card's cancel callback directly, with no click on its button. Setting and box must
    // both stay on, so the box may not change before the answer.
    page->verifyAlert->card()->cancelBlock();
    drain();
    EXPECT_TRUE(model()->httpsVerify());
    EXPECT_TRUE(page->httpsVerifyButton()->isSelected());
    // Confirmed: off, for that server's host and port only.
    click(page->httpsVerifyButton());
    drain();
    ASSERT_NE(page->verifyAlert, nullptr);
    page->verifyAlert->card()->confirmBlock1(QVariant(false));
    drain();
    EXPECT_FALSE(model()->httpsVerify());
    EXPECT_FALSE(page->httpsVerifyButton()->isSelected());
    // The off choice keeps the address.
    click(page->priUnActiveButton());
    drain();
    // The choice and the address are stored separately: turning one off leaves the other, and the
    // address is there if the user goes back.
    EXPECT_FALSE(model()->usePrivateDomain());
    EXPECT_EQ(model()->privateDomain(), "vpn.example.test");
    EXPECT_TRUE(page->priUnActiveButton()->isSelected());
    EXPECT_TRUE(page->priSettingButton()->isHidden());
    // The confirmed alert switched the checks off, so they are turned on again before the test
    // ends, and the page can react while it still exists.
    RuzConfigurationManager::setHttpsVerify(true);
    drain();
}

}  // namespace
