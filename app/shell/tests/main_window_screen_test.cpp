// The main window through its fakes: the start-up layout and cover, the
// account states and their layouts, tabs and their visibility, the member
// tab's class, the VPN reactions, the login flow's interruptions, the
// phone confirmation, the sign-in codes, the commands, the notification
// clicks, the notices, the upgrade alert, the advert and the UI lock.
#include <QTest>

#include <gmock/gmock.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "app/foundation/platform/dbus_bus.h"
#include "app/foundation/platform/defaults.h"
#include "app/foundation/tests/bus_stand_in.h"
#include "app/foundation/platform/paths.h"
#include "app/foundation/platform/user_notification_center.h"
#include "app/foundation/platform/seam.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/shell/mainwindow/main_screen_registry.h"
#include "app/shell/mainwindow/main_window_service_ui_host.h"
#include "app/shell/mainwindow/ruz_mac_lock_view.h"
#include "app/shell/mainwindow/ruz_mac_maintab_view_controller.h"
#include "app/shell/mainwindow/ruz_ui_lock_manager.h"
#include "app/shell/neighbours/window_neighbour_fakes.h"
#include "app/shell/settings/ruz_mac_setting_view_controller.h"
#include "app/shell/tests/main_window_fakes.h"
#include "app/widgets/contextual_popover_view.h"
#include "app/shell/tests/shell_fixture.h"
#include "app/testkit/screen.h"
#include "app/uikit/ns_localized.h"
#include "app/uikit/ui_image_view.h"
#include "app/widgets/contextual_popover_view.h"
#include "app/widgets/custom_confirm_button.h"
#include "app/widgets/fake_alert_card_factory.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/ruz_mac_normal_alert_view.h"
#include "app/widgets/ruz_input_view.h"

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Works for placeholder controllers and placeholder views alike, since dynamic_cast can cross from
// the QObject side to the shared placeholder type. Null, or an object that is not a placeholder,
// gives an empty list.
std::vector<std::string> CallsOf(QObject* screen)
{
    auto* p = dynamic_cast<RuzScreenPlaceholder*>(screen);
    return p ? p->calls : std::vector<std::string>{};
}

// An empty text stands for no call yet and also for no placeholder, so a test comparing with a
// real call name fails in both cases without a null check.
std::string LastCall(QObject* screen)
{
    auto calls = CallsOf(screen);
    return calls.empty() ? "" : calls.back();
}

// Builds fresh account data on each call, so changing one test's copy cannot reach another's. Type
// 13 takes part in the member tab's swap, isdisplaywin brings up the password-reset sheet after a
// logon, and a mobile number lets the lock view offer a code.
RuzAccApiDataPtr Data(uint64_t typeId = 1, bool isdisplaywin = false, const std::string& mobile = "")
{
    auto d = std::make_shared<RuzAccApiData>();
    d->serviceModel.typeId = typeId;
    d->accountModel.isdisplaywin = isdisplaywin;
    d->accountModel.memo = "alice-phone";
    d->accountModel.vpnid = "vpn-77";
    d->accountModel.mobile = mobile;
    return d;
}

// The presented password-reset sheet (a placeholder here), or null.
RuzScreenPlaceholderController* ResetSheet(UIViewController* presented)
{
    // Placeholders share one C++ type, so the registry's class name has to tell the reset sheet
    // from other screens before the cast.
    return MainScreenRegistry::classOf(presented) == "RuzResetPasswordViewController"
               ? dynamic_cast<RuzScreenPlaceholderController*>(presented)
               : nullptr;
}

// The reset sheets the window holds.
long resetPrompts(QObject* window)
{
    // Counts direct children, including a closed sheet whose deletion is still queued. Tests send
    // the DeferredDelete events before they rely on a count that should have dropped.
    const QObjectList children = window->children();
    return std::count_if(children.begin(), children.end(), [](QObject* o) {
        return MainScreenRegistry::classOf(o) == "RuzResetPasswordViewController";
    });
}

// Replaces the services around the main window with fakes before the window exists and takes them
// away after it is gone. A test sets fields on the fakes, opens the window with open(), drives it
// by direct calls, posted states or mouse clicks, and then reads the shared journal, the
// placeholders' calls and shownForTesting.
class MainWindow : public ShellFixture {
protected:
    // Members are initialised in declaration order, so the journal exists before the fakes that
    // receive it, and the directory before the paths that point into it.
    MainWindow()
        : journal_(std::make_shared<NeighbourJournal>()),
          root_(MakeRoot()),
          paths_(std::make_shared<FakePaths>(root_)),
          acc_(std::make_shared<MainAccMgr>(journal_)),
          services_(std::make_shared<RecordingMainWindowServices>(journal_)),
          flow_(std::make_shared<RecordingLoginFlowCoordinator>(journal_)),
          storage_(std::make_shared<FakeCurrentAccountStorage>()),
          oauth_(std::make_shared<FakeOverseasOAuthService>()),
          zovo_(std::make_shared<RecordingZovoAuthService>(journal_)),
          ads_(std::make_shared<RecordingAdvertisingMgr>(journal_)),
          mqtt_(std::make_shared<RecordingMqttReceiveHandler>()),
          messages_(std::make_shared<FakeMessageManager>()),
          analytics_(std::make_shared<RecordingAnalyticsManager>(journal_)),
          router_(std::make_shared<RecordingWebPageRouter>(journal_)),
          notifications_(std::make_shared<RecordingNotificationCenter>())
    {
        // The previous centre is kept, so that the destructor can put it back.
        prevNotifications_ = UserNotificationCenter::Install(notifications_);
        // Done once paths_ points at the new directory, so settings held from an earlier test do
        // not leak into this one.
        Defaults::ForgetAllSuites();
        RuzConfigurationManager::resetDefaultManagerForTesting();
        // With no screens registered the window fills its tabs and sheets with placeholders, which
        // is what CallsOf and fire() work on. A test that needs a real screen registers it before
        // open().
        MainScreenRegistry::shared().clear();
        prevAcc_ = RuzAccMgr::install(acc_);
        MainWindowServices::Install(services_);
        ShellLoginFlowCoordinator::Install(flow_);
        ShellCurrentAccountStorage::Install(storage_);
        ShellOverseasOAuthService::Install(oauth_);
        ShellZovoAuthService::Install(zovo_);
        ZovoAdvertisingMgr::Install(ads_);
        RuzMqttReceiveHandler::Install(mqtt_);
        RuzMessageManager::Install(messages_);
        RUZAnalyticsManager::Install(analytics_);
        RuzWebPageRouter::Install(router_);
        // The factory may outlive this constructor's scope, so the lambda holds its own share of
        // the journal instead of the fixture pointer.
        auto journal = journal_;
        CustomDialogAdBusiness::setFactory(
            [journal] { return std::make_unique<RecordingDialogAdBusiness>(journal); });
    }
    ~MainWindow() override
    {
        // The window goes first, while the fakes are still installed, because tearing it down may
        // call them. The queue is then run dry, so that no task left by the window meets an
        // uninstalled service.
        UIApplication::sharedApplication()->destroyAllSessions();
        RuzMacMaintabViewController::resetMain();
        rt_->RunUntilIdle();
        CustomDialogAdBusiness::setFactory(nullptr);
        // The unary plus turns each lambda into a plain function pointer. Without it every lambda
        // has its own type and the braced list could not be deduced.
        for (auto reset : {+[] { MainWindowServices::Install(nullptr); }, +[] { ShellLoginFlowCoordinator::Install(nullptr); },
                           +[] { ShellCurrentAccountStorage::Install(nullptr); },
                           +[] { ShellOverseasOAuthService::Install(nullptr); },
                           +[] { ShellZovoAuthService::Install(nullptr); }, +[] { ZovoAdvertisingMgr::Install(nullptr); },
                           +[] { RuzMqttReceiveHandler::Install(nullptr); }, +[] { RuzMessageManager::Install(nullptr); },
                           +[] { RUZAnalyticsManager::Install(nullptr); }, +[] { RuzWebPageRouter::Install(nullptr); }})
            reset();
        // These two go back to what was installed before the test, unlike the services above,
        // which are reset to null.
        RuzAccMgr::install(prevAcc_);
        UserNotificationCenter::Install(prevNotifications_);
        MainScreenRegistry::shared().clear();
        Defaults::ForgetAllSuites();
        // The error_code overload reports a failure without throwing, which matters inside a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // Static because the initialiser list calls it before the fixture is complete. mkdtemp writes
    // the unique suffix over the X characters in place, so it needs a writable, null-terminated
    // buffer rather than the string's constant data.
    static std::string MakeRoot()
    {
        std::string dir = std::filesystem::current_path().string() + "/main_window_XXXXXX";
        std::vector<char> buf(dir.begin(), dir.end());
        buf.push_back('\0');
        return mkdtemp(buf.data());
    }
    // Opens the window and runs the work its start-up queued, so a test sees the settled first
    // screen. Whatever decides that screen, such as autoLogon or a stored date, must be set before
    // this call.
    RuzMacMaintabViewController* open()
    {
        window_ = openMain();
        EXPECT_NE(window_, nullptr);
        drain();
        return RuzMacMaintabViewController::main();
    }
    RuzMacMaintabViewController* w() { return RuzMacMaintabViewController::main(); }
    // Logs in through the account-state notifications (1, then 2).
    void logIn(RuzAccApiDataPtr data = Data())
    {
        // Data and names are in place before the states are posted, because the window builds its
        // logged-in layout from them. There is no check for an existing logon, so calling this
        // again plays a second logon without a logout between.
        acc_->data = std::move(data);
        acc_->name = "alice";
        acc_->uid = "uid+tok/en=1";
        acc_->post(RuzAccMgr::kLoggingIn);
        acc_->post(RuzAccMgr::kLoggedIn);
        drain();
    }
    bool journalHas(const std::string& line) const
    {
        // Compares whole lines; journalCount below matches the beginning of a line instead, for
        // calls whose arguments vary or do not matter.
        return std::find(journal_->begin(), journal_->end(), line) != journal_->end();
    }
    size_t journalCount(const std::string& prefix) const
    {
        return std::count_if(journal_->begin(), journal_->end(),
                             [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
    // What the user sees of the window, once the alerts' fade-in is over.
    // The content area's screens are placeholders here: unless the picture
    // is of that screen (`contentUnderTest`), their names are left out, so
    // the picture shows the window's plain background behind what it is of.
    void png(const std::string& name, bool contentUnderTest = false)
    {
        // The fade runs in real time, not on the test clock, so advancing rt_ would not finish it.
        // The extra 60 ms leaves room for the last frame.
        QTest::qWait(RuzAlert::kFadeMs + 60);
        // Guarded pointers, since a label could be deleted while the picture is taken; it is then
        // skipped when the others are shown again.
        std::vector<QPointer<UILabel>> names;
        if (!contentUnderTest && w()) {
            for (UIViewController* c : w()->childViewControllers()) {
                auto* p = qobject_cast<RuzScreenPlaceholderController*>(c);
                if (!p || !p->isViewLoaded())
                    continue;
                // Direct children are enough to find the placeholder's own name label, and labels
                // deeper inside are left as they are.
                for (UILabel* l : p->view()->findChildren<UILabel*>(QString(), Qt::FindDirectChildrenOnly)) {
                    // Labels that were already hidden are not noted, so the loop at the end does
                    // not reveal something the screen itself had hidden.
                    if (!l->isHidden()) {
                        l->hide();
                        names.emplace_back(l);
                    }
                }
            }
        }
        SaveScreen(window_ ? static_cast<QWidget*>(window_) : w()->view(), "shell-main-" + name);
        for (const QPointer<UILabel>& l : names)
            if (l)
                l->show();
    }

    // Declared ahead of the fakes because their constructors take it; moving it below them would
    // hand them an empty pointer.
    std::shared_ptr<NeighbourJournal> journal_;
    std::string root_;
    ScopedSeam<Paths> paths_;
    std::shared_ptr<MainAccMgr> acc_;
    std::shared_ptr<RuzAccMgr> prevAcc_;
    std::shared_ptr<RecordingMainWindowServices> services_;
    std::shared_ptr<RecordingLoginFlowCoordinator> flow_;
    std::shared_ptr<FakeCurrentAccountStorage> storage_;
    std::shared_ptr<FakeOverseasOAuthService> oauth_;
    std::shared_ptr<RecordingZovoAuthService> zovo_;
    std::shared_ptr<RecordingAdvertisingMgr> ads_;
    std::shared_ptr<RecordingMqttReceiveHandler> mqtt_;
    std::shared_ptr<FakeMessageManager> messages_;
    std::shared_ptr<RecordingAnalyticsManager> analytics_;
    std::shared_ptr<RecordingWebPageRouter> router_;
    std::shared_ptr<RecordingNotificationCenter> notifications_;
    std::shared_ptr<UserNotificationCenter> prevNotifications_;
    // Set by open() and not owned here. Until then it is null and png() falls back to the view of
    // the main controller.
    UIWindow* window_ = nullptr;
};

TEST_F(MainWindow, StartsOnTheLoginScreenWithTheTabsDisabled)
{
    // The tray is installed before the window opens, with a maker that returns no status item, so
    // the delegate can be checked without a desktop tray.
    RuzMacStatusMenu::install(nullptr, [] { return std::unique_ptr<RuzStatusItem>(); });
    auto* m = open();
    // The cast selects the delegate base inside the controller, which need not have the same
    // address as the controller itself.
    EXPECT_EQ(RuzMacStatusMenu::installed()->delegate, static_cast<RuzMacSettingViewControllerDelegate*>(m))
        << "the tray's commands go to the main window";
    // Removed here so that the null check further down shows that the window did not put up a tray
    // on its own.
    RuzMacStatusMenu::reset();
    EXPECT_EQ(m->currentVC(), m->logonVC());
    EXPECT_EQ(MainScreenRegistry::classOf(m->currentVC()), "RuzLogonController");
    for (auto& item : m->tabbarItems()) {
        EXPECT_FALSE(item->isEnabled());
        EXPECT_FALSE(item->isSelected());
    }
    EXPECT_TRUE(m->wechateTabbarButton()->isHidden());
    EXPECT_TRUE(m->advTabbarButton()->isHidden());
    EXPECT_EQ(m->avaterImageName(), "avater");
    EXPECT_EQ(m->existingCoverView(), nullptr) << "no auto-logon and no stored success: no cover";
    // The strip and the content area share the 800 wide layout without a gap: 72 + 728 = 800.
    EXPECT_EQ(m->contentView()->geometry(), QRect(72, 0, 728, 548));
    EXPECT_EQ(m->toolbarBackground()->geometry(), QRect(0, 0, 72, 548));
    EXPECT_EQ(m->layoutView()->geometry(), QRect(0, 0, 800, 548));
    EXPECT_EQ(m->toolbarBackground()->backgroundColor().resolve(m->toolbarBackground()), QColor(31, 31, 31));
    EXPECT_TRUE(m->levelLabel()->text().startsWith("V"));
    EXPECT_TRUE(journalHas("RuzAccMgr autoLogon"));
    EXPECT_EQ(RuzMacStatusMenu::installed(), nullptr) << "the window makes no tray of its own";
    png("logged-out", true);
}

// One start of the window: what is known before it opens, the code the automatic logon fails with,
// and what is left of the cover afterwards.
struct CoverRow {
    bool autoLogon, storedDate;
    int64_t failCode;
    const char* cover;  // the cover's last call, "" for a cover that is gone, "-" for no cover at all
};

// Either a possible automatic logon or a stored date is enough for a cover. After a failure with
// 500 or 600001 the cover stays and moves to status 2, while 42 removes it. With neither
// condition, no cover appears at all.
TEST_F(MainWindow, TheCoverFollowsTheAutomaticLogon)
{
    const CoverRow rows[] = {
        {true, false, 500, "setStatus 2"},  {false, true, 600001, "setStatus 2"},
        {true, true, 42, ""},               {false, false, 500, "-"},
    };
    for (const CoverRow& r : rows) {
        SCOPED_TRACE(std::to_string(r.autoLogon) + std::to_string(r.storedDate) + " " + std::to_string(r.failCode));
        // Both conditions are set before open(), since the cover is decided while the window
        // starts.
        acc_->autoLogon = r.autoLogon;
        storage_->hasDate = r.storedDate;
        auto* m = open();
        // The cover may be deleted by the failure below, so the pointer has to notice that.
        QPointer<QWidget> cover = m->existingCoverView();
        if (std::string(r.cover) == "-") {
            EXPECT_EQ(cover, nullptr);
        } else {
            ASSERT_NE(cover, nullptr);
            EXPECT_EQ(LastCall(cover), "setStatus 0");
            if (r.failCode == 500)
                png("cover", true);
        }
        // Calls the failure the window handed to the fake, which ends the pending automatic logon
        // by hand.
        acc_->autoFailed(r.failCode, "", Json::Value());
        drain();
        // Objects released with deleteLater wait for an event loop that this code does not return
        // to, so their deletion is sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (std::string(r.cover) == "-" || std::string(r.cover).empty())
            EXPECT_EQ(m->existingCoverView(), nullptr);
        else
            EXPECT_EQ(LastCall(m->existingCoverView()), r.cover);
        EXPECT_EQ(LastCall(m->logonVC()), "refreshLogonUIForCurrentRegion");
        // Each row needs a start of its own, so the window and its controller are dropped before
        // the next open().
        UIApplication::sharedApplication()->destroyAllSessions();
        RuzMacMaintabViewController::resetMain();
        drain();
    }
}

// Walks one window through logging in, logged in and logged out. Input is blocked during the
// first, the four tab screens exist during the second, and the third removes them and brings the
// login screen back.
TEST_F(MainWindow, AccountStatesBuildAndTearDownTheLayouts)
{
    auto* m = open();
    acc_->post(RuzAccMgr::kLoggingIn);
    drain();
    EXPECT_TRUE(m->view()->testAttribute(Qt::WA_TransparentForMouseEvents)) << "state 1 blocks input";
    acc_->data = Data();
    acc_->name = "alice";
    acc_->uid = "uid-1";
    acc_->post(RuzAccMgr::kLoggedIn);
    drain();
    EXPECT_FALSE(m->view()->testAttribute(Qt::WA_TransparentForMouseEvents));
    auto children = m->loggedInChildren();
    // An assertion rather than an expectation, because the loops below index four children.
    ASSERT_EQ(children.size(), 4u);
    const char* classes[] = {"RuzVpnRemoteViewController", "RuzMemberViewController",
                             "RuzAccountSafetyViewController", "SimpleWebviewController"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(MainScreenRegistry::classOf(children[i]), classes[i]);
        // The four screens are built together at logon and switched by visibility; just the first
        // one starts visible.
        EXPECT_EQ(children[i]->view()->isHidden(), i != 0) << classes[i];
    }
    EXPECT_EQ(MainScreenRegistry::classOf(m->currentVC()), "RuzVpnRemoteViewController");
    EXPECT_TRUE(m->mainTabbarButton()->isSelected());
    for (auto& item : m->tabbarItems())
        EXPECT_TRUE(item->isEnabled());
    EXPECT_TRUE(m->logonVC()->view()->isHidden());
    EXPECT_THAT(LastCall(children[3]), HasSubstr("uidToken=uid-1"));
    png("tab-console", true);
    const char* names[] = {"", "tab-network", "tab-safety", "tab-recommend"};
    // Tags begin at 2 with the console tab, so tag - 2 is the index: tag 3 is item and child 1,
    // tag 5 is item and child 3.
    for (int tag = 3; tag <= 5; ++tag) {
        m->tabbarItemClick(m->tabbarItems()[tag - 2]);
        EXPECT_EQ(m->currentVC(), children[tag - 2]);
        png(names[tag - 2]);
    }
    EXPECT_TRUE(journalHas("RUZAnalyticsManager click 推荐中心|左侧_推荐中心|"));
    EXPECT_TRUE(journalHas("CustomDialogAdBusiness onTabSwitch"));
    EXPECT_TRUE(journalHas("CustomDialogAdBusiness homeAd shouldShow=1"));

    acc_->post(RuzAccMgr::kLoggedOut);
    drain();
    // Lets the torn-down screens really go, so a controller still used after the logout would show
    // up in the checks below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(m->loggedInChildren().empty()) << "state 0 tears the tab screens down";
    EXPECT_EQ(m->currentVC(), m->logonVC());
    EXPECT_FALSE(m->logonVC()->view()->isHidden());
    EXPECT_EQ(m->avaterImageName(), "avater");
    for (auto& item : m->tabbarItems())
        EXPECT_FALSE(item->isEnabled());
}

// Logging out offline with a message raises two alerts in a fixed order, the network warning and
// then the message. The entries in shownForTesting read title|message|cancel|confirm, with the
// title and buttons as keys and the message already localised.
TEST_F(MainWindow, LogoutWithoutNetworkWarnsBeforeTheMessage)
{
    auto* m = open();
    logIn();
    services_->reachable = false;
    acc_->post(RuzAccMgr::kLoggedOut, "signed in elsewhere");
    drain();
    // Keeps the size - 2 index below from wrapping when fewer alerts were shown.
    ASSERT_GE(m->shownForTesting.size(), 2u);
    EXPECT_EQ(m->shownForTesting[m->shownForTesting.size() - 2],
              "alert NETWORK_ERROR_TITLE|" + NSLocalizedString("NETWORK_ERROR_DESTRIBUTION").toStdString() + "||OK");
    EXPECT_EQ(m->shownForTesting.back(), "alert WARM_PROMPT|signed in elsewhere||KNOW");
    png("alert");
}

// The first three fields are the inputs and the last three the expected visibility of the WeChat
// button, the recommendation button and the red dot.
struct VisibilityRow {
    const char* region;
    bool privateServer, logged;
    bool wechat, recommend, dot;
};

TEST_F(MainWindow, WechatRecommendationAndDotFollowRegionServerAndLogon)
{
    // An empty region behaves like mainland. A private server takes away the recommendation tab
    // but leaves WeChat and its dot, the global region hides the three of them, and so does being
    // logged out.
    const VisibilityRow rows[] = {
        {"mainland", false, true, true, true, true},   {"mainland", true, true, true, false, true},
        {"global", false, true, false, false, false},  {"", false, true, true, true, true},
        {"mainland", false, false, false, false, false},
    };
    auto* m = open();
    for (const VisibilityRow& r : rows) {
        SCOPED_TRACE(std::string(r.region) + " private=" + std::to_string(r.privateServer) +
                     " logged=" + std::to_string(r.logged));
        services_->region = r.region;
        // Due in every row, so that a hidden dot has to come from the region or the logon and not
        // from a guide already seen.
        services_->wechatGuide = true;
        RuzConfigurationManager::setUsePrivateDomain(r.privateServer);
        rt_->RunUntilIdle();
        // Changes the state without a notification: the tab screens are not built, and setSetting
        // alone has to work out the visibility from the current answers.
        acc_->state = r.logged ? RuzAccMgr::kLoggedIn : RuzAccMgr::kLoggedOut;
        m->setSetting(RuzConfigurationManager::defaultManager()->model());
        EXPECT_EQ(!m->wechateTabbarButton()->isHidden(), r.wechat);
        EXPECT_EQ(!m->advTabbarButton()->isHidden(), r.recommend);
        EXPECT_EQ(!m->wechatTabbarRed()->isHidden(), r.dot);
    }
}

// A tab index counts from 2 to 5 and needs the logged-in screens. The settings pane is not one of
// the tabs, so choosing a tab also has to clear the settings button.
TEST_F(MainWindow, ChoosingTabsNeedsTheLoggedInScreens)
{
    auto* m = open();
    m->chooseTarbarIndex(4);
    EXPECT_EQ(m->currentVC(), m->logonVC()) << "logged out: nothing";
    logIn();
    m->commonSettingCellClick();
    EXPECT_TRUE(m->settingButton()->isSelected());
    EXPECT_EQ(m->currentVC(), m->optionVC());
    EXPECT_EQ(LastCall(m->optionVC()), "chooseIndex 0");
    png("option-pane", true);
    m->chooseTarbarIndex(4);
    EXPECT_TRUE(m->saftyTabbarButton()->isSelected());
    EXPECT_FALSE(m->settingButton()->isSelected());
    EXPECT_EQ(MainScreenRegistry::classOf(m->currentVC()), "RuzAccountSafetyViewController");
    // Values just outside the range and a negative one leave the current tab alone instead of
    // indexing past the screens.
    for (int64_t bad : {1, 6, -3})
        m->chooseTarbarIndex(bad);
    EXPECT_EQ(MainScreenRegistry::classOf(m->currentVC()), "RuzAccountSafetyViewController");
}

// The member tab has two possible screens. Type 13 together with a non-empty member list selects
// the devops one, and an empty list brings the usual one back even though the type is still 13.
TEST_F(MainWindow, DevopsMembersOfType13SwapTheMemberTab)
{
    auto* m = open();
    logIn();
    // The member tab is current here, so the swap has to replace the visible screen as well as the
    // one in the list.
    m->chooseTarbarIndex(3);
    acc_->data = Data(13);
    acc_->devops = {RuzDevopsModel{}};
    NotificationCenter::Default().Post(RuzAccMgrPostLoginDataReadyNotification);
    drain();
    EXPECT_EQ(m->childOfClass("RuzMemberViewController"), nullptr);
    ASSERT_NE(m->childOfClass("RuzDevopViewController"), nullptr);
    EXPECT_EQ(m->currentVC(), m->childOfClass("RuzDevopViewController")) << "the current member tab stays current";
    EXPECT_FALSE(m->currentVC()->view()->isHidden());
    // Another tab current: the swap back makes the member list hidden.
    m->chooseTarbarIndex(2);
    // The console tab is current now, so the rebuilt member screen must not become visible or take
    // over as current.
    acc_->devops.clear();
    NotificationCenter::Default().Post(RuzAccMgrPostLoginDataReadyNotification);
    drain();
    ASSERT_NE(m->childOfClass("RuzMemberViewController"), nullptr);
    EXPECT_TRUE(m->childOfClass("RuzMemberViewController")->view()->isHidden());
    EXPECT_EQ(MainScreenRegistry::classOf(m->currentVC()), "RuzVpnRemoteViewController");
}

// A reconnect moves to the member tab and locks the console tab. When it ends, the window looks at
// the VPN status one second later and returns to the console if the status is 2.
TEST_F(MainWindow, ReconnectMovesToTheMemberTabAndBackWhenConnected)
{
    auto* m = open();
    logIn();
    m->vynvpnReconnect(true);
    EXPECT_EQ(MainScreenRegistry::classOf(m->currentVC()), "RuzMemberViewController");
    EXPECT_FALSE(m->mainTabbarButton()->isUserInteractionEnabled());
    // Status 1 at the end of that second is not connected, so the window stays where it is, though
    // the console tab can be clicked again.
    services_->vpn = 1;
    m->vynvpnReconnect(false);
    rt_->Advance(1000);
    rt_->RunUntilIdle();
    EXPECT_EQ(MainScreenRegistry::classOf(m->currentVC()), "RuzMemberViewController") << "not connected: stays";
    EXPECT_TRUE(m->mainTabbarButton()->isUserInteractionEnabled());
    m->vynvpnReconnect(false);
    // Set after the call on purpose: the status that counts is the one read when the second is
    // over, not the one at the time of the call.
    services_->vpn = 2;
    // 999 ms and then 1 ms pin the delay to exactly one second on the test clock.
    rt_->Advance(999);
    rt_->RunUntilIdle();
    EXPECT_EQ(MainScreenRegistry::classOf(m->currentVC()), "RuzMemberViewController");
    rt_->Advance(1);
    rt_->RunUntilIdle();
    EXPECT_EQ(MainScreenRegistry::classOf(m->currentVC()), "RuzVpnRemoteViewController");
}

// The notification carries the phase alone. The window fetches the result and the context from the
// login coordinator, so a test sets those on flow_ before it posts.
void PostPhase(int64_t phase)
{
    Json::Value info(Json::objectValue);
    info["RuzLoginFlowCoordinatorPhaseUserInfoKey"] = Json::Int64(phase);
    NotificationCenter::Default().Post("RuzLoginFlowCoordinatorPhaseDidChangeNotification", nullptr, info);
}

// Each result is played twice in phase 3. With a logon context the second-factor sheet opens; with
// a null context there is nothing to verify against, so the window logs out and writes an error
// that names the kind of check.
TEST_F(MainWindow, InterruptedLoginShowsTheSecondFactorOrLogsOut)
{
    struct Row {
        int64_t result;
        const char* line;
    };
    const Row rows[] = {{3, "OTP（绑定令牌）"}, {5, "OTP（缺省/令牌）"}, {6, "OTP（移动设备）"}, {7, "OTP（缺省/令牌）"}};
    auto* m = open();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.result);
        flow_->result = r.result;
        flow_->context = Json::Value(Json::objectValue);
        flow_->context["otp_type"] = "mobile";
        PostPhase(3);
        drain();
        ASSERT_NE(m->presentedViewController(), nullptr);
        EXPECT_EQ(MainScreenRegistry::classOf(m->presentedViewController()), "RuzOtpVerifyViewController");
        // Closed again, so that the null check below cannot be met by the sheet from this first
        // half.
        m->dismissViewController(false);
        drain();
        flow_->context = Json::Value();
        // Counted per row, because the journal keeps the logouts of the earlier rows.
        const size_t logouts = journalCount("RuzAccMgr logout");
        PostPhase(3);
        drain();
        EXPECT_EQ(m->presentedViewController(), nullptr);
        EXPECT_EQ(journalCount("RuzAccMgr logout"), logouts + 1);
        EXPECT_TRUE(log_->has(std::string("E [RuzMacMaintabViewController] ") + r.line +
                              "缺少有效 lastLogonCheckContext，已登出。context=(null)"));
    }
    const size_t logouts = journalCount("RuzAccMgr logout");
    // The last result and the null context are still set, so a logout here would mean that a phase
    // other than 3 had been acted upon.
    for (int64_t phase : {0, 1, 2, 4, 5})
        PostPhase(phase);
    drain();
    EXPECT_EQ(journalCount("RuzAccMgr logout"), logouts) << "other phases do nothing";
}

TEST_F(MainWindow, ChangedDeviceCardConfirmsWithTheTokenOrLogsOut)
{
    auto* m = open();
    // Result 8 asks on a card that carries the client's name instead of opening the second-factor
    // sheet.
    flow_->result = 8;
    flow_->context = Json::Value(Json::objectValue);
    flow_->context["client_name"] = "bob-laptop";
    PostPhase(3);
    drain();
    EXPECT_EQ(m->shownForTesting.back(), "card bob-laptop");
    png("device-card");
    // Runs the card's confirm action directly; the argument is the state of the card's check box.
    m->lastConfirmForTesting(false);
    EXPECT_TRUE(journalHas("RuzAccMgr logout clean=0")) << "no token: confirm logs out";
    // The same card with a token in the context: confirming now continues the login with it rather
    // than logging out.
    flow_->context["token"] = "one-time";
    PostPhase(3);
    drain();
    m->lastConfirmForTesting(false);
    EXPECT_TRUE(journalHas("RuzLoginFlowCoordinator continueAfterOtpConfirm one-time"));
}

TEST_F(MainWindow, PhoneConfirmationTimesOutUnlessTheStateChanges)
{
    auto* m = open();
    // Plays a server that wants the logon confirmed on the phone. The window has to cope with a
    // null model here.
    acc_->autoMca(nullptr);
    drain();
    ASSERT_NE(m->verifyLoginView(), nullptr);
    png("mca-wait");
    // The placeholder raises the named event the real view would send from its button, which makes
    // the window request the message and park its callbacks in the fake.
    static_cast<RuzScreenPlaceholderView*>(m->verifyLoginView())->fire("sendVerifyMessage");
    ASSERT_TRUE(acc_->otpSuccess);
    // The reply carries an absolute time in seconds, while the runtime's clock counts
    // milliseconds.
    const int64_t now = Runtime::Current()->WallClockMs() / 1000;
    Json::Value reply(Json::objectValue);
    reply["expired_time"] = Json::Int64(now + 30);
    acc_->otpSuccess(200, reply);
    EXPECT_EQ(LastCall(m->verifyLoginView()), "setType 2");
    // With the expiry 30 s ahead, nothing has happened after 29 s and the logout comes with the
    // thirtieth second.
    rt_->Advance(29000);
    rt_->RunUntilIdle();
    EXPECT_FALSE(journalHas("RuzAccMgr logout clean=0"));
    rt_->Advance(1000);
    rt_->RunUntilIdle();
    EXPECT_TRUE(journalHas("RuzAccMgr logout clean=0")) << "the confirmation ran out";

    journal_->clear();
    acc_->otpSuccess(200, reply);
    acc_->post(RuzAccMgr::kLoggingIn);
    rt_->Advance(60000);
    rt_->RunUntilIdle();
    EXPECT_FALSE(journalHas("RuzAccMgr logout clean=0")) << "a state change cancels the timeout";
    // An expiry five seconds ago gives a negative wait, which must not turn into an immediate
    // logout.
    reply["expired_time"] = Json::Int64(now - 5);
    acc_->otpSuccess(200, reply);
    rt_->Advance(60000);
    rt_->RunUntilIdle();
    EXPECT_FALSE(journalHas("RuzAccMgr logout clean=0")) << "an expiry in the past schedules nothing";
}

// Three codes have alerts of their own and other codes show the server's message as a toast. The
// first two offer another logon method as their cancel button, and 401001 logs out on confirm.
TEST_F(MainWindow, PhoneConfirmationFailuresHaveTheirAlerts)
{
    struct Row {
        int64_t code;
        std::string shown;
        bool confirmLogsOut;
    };
    const Row rows[] = {
        {426004, "alert WARM_PROMPT|" + NSLocalizedString("MCA_VERIFY_MOBILE_UNSUPORT").toStdString() +
                     "|MCA_VERIFY_CHANGE_LOGON|KNOW",
         false},
        {400058, "alert WARM_PROMPT|" + NSLocalizedString("MCA_VERIFY_MOBILE_UNLOGON").toStdString() +
                     "|MCA_VERIFY_CHANGE_LOGON|KNOW",
         false},
        {401001, "alert WARM_PROMPT|" + NSLocalizedString("VYNVPN_APIFACTORY_TOKEN_ERROR").toStdString() + "||KNOW",
         true},
        {42, "toast busy", false},
    };
    auto* m = open();
    // Opens the waiting view directly, without an automatic logon before it.
    m->_pushMcaVerifyView();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        journal_->clear();
        m->sendVerifyMessage();
        acc_->otpFailed(r.code, "busy", Json::Value());
        // Whatever the code, the view returns to its first type, so the user can send the message
        // again.
        EXPECT_EQ(LastCall(m->verifyLoginView()), "setType 0");
        EXPECT_EQ(m->shownForTesting.back(), r.shown);
        // A toast has no buttons, so the actions kept from the row before do not belong to it and
        // are not run.
        if (r.code != 42) {
            if (m->lastConfirmForTesting)
                m->lastConfirmForTesting(false);
            // Checked before the cancel action below, which logs out as well and would hide a
            // wrong confirm.
            EXPECT_EQ(journalHas("RuzAccMgr logout clean=0"), r.confirmLogsOut);
            if (m->lastCancelForTesting) {
                m->lastCancelForTesting();
                EXPECT_TRUE(journalHas("RuzAccMgr logout clean=0")) << "changing the logon method logs out";
            }
        }
    }
}

// Codes arriving from outside the window. An MQTT authorisation counts while a logon waits in
// phase 3, and a WeChat code goes to the manager, whose failure code decides what the user sees.
TEST_F(MainWindow, MqttAuthorisationsAndWechatCodes)
{
    auto* m = open();
    // The window registers its handler while it opens, and the test calls it in place of a real
    // message.
    ASSERT_TRUE(mqtt_->handler);
    Json::Value payload(Json::objectValue);
    payload["code"] = "4711";
    flow_->phase = 1;
    mqtt_->handler(1, payload);
    EXPECT_EQ(journalCount("RuzAccMgr verifyOtpAuthorize"), 0u) << "no logon waits: ignored";
    flow_->phase = 3;
    // Without a client name in the payload the code is verified at once, using the type of the
    // waiting logon.
    flow_->verifyType = 2;
    mqtt_->handler(1, payload);
    EXPECT_TRUE(journalHas("RuzAccMgr verifyOtpAuthorize 2 4711"));
    payload["client_name"] = "carol-pad";
    flow_->verifyType = -1;
    // With a client name the window asks on a card first, and the code goes out after the
    // confirmation.
    mqtt_->handler(0, payload);
    EXPECT_EQ(m->shownForTesting.back(), "card carol-pad");
    m->lastConfirmForTesting(false);
    EXPECT_TRUE(journalHas("RuzAccMgr verifyOtpAuthorize 0 4711")) << "a negative type counts as 0";

    // 409 opens the conflict sheet. Other failures raise an alert, which uses the network text
    // when the server sent no message.
    acc_->wechatCode = 409;
    m->loginWithWechatCode("wx-1");
    ASSERT_NE(m->presentedViewController(), nullptr);
    EXPECT_EQ(MainScreenRegistry::classOf(m->presentedViewController()), "RuzLogonConflictViewController");
    m->dismissViewController(false);
    drain();
    acc_->wechatCode = 500;
    acc_->wechatMessage = "";
    m->loginWithWechatCode("wx-2");
    EXPECT_EQ(m->shownForTesting.back(),
              "alert WARM_PROMPT|" + NSLocalizedString("NETWORK_ERROR_DESTRIBUTION").toStdString() + "||OK");
    // An empty code is no sign-in: the failure alert, nothing sent.
    const size_t wechatLogons = journalCount("RuzAccMgr logonWithWechatCode");
    m->loginWithWechatCode("");
    EXPECT_EQ(journalCount("RuzAccMgr logonWithWechatCode"), wechatLogons);
    EXPECT_EQ(m->shownForTesting.back(),
              "alert WARM_PROMPT|" + NSLocalizedString("WECHAT_LOGIN_NO_CODE").toStdString() + "||OK");
    m->bindWithWechatCode("wx-3", true);  // logged out: nothing
    logIn();
    m->bindWithWechatCode("wx-3", true);
    // The code is passed to the account safety screen, which exists after a logon and not before;
    // that is why the earlier call had no one to reach.
    EXPECT_EQ(LastCall(m->childOfClass("RuzAccountSafetyViewController")),
              "bindWechatRequest:force: {\"code\":\"wx-3\",\"force\":true}");
}

// The list mixes an ordinary link with two callbacks that carry the same state. C1 comes first and
// is used; C2 matches too but must not start a second logon.
TEST_F(MainWindow, OnlyTheFirstPendingCallbackLogsOn)
{
    auto* m = open();
    const std::vector<std::string> urls = {"https://a.test/x", "x-zudadizudid-auth://oauth?code=C1&state=S1",
                                           "x-zudadizudid-auth://oauth?code=C2&state=S1"};
    m->didReceiveOpenURLs(urls);
    EXPECT_EQ(journalCount("RuzAccMgr logonWithOverseasOAuthCode"), 0u) << "no pending sign-in: nothing logs on";
    // The state ties a callback to a sign-in this program began, so the same list that did nothing
    // a moment ago is now accepted.
    oauth_->pendingState = "S1";
    m->didReceiveOpenURLs(urls);
    EXPECT_EQ(journalCount("RuzAccMgr logonWithOverseasOAuthCode"), 1u);
    EXPECT_TRUE(journalHas("RuzAccMgr logonWithOverseasOAuthCode C1"));
}

// Logging on again needs a network and a logged-in account. While the VPN is connecting afterwards
// the window blocks input, and that block must end on each way out: connected, disconnected, time
// limit or a refused logon.
TEST_F(MainWindow, ReLogonCommands)
{
    auto* m = open();
    services_->reachable = false;
    m->reloginCellClick();
    EXPECT_EQ(m->shownForTesting.back(),
              "alert NETWORK_ERROR_TITLE|" + NSLocalizedString("NETWORK_ERROR_DESTRIBUTION").toStdString() + "||OK");
    EXPECT_EQ(journalCount("RuzAccMgr reLogon"), 0u) << "offline: the network alert only";
    services_->reachable = true;
    m->reloginCellClick();
    EXPECT_EQ(journalCount("RuzAccMgr reLogon"), 0u) << "logged out: nothing";
    logIn();
    // An available VPN in status 1 is what makes a successful new logon wait instead of finishing
    // at once.
    acc_->vpnAvailable = true;
    services_->vpn = 1;
    m->reloginCellClick();
    EXPECT_TRUE(m->ruzAwaitingRelogonVpnFinish());
    EXPECT_TRUE(m->view()->testAttribute(Qt::WA_TransparentForMouseEvents)) << "connecting blocks";
    m->vynvpnStatusModify(2, 0);
    EXPECT_FALSE(m->ruzAwaitingRelogonVpnFinish());
    EXPECT_FALSE(m->view()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Status 0 also ends the wait, and so does the time limit.
    m->reloginCellClick();
    m->vynvpnStatusModify(0, 0);
    EXPECT_FALSE(m->view()->testAttribute(Qt::WA_TransparentForMouseEvents));
    m->reloginCellClick();
    // The VPN reports nothing this time, so the limit alone has to release the window.
    rt_->Advance(RuzMacMaintabViewController::kReLogonBlockDefaultMs);
    rt_->RunUntilIdle();
    EXPECT_FALSE(m->view()->testAttribute(Qt::WA_TransparentForMouseEvents)) << "60 s at most";
    // A refused logon has no VPN to wait for; the message is shown and the input is free again
    // straight away.
    acc_->reLogonFails = true;
    m->reloginCellClick();
    EXPECT_EQ(m->shownForTesting.back(), "alert WARM_PROMPT|refused||OK");
    EXPECT_FALSE(m->view()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// Logging out asks first. Quitting asks when there are devops members and the VPN is in status 2;
// otherwise it closes the windows at once, and the exit follows one second later.
TEST_F(MainWindow, LogoutAndQuitCommands)
{
    auto* m = open();
    logIn();
    m->logoutCellClick(false);
    EXPECT_EQ(m->shownForTesting.back(),
              "alert RUZ_LOGOUT|" + NSLocalizedString("RUZ_LOGOUT_CONFIRM").toStdString() + "||ALERT_SURE");
    m->lastConfirmForTesting(true);
    EXPECT_TRUE(journalHas("RuzAccMgr logout clean=1")) << "the box's YES reaches the manager";
    EXPECT_TRUE(journalHas("RUZAnalyticsManager click 导航栏|退出账号_确定|"));

    // Members and a connected VPN together make the quit a question rather than an immediate exit.
    acc_->devops = {RuzDevopsModel{}};
    services_->vpn = 2;
    m->exitCellClick();
    EXPECT_EQ(m->shownForTesting.back(), "alert RUZ_LOGOUT|" + NSLocalizedString("DEVOP_APP_EXIT").toStdString() + "||");
    m->lastCancelForTesting();
    // Twice the exit delay, so a timer started in spite of the cancel would have fired by now.
    rt_->Advance(2000);
    rt_->RunUntilIdle();
    EXPECT_FALSE(journalHas("Services exit 0")) << "cancel keeps running";
    // The system's request to terminate raises the same question; confirming it reports the devops
    // disconnect before the delayed exit.
    m->applicationShouldTerminate();
    m->lastConfirmForTesting(false);
    EXPECT_TRUE(journalHas("Services devopDisconnectComplete"));
    rt_->Advance(1000);
    rt_->RunUntilIdle();
    EXPECT_TRUE(journalHas("Services exit 0"));

    // The line of the first exit would otherwise satisfy the checks of the second.
    journal_->clear();
    acc_->devops.clear();
    m->exitCellClick();
    EXPECT_TRUE(journalHas("Services finishTaskBeforeApplicationTerminate"));
    EXPECT_TRUE(journalHas("Services closeAllWindows"));
    rt_->Advance(999);
    rt_->RunUntilIdle();
    EXPECT_FALSE(journalHas("Services exit 0"));
    rt_->Advance(1);
    rt_->RunUntilIdle();
    EXPECT_TRUE(journalHas("Services exit 0")) << "exit code 0 one second later";

    m->dumpCellClick();
    m->aboutCellClick();
    // Help opens whatever the short link service returns, while customer service below takes its
    // address from a provider setting. Without these values there would be no page to compare.
    services_->shortLink = "https://help.a.test";
    m->helpCellClick();
    services_->settings[RuzMacMaintabViewController::kCustomerServiceSetting] = "https://cs.a.test/chat";
    m->connectServerCellClick();
    EXPECT_TRUE(journalHas("Services openDump"));
    EXPECT_TRUE(journalHas("Services openAbout"));
    EXPECT_TRUE(journalHas("RuzWebPageRouter open https://help.a.test"));
    EXPECT_TRUE(journalHas("RuzWebPageRouter open https://cs.a.test/chat"));
    m->feedCellClick();
    EXPECT_EQ(LastCall(m->optionVC()), "chooseIndex 2");
    m->changeAccountCellClick();
    EXPECT_EQ(MainScreenRegistry::classOf(m->presentedViewController()), "RuzChangeAccountViewController");
}

// The option pane does not depend on a logon, unlike the tabs: it takes the place of the login
// screen and opens at its message page.
TEST_F(MainWindow, MessagesWhileLoggedOutShowTheOptionPane)
{
    auto* m = open();
    m->messageCellClick();
    EXPECT_EQ(m->currentVC(), m->optionVC());
    EXPECT_EQ(LastCall(m->optionVC()), "chooseIndex 1");
    EXPECT_TRUE(m->logonVC()->view()->isHidden());
}

TEST_F(MainWindow, TheSettingsButtonOpensTheMenuForTheWindow)
{
    // Registered before the window opens, so the button presents the real menu and its delegate
    // can be followed; a placeholder would have none.
    MainScreenRegistry::shared().addController("RuzMacSettingViewController",
                                               [](const Json::Value&) { return new RuzMacSettingViewController; });
    auto* m = open();
    m->settingButtonClick();
    auto* menu = qobject_cast<RuzMacSettingViewController*>(m->presentedViewController());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->delegate(), static_cast<RuzMacSettingViewControllerDelegate*>(m));
    // Plays the choice of an entry. The menu has to close and its command has to reach the window,
    // in this case the first page of the option pane.
    menu->didSelectKey("RuzPadPersona_common");
    drain();
    EXPECT_EQ(m->presentedViewController(), nullptr) << "the menu closed";
    EXPECT_EQ(m->currentVC(), m->optionVC());
    EXPECT_EQ(LastCall(m->optionVC()), "chooseIndex 0");
}

// The expected text is a small language: "console" and "option" name the screen whose last call is
// compared, "current" names the class of the visible screen, another text is a whole journal line,
// and an empty one means that nothing happens.
struct ClickRow {
    const char* identifier;
    bool logged;
    const char* expect;  // a journal line, a screen call or "" for nothing at all
};

// What a click on each kind of notification does, logged out and in.
const ClickRow kClickRows[] = {
        {"notify_wifireset", false, ""},
        {"notify_login", false, ""},
        {"notify_proxy", true, ""},
        {"notify_dns_disable", true, "Services openDnsGuid"},
        {"notify_wifireset", true, "console turnWifiView"},
        {"notify_login", true, "current RuzAccountSafetyViewController"},
        {"notify_message", true, "option chooseIndex 1"},
};

// The logged-out rows come first because the window is logged in once, at the first row that needs
// it, and stays so.
TEST_F(MainWindow, NotificationClicks)
{
    auto* m = open();
    for (const ClickRow& r : kClickRows) {
        SCOPED_TRACE(r.identifier + std::string(r.logged ? " logged" : " out"));
        if (r.logged && acc_->state != RuzAccMgr::kLoggedIn)
            logIn();
        // Cleared after the logon, whose own lines would otherwise break the check for an empty
        // journal.
        journal_->clear();
        UIViewController* before = m->currentVC();
        int completions = 0;
        m->userNotificationCenterDidReceiveResponse(r.identifier, Json::Value(), false, [&] { ++completions; });
        // The completion has to run exactly once for each click, including the clicks that are
        // ignored.
        EXPECT_EQ(completions, 1);
        const std::string expect = r.expect;
        if (expect.empty()) {
            EXPECT_EQ(m->currentVC(), before);
            EXPECT_TRUE(journal_->empty());
        } else if (expect == "console turnWifiView") {
            EXPECT_EQ(MainScreenRegistry::classOf(m->currentVC()), "RuzVpnRemoteViewController");
            EXPECT_EQ(LastCall(m->currentVC()), "turnWifiView");
        } else if (expect.rfind("current ", 0) == 0) {
            // The prefix "current " is 8 characters long, so the rest is the class name; "option "
            // below takes 7.
            EXPECT_EQ(MainScreenRegistry::classOf(m->currentVC()), expect.substr(8));
        } else if (expect.rfind("option ", 0) == 0) {
            EXPECT_EQ(LastCall(m->optionVC()), expect.substr(7));
        } else {
            EXPECT_TRUE(journalHas(expect));
        }
    }
    int completions = 0;
    m->userNotificationCenterDidReceiveResponse("notify_dns_disable", Json::Value(), true, [&] { ++completions; });
    EXPECT_EQ(completions, 1) << "a remote push only completes";
    // A click the centre delivers reaches the window with the user info it was posted with.
    journal_->clear();
    // The two fields are stored with the notice and have to survive until the click, since the
    // click itself names just the identifier.
    Json::Value info(Json::objectValue);
    info["url"] = "https://x.test/";
    info["is_internal_open"] = false;
    notifications_->addNotificationWithUserInfo("notify_campaign", "t", "b", info);
    notifications_->deliverClick("notify_campaign");
    EXPECT_TRUE(journalHas("RuzWebPageRouter open https://x.test/"));
}

// The same clicks as a user makes them: the program's notification centre
// on a private bus (app/foundation/tests/run_with_bus.sh, its CTest wrapper), the
// desktop's notification service a stand-in there that shows each notice
// and reports its click ("ActionInvoked" with "default").
class MainWindowBus : public MainWindow {
protected:
    void SetUp() override
    {
        // Skips unless the wrapper has set up a private bus, so the test cannot show notices on
        // the desktop of whoever runs it. TearDown still runs after a skip.
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!std::getenv("ZV_DBUS_TEST") || !address)
            GTEST_SKIP() << "runs on a private bus: app/foundation/tests/run_with_bus.sh, as CTest runs it";
        // A named connection of its own, so notices and clicks cross the bus as they would between
        // two programs.
        standin_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("main-window-standin")));
        ASSERT_TRUE(standin_->isConnected());
        // Answers each notice with the next id, 501 for the first, as the service's reply to
        // Notify is an unsigned id.
        service_.handlers[QStringLiteral("Notify")] = [this](const QDBusMessage&) {
            return QList<QVariant>{QVariant::fromValue(++lastId_)};
        };
        // The service is on the bus before the centre is created, so the centre's first call finds
        // someone to answer it.
        ASSERT_TRUE(standin_->registerService(kNotifications));
        ASSERT_TRUE(standin_->registerVirtualObject(kNotificationsPath, &service_, QDBusConnection::SubPath));
        center_ = std::make_shared<FreedesktopNotificationCenter>(DbusBus::At(address));
        UserNotificationCenter::Install(center_);
    }
    void TearDown() override
    {
        UserNotificationCenter::Install(notifications_);
        center_.reset();
        // Null when SetUp skipped the test, in which case there is nothing to unregister.
        if (!standin_)
            return;
        standin_->unregisterService(kNotifications);
        standin_->unregisterObject(kNotificationsPath, QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(standin_->name());
        standin_.reset();
    }
    // Runs Qt's loop and the main queue until `done` or `ms` real milliseconds.
    bool pump(const std::function<bool()>& done, int ms = 5000)
    {
        QElapsedTimer t;
        t.start();
        // Limited by real time, as messages on a real bus do not follow the test clock. Both loops
        // are turned in each round: Qt's to receive a message, the main queue to run what the
        // window does with it.
        while (!done() && t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            rt_->RunUntilIdle();
        }
        // Asked once more, so a condition met in the last round still counts after the time ran
        // out.
        return done();
    }
    // Shows a notice through the centre and returns the service's id of it.
    uint32_t show(const std::string& identifier)
    {
        // Counts the calls made so far, so the wait below ends with this notice and not with an
        // earlier one.
        const auto asked = service_.calls.count(QStringLiteral("Notify"));
        center_->addNotification(identifier, "Notice", "body");
        EXPECT_TRUE(pump([&] { return service_.calls.count(QStringLiteral("Notify")) > asked; }));
        // The condition stays false, which makes this a plain wait of 60 ms. Until the centre
        // knows the id it could not match a click to the notice.
        pump([] { return false; }, 60);  // the reply with the id reaches the centre
        return lastId_;
    }
    void clickOn(uint32_t id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kNotificationsPath, kNotifications,
                                                         QStringLiteral("ActionInvoked"));
        signal << id << QStringLiteral("default");
        standin_->send(signal);
    }

    // Used both as the name on the bus and as the interface of the signal; the two are the same
    // for this service.
    const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
    const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
    std::unique_ptr<QDBusConnection> standin_;
    StandIn service_;
    // The id issued last; show() returns it, so a test handles one notice at a time.
    uint32_t lastId_ = 500;
    std::shared_ptr<FreedesktopNotificationCenter> center_;
};

// Runs the same rows as NotificationClicks, but with the click arriving as a signal, so the result
// has to be waited for rather than read at once.
TEST_F(MainWindowBus, NotificationClicksThroughTheDesktopsService)
{
    auto* m = open();
    for (const ClickRow& r : kClickRows) {
        SCOPED_TRACE(r.identifier + std::string(r.logged ? " logged" : " out"));
        if (r.logged && acc_->state != RuzAccMgr::kLoggedIn)
            logIn();
        // Shown before the journal is cleared and the current screen noted, so that the checks
        // cover the click alone.
        const uint32_t id = show(r.identifier);
        journal_->clear();
        UIViewController* before = m->currentVC();
        const std::string expect = r.expect;
        clickOn(id);
        if (expect.empty()) {
            // That nothing happens cannot be waited for with a condition, so the test gives the
            // signal a fixed 150 ms to arrive.
            pump([] { return false; }, 150);
            EXPECT_EQ(m->currentVC(), before);
            EXPECT_TRUE(journal_->empty());
        } else if (expect == "console turnWifiView") {
            EXPECT_TRUE(pump([m] { return LastCall(m->currentVC()) == "turnWifiView"; }));
            EXPECT_EQ(MainScreenRegistry::classOf(m->currentVC()), "RuzVpnRemoteViewController");
        } else if (expect.rfind("current ", 0) == 0) {
            EXPECT_TRUE(pump([&] { return MainScreenRegistry::classOf(m->currentVC()) == expect.substr(8); }));
        } else if (expect.rfind("option ", 0) == 0) {
            EXPECT_TRUE(pump([&] { return LastCall(m->optionVC()) == expect.substr(7); }));
        } else {
            EXPECT_TRUE(pump([&] { return journalHas(expect); }));
        }
    }
    // Another application's notice, or another action of ours, is no click.
    const uint32_t ours = show("notify_dns_disable");
    journal_->clear();
    // An id that has not been issued here, standing for a notice of some other program.
    clickOn(ours + 40);
    QDBusMessage other = QDBusMessage::createSignal(kNotificationsPath, kNotifications, QStringLiteral("ActionInvoked"));
    // The id is right but the action is not "default", so the window must not take it for a click
    // on the notice.
    other << ours << QStringLiteral("dismiss");
    standin_->send(other);
    pump([] { return false; }, 150);
    EXPECT_TRUE(journal_->empty());
}

// A link marked internal opens inside the program when it is https on a trusted host, and in the
// browser when its host is not trusted. A link not marked internal goes to the browser, and an
// http or empty one opens nothing here.
TEST_F(MainWindow, CampaignLinksOpenOnlyTrustedHostsInside)
{
    auto* m = open();
    services_->settings[RuzMacMaintabViewController::kTrustedHostsSetting] = "a.test";
    // For a link opened inside, the page loaded is this signed-in address and not the link itself,
    // as the first row expects.
    zovo_->answer = "https://login.a.test/sso?x=1";
    struct Row {
        const char* url;
        bool internal;
        const char* expect;
    };
    // evila.test ends in the letters of the trusted host without being below it, so a comparison
    // of the endings alone would open it inside.
    const Row rows[] = {
        {"https://shop.a.test/p", true, "CustomDialogAdBusiness add 2 {\"needback\":\"1\",\"url\":\"https://login.a.test/sso?x=1\"}"},
        {"https://evil.test/p", true, "RuzWebPageRouter open https://evil.test/p"},
        {"https://evila.test/p", true, "RuzWebPageRouter open https://evila.test/p"},
        {"https://shop.a.test/p", false, "RuzWebPageRouter open https://shop.a.test/p"},
        {"http://shop.a.test/p", true, ""},
        {"", true, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.url);
        journal_->clear();
        Json::Value info(Json::objectValue);
        info["url"] = r.url;
        info["is_internal_open"] = r.internal;
        // Also covers a click without a completion: the window must not call the empty function.
        m->userNotificationCenterDidReceiveResponse("notify_campaign", info, false, nullptr);
        if (std::string(r.expect).empty())
            EXPECT_TRUE(journal_->empty());
        else
            EXPECT_TRUE(journalHas(r.expect)) << ::testing::PrintToString(*journal_);
    }
}

// A type 2 notice ends the logged-in layout before its link opens, so that the user is not left in
// the tabs behind the page.
TEST_F(MainWindow, ForcedProhibitionReturnsToLoginThenOpensTheLink)
{
    auto* m = open();
    logIn();
    auto data = std::make_shared<RuzAccApiData>(*Data());
    auto notice = std::make_shared<RuzProhibitionModel>();
    notice->title = "Paused";
    notice->content = "This version is retired";
    notice->linkname = "Details";
    notice->link = "https://a.test/retired";
    notice->ruzProhibitionType = 2;
    data->lastProhibitionNotice = notice;
    // Replaced before the notification, which carries no notice of its own; the window reads it
    // from the account data.
    acc_->data = data;
    NotificationCenter::Default().Post(RuzAccMgrProhibitionRequiresPresentationNotification);
    drain();
    EXPECT_EQ(m->shownForTesting.back(), "alert Paused|This version is retired||Details");
    png("prohibition");
    m->lastConfirmForTesting(true);
    EXPECT_EQ(m->currentVC(), m->logonVC()) << "login layout first";
    EXPECT_TRUE(journalHas("RuzWebPageRouter open https://a.test/retired"));
}

// Follows a version check from the notes to the download, and then the advert that a logon
// fetches. The upgrade entries read running version|offered version|notes|cancel|confirm, with "-"
// where there is no cancel button.
TEST_F(MainWindow, ReleaseNotesUpgradeAlertsAndAdvert)
{
    Json::Value logs(Json::arrayValue);
    Json::Value zh(Json::objectValue), en(Json::objectValue);
    zh["lang"] = "zh";
    zh["logs"] = "修复";
    en["lang"] = "en";
    en["logs"] = "Fixes";
    logs.append(zh);
    logs.append(en);
    // The language en-GB finds the entry for en. French has no entry and gets the zh one, which is
    // also the first in the list, and an empty list gives an empty text.
    EXPECT_EQ(RuzMacMaintabViewController::releaseNotesFor(logs, "en-GB"), "Fixes");
    EXPECT_EQ(RuzMacMaintabViewController::releaseNotesFor(logs, "fr"), "修复");
    EXPECT_EQ(RuzMacMaintabViewController::releaseNotesFor(Json::Value(Json::arrayValue), "en"), "");

    auto* m = open();
    services_->upgradeOk = false;
    m->upgradeCellClick();
    EXPECT_EQ(m->shownForTesting.back(),
              "alert WARM_PROMPT|" + NSLocalizedString("UPGRADE_CHECK_FAILED").toStdString() + "||OK")
        << "a failed check is no up-to-date alert";
    png("upgrade-check-failed");
    services_->upgradeOk = true;
    // The check succeeds but upgrade is still null, so the running version appears on both sides
    // of the entry.
    m->upgradeCellClick();
    EXPECT_EQ(m->shownForTesting.back(), "upgrade 4.2.0|4.2.0||-|ALERT_SURE");
    Json::Value info(Json::objectValue);
    info["versionno"] = "4.3.0";
    // A forced upgrade leaves out the cancel button, so the download is the one answer on the
    // card.
    info["isforce"] = true;
    info["version"]["downloadurl"] = "https://dl.a.test/x.deb";
    info["version"]["md5"] = "abc";
    info["version"]["logs"] = logs;
    services_->upgrade = info;
    // An alert still open from the steps above would stand in the way of the new one, and more
    // than one may have to go.
    while (m->presentedViewController()) {  // the user closed the earlier alerts
        m->dismissViewController(false);
        drain();
    }
    m->updrageAlert();
    EXPECT_EQ(m->shownForTesting.back(), "upgrade 4.2.0|4.3.0|Fixes|-|DOWNLOAD_INSTALL") << "forced: no cancel";
    m->lastConfirmForTesting(true);
    EXPECT_TRUE(journalHas("Services openUpdrage https://dl.a.test/x.deb abc"));
    // A failed core upgrade raises a further alert, and its confirmation leads to a short link and
    // closes the upgrade window.
    m->vynvpnCoreUpdrageSuccess(false);
    m->lastConfirmForTesting(true);
    EXPECT_TRUE(journalHas("Services getShortLinkURL 28"));
    EXPECT_TRUE(journalHas("Services closeAutoUpdrage"));

    // Set before the logon, because the logged-in window asks for the advert by itself.
    ads_->answer = Json::Value(Json::objectValue);
    ads_->answer["advertisement"]["media"]["media_url"] = "https://img.a.test/ad.png";
    ads_->answer["advertisement"]["target"] = "_blank";
    ads_->answer["advertisement"]["track_url"] = "https://t.a.test/1";
    logIn();
    EXPECT_TRUE(journalHas("ZovoAdvertisingMgr getAdv 8 alice -"));
    EXPECT_TRUE(journalHas("Services alertAdvImageUrl https://img.a.test/ad.png https://t.a.test/1 internal=0 8"));
    // The target decides the last two arguments: _blank passes the track address on as the jump
    // with internal=0, while _parent passes an empty jump with internal=1.
    ads_->answer["advertisement"]["target"] = "_parent";
    m->_queryAndShowMacNoticeAdv();
    EXPECT_TRUE(journalHas("Services alertAdvImageUrl https://img.a.test/ad.png  internal=1 8"));
}

// The offer of a newer version reaches the user as a card: the program's
// upgrade card when a card factory is installed, else the standard card
// with the two versions.
TEST_F(MainWindow, TheUpdateOfferIsShownWithOrWithoutTheUpgradeCard)
{
    auto* m = open();
    // There is no isforce field here, so the offer can be declined and the cancel button has to be
    // visible.
    Json::Value info(Json::objectValue);
    info["versionno"] = "4.3.0";
    info["version"]["downloadurl"] = "https://dl.a.test/x.deb";
    info["version"]["md5"] = "abc";
    services_->upgrade = info;
    m->upgradeCellClick();
    auto* alert = qobject_cast<RuzAlert*>(m->presentedViewController());
    ASSERT_NE(alert, nullptr) << "no card factory: the offer is still shown";
    auto* card = qobject_cast<RuzMacNormalAlertView*>(alert->card());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->alertTitle->text(), NSLocalizedString("CHECK_VERSION"));
    EXPECT_EQ(card->destrLabel->text(), NSLocalizedString("UPGRADE_NEW_VERSION") + " v4.3.0");
    EXPECT_EQ(card->destrLabel2->text(), NSLocalizedString("UPGRADE_CURVERSION") + " v4.2.0");
    EXPECT_FALSE(card->cancelButton->isHidden());
    EXPECT_EQ(card->confirmButton->titleForState(UIControlStateNormal), NSLocalizedString("DOWNLOAD_INSTALL"));
    png("upgrade-available");
    // A real click on the button, which covers the path from the card to the download as well as
    // the dismissal of the alert.
    QTest::mouseClick(card->confirmButton.data(), Qt::LeftButton);
    drain();
    EXPECT_TRUE(journalHas("Services openUpdrage https://dl.a.test/x.deb abc"));
    EXPECT_EQ(m->presentedViewController(), nullptr);

    // Up to date: the running version, one button.
    services_->upgrade = Json::Value();
    m->upgradeCellClick();
    alert = qobject_cast<RuzAlert*>(m->presentedViewController());
    ASSERT_NE(alert, nullptr);
    card = qobject_cast<RuzMacNormalAlertView*>(alert->card());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->destrLabel->text(), NSLocalizedString("UPGRADE_LASTVERSION"));
    EXPECT_TRUE(card->cancelButton->isHidden());
    png("upgrade-latest");
    m->dismissViewController(false);
    drain();

    // With the program's card factory its upgrade card is the one shown.
    auto factory = std::make_shared<RecordingAlertCardFactory>();
    // Installed for one alert only and taken out right after the click, so that the rest of the
    // suite keeps its former factory.
    auto previous = RuzAlertCardFactory::install(factory);
    info["isforce"] = true;
    services_->upgrade = info;
    m->upgradeCellClick();
    RuzAlertCardFactory::install(previous);
    ASSERT_EQ(factory->calls.size(), 1u);
    EXPECT_EQ(factory->calls[0].kind, "upgrade");
    // The order is running version, offered version, notes, cancel and confirm. Notes are empty
    // because the info has none, and cancel is empty because the upgrade is forced.
    EXPECT_EQ(factory->calls[0].texts, (QStringList{"4.2.0", "4.3.0", "", "", NSLocalizedString("DOWNLOAD_INSTALL")}));
    alert = qobject_cast<RuzAlert*>(m->presentedViewController());
    ASSERT_NE(alert, nullptr);
    // The alert has to hold the very card the factory made, not a standard one beside it.
    EXPECT_EQ(alert->card(), factory->lastCard.data());
}

// Two alerts one after the other: the second replaces the first, which is
// taken away unanswered and freed; the second is the one the user sees and answers.
TEST_F(MainWindow, TheSecondOfTwoAlertsIsTheOneShown)
{
    auto* m = open();
    logIn();
    // The first alert asks whether to lock, a question whose confirmation would leave a trace in
    // the lock state.
    m->lockCellClick();
    auto* first = qobject_cast<RuzAlert*>(m->presentedViewController());
    ASSERT_NE(first, nullptr);
    // Watches the first alert without keeping it alive, so its release can be seen further down.
    QPointer<RuzAlert> firstAlive(first);
    // Being offline is the simplest way to a second alert while the first is still unanswered.
    services_->reachable = false;
    m->reloginCellClick();
    drain();
    auto* second = qobject_cast<RuzAlert*>(m->presentedViewController());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_TRUE(second->view()->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(firstAlive.isNull()) << "the replaced alert is freed";
    // Counts the backdrops by object name in the whole window; a second one would darken the
    // window twice and catch clicks.
    EXPECT_EQ(m->view()->window()->findChildren<QWidget*>("RuzAlert").size(), 1u) << "one backdrop";
    auto* card = qobject_cast<RuzMacNormalAlertView*>(second->card());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->alertTitle->text(), NSLocalizedString("NETWORK_ERROR_TITLE"));
    png("second-alert");
    QTest::mouseClick(card->confirmButton.data(), Qt::LeftButton);
    drain();
    EXPECT_EQ(m->presentedViewController(), nullptr);
    EXPECT_FALSE(RuzUILockManager::isLocked()) << "the replaced lock question was not confirmed";
}

// The enterprise WeChat button opens a bubble beside it with the page of
// the language's short link; it clears the dot and the guide, and a second
// click shows one bubble, not two.
TEST_F(MainWindow, TheWechatButtonOpensOneBubbleWithItsPage)
{
    auto* m = open();
    // Region, guide and logon together are what make the button and its dot visible; setSetting
    // below applies them.
    services_->region = "mainland";
    services_->wechatGuide = true;
    services_->shortLink = "https://wx.a.test/qr";
    logIn();
    m->setSetting(RuzConfigurationManager::defaultManager()->model());
    ASSERT_FALSE(m->wechateTabbarButton()->isHidden());
    ASSERT_FALSE(m->wechatTabbarRed()->isHidden());
    QTest::mouseClick(m->wechateTabbarButton(), Qt::LeftButton);
    drain();
    EXPECT_TRUE(journalHas("Services getShortLinkURL 48")) << "en-GB: the English page";
    EXPECT_TRUE(m->wechatTabbarRed()->isHidden());
    EXPECT_FALSE(services_->wechatGuide);
    QWidget* top = m->view()->window();
    // Searched from the top-level window, because the bubble is not a child of the button or its
    // strip.
    auto pages = top->findChildren<RuzScreenPlaceholderView*>("SimpleWebHandler");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0]->size(), QSize(160, 184));
    EXPECT_TRUE(pages[0]->isVisible());
    // Button and page have different parents, so both are mapped to the top-level window before
    // their edges are compared.
    const QRect button(m->wechateTabbarButton()->mapTo(top, QPoint(0, 0)), m->wechateTabbarButton()->size());
    const QRect page(pages[0]->mapTo(top, QPoint(0, 0)), pages[0]->size());
    EXPECT_GE(page.left(), button.right()) << "to the right of the button";
    EXPECT_TRUE(top->rect().contains(page)) << "inside the window";
    png("bubble");
    QTest::mouseClick(m->wechateTabbarButton(), Qt::LeftButton);
    drain();
    // Time for a bubble that closes with an animation to finish before the count.
    QTest::qWait(400);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Visible pages are counted rather than existing ones, since a closed bubble may still be
    // waiting for its deletion.
    int shown = 0;
    for (auto* p : top->findChildren<RuzScreenPlaceholderView*>("SimpleWebHandler"))
        shown += p->isVisible();
    EXPECT_EQ(shown, 1);
}

TEST_F(MainWindow, PromptsGoToTheDialogQueueAndTheGuideShowsOnce)
{
    auto* m = open();
    ASSERT_TRUE(acc_->prompt);
    // Raises a prompt through the handler the window gave the manager. It has to go to the dialog
    // queue and not open an alert directly.
    acc_->prompt(1, Json::Value());
    EXPECT_TRUE(journalHas("CustomDialogAdBusiness add 1 {}"));
    services_->personalGuide = true;
    logIn();
    EXPECT_THAT(m->shownForTesting, Contains("popover " + NSLocalizedString("GUIDE_PROFILE_TITLE").toStdString()));
    png("popover");
    // A popover that has been closed can still be in the widget tree, so visibility decides.
    auto shownPopovers = [m] {
        int n = 0;
        for (QWidget* w : m->view()->window()->findChildren<ContextualPopoverView*>())
            n += w->isVisible() ? 1 : 0;
        return n;
    };
    EXPECT_EQ(shownPopovers(), 1);
    acc_->post(RuzAccMgr::kLoggedOut);
    drain();
    EXPECT_EQ(shownPopovers(), 0) << "a logout takes the guide away with the logged-in layout";
    // The second logon must not show the guide again: the services gave it out once, and the count
    // of entries stays at one.
    logIn();
    EXPECT_EQ(std::count(m->shownForTesting.begin(), m->shownForTesting.end(),
                         "popover " + NSLocalizedString("GUIDE_PROFILE_TITLE").toStdString()),
              1);
}

// The guide floats above the whole window: what the window presents later
// (an alert) closes it first, and a logon that presents the reset sheet
// keeps it for a later logon.
TEST_F(MainWindow, TheGuidePopoverNeverCoversWhatTheWindowPresents)
{
    auto* m = open();
    QWidget* top = m->view()->window();
    services_->personalGuide = true;
    // The second argument makes this account one that must reset its password, so the logon
    // presents a sheet and the guide has to wait.
    logIn(Data(1, true));
    EXPECT_NE(ResetSheet(m->presentedViewController()), nullptr);
    EXPECT_TRUE(top->findChildren<ContextualPopoverView*>().empty()) << "not over the reset sheet";
    // The fake turns the flag off when it is read, so a flag that is still true shows that the
    // window did not even ask.
    EXPECT_TRUE(services_->personalGuide) << "kept for a later logon";
    acc_->post(RuzAccMgr::kLoggedOut);
    drain();
    // The default data asks for no reset, which leaves the window free for the guide.
    logIn();
    auto guides = top->findChildren<ContextualPopoverView*>();
    ASSERT_EQ(guides.size(), 1u);
    QPointer<ContextualPopoverView> guide(guides[0]);
    EXPECT_TRUE(guide->isVisible());
    m->lockCellClick();
    for (int i = 0; i < 4; ++i)
        drain();  // the popover's fade-out, on the main queue's clock
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Either outcome will do: the guide has been deleted, or it is hidden and waiting for that.
    EXPECT_TRUE(guide.isNull() || !guide->isVisible());
    ASSERT_NE(qobject_cast<RuzAlert*>(m->presentedViewController()), nullptr);
    png("alert-after-guide");
}

TEST_F(MainWindow, TheUiLockIsPerAccountAndBuildsOneOverlay)
{
    auto* m = open();
    // The lock is stored under the account's name, so a lock without one must not be recorded or
    // build an overlay.
    RuzUILockManager::lock();
    EXPECT_FALSE(RuzUILockManager::isLocked()) << "no account name: no lock";
    EXPECT_EQ(m->lockView(), nullptr);
    logIn(Data(1, true));
    EXPECT_THAT(journal_->back(), Not(HasSubstr("Reset")));
    EXPECT_EQ(resetPrompts(m), 1) << "the unlocked logon asked for the reset";
    m->lockCellClick();
    EXPECT_EQ(m->shownForTesting.back(),
              "alert LOCK_ACCOUNT|" + NSLocalizedString("LOCK_ALERT_DESTR").toStdString() + "|ALERT_CANCEL|ALERT_SURE");
    // Confirming locks the window, and the direct call after it asks a second time; the overlay
    // already in place has to be reused.
    m->lastConfirmForTesting(false);
    RuzUILockManager::lock();
    drain();
    EXPECT_TRUE(RuzUILockManager::isLocked());
    EXPECT_EQ(m->layoutView()->findChildren<RuzMacLockView*>().size(), 1u) << "twice: one overlay";
    // Only the name changes here, with no logout, which shows that the flag is looked up by the
    // current name at each question.
    acc_->name = "bob";
    EXPECT_FALSE(RuzUILockManager::isLocked()) << "another account is not locked by alice's flag";
    acc_->name = "alice";
    // Locked at the next logon: the overlay, and no password-reset prompt.
    acc_->post(RuzAccMgr::kLoggedOut);
    drain();
    // The lock outlives the logout. This account also has to reset its password, and the overlay
    // must win, as a sheet above it would let someone act in a locked window.
    logIn(Data(1, true));
    EXPECT_EQ(m->layoutView()->findChildren<RuzMacLockView*>().size(), 1u);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(resetPrompts(m), 0) << "locked: no reset prompt";
    EXPECT_EQ(ResetSheet(m->presentedViewController()), nullptr);
    RuzUILockManager::unlock();
    drain();
    EXPECT_EQ(m->lockView(), nullptr);
    EXPECT_FALSE(RuzUILockManager::isLocked());
}

TEST_F(MainWindow, AnUnlockedAccountThatMustResetItsPasswordIsAsked)
{
    auto* m = open();
    logIn(Data(1, true));
    RuzScreenPlaceholderController* sheet = ResetSheet(m->presentedViewController());
    ASSERT_NE(sheet, nullptr) << "the sheet is presented over the window";
    // The window passes the sheet its reason as an argument, and the placeholder keeps the
    // arguments for inspection.
    EXPECT_EQ(sheet->args()["status"].asInt(), 3) << "the reset after a logon";
    EXPECT_TRUE(sheet->view()->isVisible());
    png("reset-prompt");
    // The sheet's completion: the success alert, with the one default button.
    QPointer<RuzScreenPlaceholderController> gone(sheet);
    // The sheet is closed before it reports completion, so the success alert has a free window to
    // appear in. The sheet object itself lives until its deferred deletion is sent further down.
    m->dismissViewController(true);
    sheet->fire("complete");
    drain();
    EXPECT_EQ(m->shownForTesting.back(), "alert RUZ_SETTING_RESET_PASSWORD|" +
                                             NSLocalizedString("RUZ_SETTING_RESET_UID").toStdString() +
                                             "||");
    auto* alert = qobject_cast<RuzAlert*>(m->presentedViewController());
    // The record of alerts proves that one was asked for; this proves that it is really the
    // presented one after the sheet has closed.
    ASSERT_NE(alert, nullptr) << "the alert after the prompt is shown";
    EXPECT_TRUE(alert->view()->isVisible());
    png("reset-done-alert");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull()) << "a closed sheet is freed";
    EXPECT_EQ(resetPrompts(m), 0);
}

// Each logon of such an account asks once: the earlier sheet goes, closed
// or replaced, and leaves nothing behind in the window.
TEST_F(MainWindow, ResetPromptsDoNotAccumulate)
{
    auto* m = open();
    // Three logons: a first one, one after a logout, and one on top of a logon that is still
    // active.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        if (i == 1) {
            acc_->post(RuzAccMgr::kLoggedOut);
            drain();
        }
        logIn(Data(1, true));  // the third logs in again without a logout
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(resetPrompts(m), 1);
        EXPECT_NE(ResetSheet(m->presentedViewController()), nullptr);
        // The count of controllers is not enough, as a sheet's view could stay behind in the
        // window after its controller has gone.
        EXPECT_EQ(m->view()->window()->findChildren<QWidget*>("RuzResetPasswordViewController").size(), 1u);
    }
    // An alert replacing the open sheet frees it; the alert shows.
    m->lockCellClick();
    drain();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(resetPrompts(m), 0);
    EXPECT_TRUE(m->view()->window()->findChildren<QWidget*>("RuzResetPasswordViewController").empty());
    ASSERT_NE(qobject_cast<RuzAlert*>(m->presentedViewController()), nullptr);
    png("alert-after-reset-prompt");
}

TEST_F(MainWindow, LockViewChecksThePasswordOrTheCode)
{
    auto* m = open();
    // A mobile number on a server that is not private is what lets the view offer the code next to
    // the password.
    logIn(Data(1, false, "13812345678"));
    RuzUILockManager::lock();
    drain();
    RuzMacLockView* lock = m->lockView();
    ASSERT_NE(lock, nullptr);
    EXPECT_FALSE(lock->changeUnlockButton()->isHidden()) << "a mobile outside private mode offers the code";
    EXPECT_EQ(lock->contentTopPadding(), 32);
    EXPECT_EQ(lock->contentBottomPadding(), 54);
    png("lock-password");
    // An empty field is refused by the view itself, before a request is made.
    lock->unlockButtonClick();
    EXPECT_EQ(lock->errorLabel()->text(), NSLocalizedString("PASSWORD_EMPTY"));
    // 401001 is translated to the wrong-password text; other codes show the server's own message,
    // as the next step checks.
    services_->lockCode = 401001;
    QTest::keyClicks(lock->pwdTextfield(), "secret");
    // Return in the field has to do the same as the unlock button.
    QTest::keyClick(lock->pwdTextfield(), Qt::Key_Return);
    EXPECT_EQ(lock->errorLabel()->text(), NSLocalizedString("PASSWORD_WRONG"));
    EXPECT_EQ(lock->inputBackground()->inputType(), 2u);
    EXPECT_TRUE(journalHas("Services lockAccount vpn-77 5ebe2294ecd0e0f08eab7690d2a6ee69")) << "the MD5, never the text";
    // The typed password must not reach the log either, whichever component wrote the line.
    EXPECT_FALSE(std::any_of(log_->lines().begin(), log_->lines().end(),
                             [](const std::string& l) { return l.find("secret") != std::string::npos; }));
    png("lock-error");
    services_->lockCode = 500;
    services_->lockMessage = "server says no";
    lock->unlockButtonClick();
    EXPECT_EQ(lock->errorLabel()->text(), "server says no");
    // The server message is still set, but for a transport failure the view prefers its network
    // text.
    services_->lockTransport = true;
    lock->unlockButtonClick();
    EXPECT_EQ(lock->errorLabel()->text(), NSLocalizedString("NETWORK_ERROR_SUBDESTRIBUTION"));

    // Switching to the code empties the field, so a typed password cannot be sent as a code, and
    // the top padding moves from 32 to 58.
    lock->changeUnlockType();
    EXPECT_EQ(lock->unlockType(), 1);
    EXPECT_EQ(lock->contentTopPadding(), 58);
    EXPECT_FALSE(lock->mobileCodeButton()->isHidden());
    EXPECT_TRUE(lock->pwdTextfield()->text().isEmpty());
    // The request for a code is preceded by a refresh of the logon tokens, so that it goes out
    // with a current one.
    lock->sendPhoneVerificationCodeButtonClickedAction();
    EXPECT_TRUE(journalHas("RuzAccMgr refreshLogonTokens"));
    png("lock-code");
    lock->unlockButtonClick();
    EXPECT_EQ(lock->errorLabel()->text(), NSLocalizedString("VERIFYCODE_EMPTY"));
    // From here the services accept the answer. The guarded pointer is needed because a successful
    // unlock takes the view away.
    services_->lockCode = 0;
    QPointer<RuzMacLockView> alive(lock);
    QTest::keyClicks(lock->pwdTextfield(), "123456");
    lock->unlockButtonClick();
    drain();
    EXPECT_TRUE(journalHas("Services lockVerify 123456"));
    EXPECT_TRUE(journalHas("RUZAnalyticsManager click 导航栏|解锁|手机"));
    EXPECT_FALSE(RuzUILockManager::isLocked());
    // The overlay may be deleted already or just taken out of the window; in both cases it no
    // longer covers anything.
    EXPECT_TRUE(alive.isNull() || alive->parentWidget() == nullptr);
}

TEST_F(MainWindow, PrivateServerOrNoMobileUnlocksByPasswordOnly)
{
    // Takes the two reasons apart: first a private server with a mobile number, then a public one
    // without a number. Either is enough to withhold the code.
    for (bool privateServer : {true, false}) {
        SCOPED_TRACE(privateServer);
        services_->privateDomain = privateServer;
        RuzAccMgr::install(acc_);
        acc_->data = Data(1, false, privateServer ? "13812345678" : "");
        // Built on its own without a main window, since the view reads the account and the
        // services directly.
        RuzMacLockView lock;
        EXPECT_TRUE(lock.changeUnlockButton()->isHidden());
        EXPECT_TRUE(lock.mobileCodeButton()->isHidden());
        EXPECT_TRUE(lock.mobileLabel()->isHidden());
        EXPECT_EQ(lock.contentTopPadding(), 32);
        EXPECT_EQ(lock.contentBottomPadding(), 54);
        // Return counts as handled even when the field is empty and nothing is sent.
        EXPECT_TRUE(lock.textFieldShouldReturn());
        EXPECT_EQ(journalCount("Services lockAccount"), 0u) << "Return in an empty field sends nothing";
    }
}

}  // namespace

// What the service layer shows (the watchdog's repair question, its messages)
// goes over the main window, and the host answers whether one is up.
TEST_F(MainWindow, TheServiceLayersAlertsShowOverTheWindow)
{
    MainWindowServiceUiHost host;
    // The host has to answer before a window exists, as the service layer may ask during start-up.
    EXPECT_FALSE(host.canPresentAlert()) << "no window is open yet";
    open();
    EXPECT_TRUE(host.canPresentAlert());
    EXPECT_FALSE(host.isPresentingAlert());

    // Two flags, so the test sees both that the chosen action ran and that the other one did not.
    bool confirmed = false, cancelled = false;
    host.presentAlertWithCancel("Background service", "The background service is not running. Repair it now?",
                                "Cancel", "Repair", [&] { confirmed = true; }, [&] { cancelled = true; });
    drain();
    EXPECT_TRUE(host.isPresentingAlert());
    png("service-alert");
    auto* alert = qobject_cast<RuzAlert*>(w()->presentedViewController());
    ASSERT_NE(alert, nullptr);
    auto* card = qobject_cast<RuzMacNormalAlertView*>(alert->card());
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(card->cancelButton);
    QTest::mouseClick(card->cancelButton.data(), Qt::LeftButton);
    drain();
    // The alert leaves with a fade in real time, and the host may report it as present until that
    // is over.
    QTest::qWait(RuzAlert::kFadeMs + 60);
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(confirmed);
    EXPECT_FALSE(host.isPresentingAlert());

    // A message after the answered question shows that the host is ready for the next alert. It is
    // left open, and the fixture's destructor removes it with the window.
    host.presentMessage("Background service", "The background service was repaired.", "OK");
    drain();
    EXPECT_TRUE(host.isPresentingAlert());
}
