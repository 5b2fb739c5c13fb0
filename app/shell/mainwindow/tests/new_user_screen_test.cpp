// A new user in the main window, as she meets it: the login layer's screens
// and classes handed to the window as the program hands them, the
// provider's test peer over TLS on loopback, the daemon a scripted fake RPC
// server. Alice types her account and password into the login card, agrees
// to the terms, signs in and sees the console tab; she locks the window from
// the tray and brings it back with her password. A PNG of each step.
#include <QApplication>
#include <QMenu>
#include <QTest>

#include <gmock/gmock.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/api/base_http_request_mgr.h"
#include "app/api/ruz_api_mgr.h"
#include "app/api/tests/pipeline_support.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/storage/gs_keychain.h"
#include "app/foundation/timer/global_timer.h"
#include "app/foundation/utils/ruz_verify.h"
#include "app/login/ruz_login_acc_mgr.h"
#include "app/login/ruz_login_flow_coordinator.h"
#include "app/login/ui/logon_screen_seams.h"
#include "app/login/ui/main_window_screens.h"
#include "app/login/ui/ruz_logon_account_view_controller.h"
#include "app/login/ui/ruz_logon_controller.h"
#include "app/login/ui/ruz_logon_scan_session.h"
#include "app/login/ui/socket_rocket_utility.h"
#include "app/login/ui/tests/login_screen.h"
#include "app/login/ui/tests/peer_screen_env.h"
#include "app/testkit/screen.h"
#include "app/service/vpn/ruz_rpc_vpn_manager.h"
#include "app/service/tests/fake_daemon_link.h"
#include "app/shell/mainwindow/main_screen_registry.h"
#include "app/shell/mainwindow/ruz_mac_lock_view.h"
#include "app/shell/mainwindow/ruz_mac_maintab_view_controller.h"
#include "app/shell/mainwindow/ruz_ui_lock_manager.h"
#include "app/shell/neighbours/window_neighbours.h"
#include "app/shell/root_controller_registry.h"
#include "app/shell/ruz_mac_status_menu.h"
#include "app/shell/scene_delegate.h"
#include "app/uikit/desk_bridge_loader.h"
#include "app/widgets/async_load_button.h"
#include "app/widgets/contextual_popover_view.h"
#include "app/widgets/ruz_alert.h"
#include "app/widgets/ruz_input_view.h"
#include "app/widgets/ruz_mac_normal_alert_view.h"

namespace {

// The tray's place on the desktop: the icons it was given.
struct TrayItem final : RuzStatusItem {
    std::vector<std::string>* icons;
    explicit TrayItem(std::vector<std::string>* i) : icons(i) {}
    void setIconName(const std::string& name) override { icons->push_back(name); }
    void setMenu(QMenu*) override {}
};

class NewUserScene : public LoginScreen {
protected:
    static void SetUpTestSuite() { pki_.Make(); }
    static void TearDownTestSuite() { pki_.Free(); }

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(apitest::StartPeer(peer, pki_, std::string(ZV_SOURCE_ROOT) + "/testing/fixtures/webapi_fixture.json",
                                       error))
            << error;
        logintest::PrepareForPeer(settings_, logintest::PeerRefreshSettings(peer.authority(), pki_.ca->CAFile()));

        // The program's account manager, login flow and screen seams.
        previousMgr_ = RuzLoginAccMgr::installShared(mgr);
        previousFlow_ = RuzLoginFlowCoordinator::installSharedForTesting(flow);
        previousUpgrade_ = RuzUpgradeCheck::Install(upgrade);
        liveAccounts_ = std::make_unique<InstalledFake<LogonScreenAccounts>>(MakeLiveLogonScreenAccounts());
        liveService_ = std::make_unique<InstalledFake<LogonScreenService>>(MakeLiveLogonScreenService());
        daemon.AddMethods({"GetAPIToken", "ConfigGetConfigWithJson", "ChangeTokenInfo", "GetRunningStatus"});
        ASSERT_TRUE(daemon.Start());
        acceptor = service_test::StartFakeDaemonLink(daemon, &queue);
        ASSERT_TRUE(until([this] { return acceptor->isReady(); }, 10000));

        // What `main` does: the login layer's screens in the window's
        // registry, the tray, then the main window's scene.
        MainScreenRegistry::shared().clear();
        RegisterLoginScreensWithMainWindow();
        DeskBridgeLoader::setFactoryForTesting(&bridges_);
        RootControllerRegistry::shared().clear();
        RootControllerRegistry::shared().addPlaceholders();
        RuzMacStatusMenu::install(MakeProgramStatusMenuSources(),
                                  [this] { return std::make_unique<TrayItem>(&trayIcons); });
        trayObservers_ = std::make_unique<RuzStatusMenuObservers>(RuzMacStatusMenu::share());
        UIApplication::sharedApplication()->setSceneDelegate(std::make_shared<SceneDelegate>());
        UIApplication::sharedApplication()->requestSceneSessionActivation(std::nullopt);
        drain();
        RuzMacStatusMenu::share()->_refreshUIForCurrentState();
    }

    void TearDown() override
    {
        drain();
        UIApplication::sharedApplication()->destroyAllSessions();
        RuzMacMaintabViewController::resetMain();
        trayObservers_.reset();
        RuzMacStatusMenu::reset();
        drain();
        UIApplication::sharedApplication()->setSceneDelegate(nullptr);
        DeskBridgeLoader::setFactoryForTesting(nullptr);
        MainScreenRegistry::shared().clear();
        ShellLoginFlowCoordinator::Install(nullptr);
        ShellCurrentAccountStorage::Install(nullptr);
        ShellOverseasOAuthService::Install(nullptr);
        ShellZovoAuthService::Install(nullptr);
        if (acceptor) acceptor->clearLink();
        RuzRpcVpnManager::installAcceptor(nullptr);
        liveService_.reset();
        liveAccounts_.reset();
        RuzUpgradeCheck::Install(previousUpgrade_);
        RuzLoginFlowCoordinator::installSharedForTesting(previousFlow_);
        RuzLoginAccMgr::installShared(previousMgr_);
        SocketRocketUtility::resetForTesting();
        GlobalTimer::resetForTesting();
        RuzLogonScanSession::setFetchInFlight(false);
        drain();
        peer.Stop();
        ZovoDynamicDomainService::sharedInstance().resetForTesting();
        settings_.reset();
    }

    // Pumps the main queue and Qt's events in real time until `done`.
    bool until(const std::function<bool()>& done, int ms = 30000)
    {
        return PumpUntil([this] { drain(); }, done, ms);
    }
    static RuzMacMaintabViewController* window() { return RuzMacMaintabViewController::main(); }
    // What the user sees of the main window once the alerts' fade-in is over.
    void png(const std::string& name)
    {
        advance(RuzAlert::kFadeMs + 60);  // the animations run on the suite's clock
        drain();
        SaveScreen(window()->view()->window(), "mainwindow-new-user-" + name);
    }
    // The standard alert card presented over `presenter`, or null.
    static RuzMacNormalAlertView* alertOver(UIViewController* presenter)
    {
        auto* alert = presenter ? qobject_cast<RuzAlert*>(presenter->presentedViewController()) : nullptr;
        return alert ? qobject_cast<RuzMacNormalAlertView*>(alert->card()) : nullptr;
    }
    // Types as a user does: a click into the field, then the keys.
    void typeInto(QLineEdit* field, const QString& text)
    {
        click(field);
        QTest::keyClicks(field, text);
        drain();
    }

    zv_test::WebApiServer peer;
    std::shared_ptr<RuzLoginAccMgr> mgr = RuzLoginAccMgr::create();
    std::shared_ptr<RuzLoginFlowCoordinator> flow = RuzLoginFlowCoordinator::create();
    std::shared_ptr<RecordingUpgradeManager> upgrade = std::make_shared<RecordingUpgradeManager>(journal);
    zv_test::FakeRpcDaemon daemon;
    rpc::queue_client queue;
    std::shared_ptr<RuzOcRpcAcceptor> acceptor;
    std::vector<std::string> trayIcons;

private:
    static inline apitest::PeerPki pki_;
    std::unique_ptr<ScopedSeam<ProviderSettings>> settings_;
    std::shared_ptr<RuzLoginAccMgr> previousMgr_;
    std::shared_ptr<RuzLoginFlowCoordinator> previousFlow_;
    std::shared_ptr<RuzUpgradeCheck> previousUpgrade_;
    std::unique_ptr<InstalledFake<LogonScreenAccounts>> liveAccounts_;
    std::unique_ptr<InstalledFake<LogonScreenService>> liveService_;
    std::unique_ptr<RuzStatusMenuObservers> trayObservers_;
    RecordingDeskBridgeFactory bridges_;
};

TEST_F(NewUserScene, AliceSignsInLocksFromTheTrayAndUnlocksWithHerPassword)
{
    RuzMacMaintabViewController* m = window();
    ASSERT_NE(m, nullptr);
    auto* logon = qobject_cast<RuzLogonController*>(m->logonVC());
    ASSERT_NE(logon, nullptr) << "the login layer's screen is the window's login screen";
    ASSERT_EQ(m->currentVC(), m->logonVC());
    RuzLogonAccountViewController* card = logon->accountViewController();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(until([card] { return card->accountTextField()->isVisible(); }, 5000))
        << "the account card is not shown";
    for (auto& tab : m->tabbarItems()) EXPECT_FALSE(tab->isEnabled());
    png("1-login-card");

    // She types her account and password and signs in.
    typeInto(card->accountTextField(), "alice");
    typeInto(card->passWordTextField(), "alice-secret");
    EXPECT_EQ(card->accountTextField()->text(), "alice");
    EXPECT_EQ(card->passWordTextField()->text(), "alice-secret");
    EXPECT_NE(card->passWordTextField()->echoMode(), QLineEdit::Normal) << "the password is not shown";
    png("2-typed");
    click(card->logonActionView());
    drain();
    // A first sign-in asks her to agree to the terms; nothing is sent before.
    RuzMacNormalAlertView* terms = alertOver(logon);
    ASSERT_NE(terms, nullptr) << "the agreement question";
    EXPECT_TRUE(peer.api().ReceivedOn("/client/v2/visitor/login").empty());
    png("3-agreement");
    click(terms->confirmButton.data());
    ASSERT_TRUE(until([&] {
        return mgr->accountState() == RuzAccMgr::kLoggedIn && flow->currentPhase() == RuzLoginFlowPhaseCompleted &&
               MainScreenRegistry::classOf(m->currentVC()) == "RuzVpnRemoteViewController";
    }))
        << "state " << mgr->accountState() << " phase " << flow->currentPhase() << " screen "
        << MainScreenRegistry::classOf(m->currentVC()) << " error " << card->errorLabel()->text().toStdString();
    const auto logins = peer.api().ReceivedOn("/client/v2/visitor/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].json()["account"].asString(), "alice");

    // The console tab, selected, and the tabs enabled.
    EXPECT_TRUE(m->mainTabbarButton()->isSelected());
    for (auto& tab : m->tabbarItems()) EXPECT_TRUE(tab->isEnabled());
    EXPECT_TRUE(m->currentVC()->view()->isVisible());
    EXPECT_EQ(m->lockView(), nullptr);
    // A first sign-in points at her profile; she reads it and closes it.
    auto guides = m->view()->window()->findChildren<ContextualPopoverView*>();
    ASSERT_EQ(guides.size(), 1u) << "the profile guide of a first sign-in";
    EXPECT_TRUE(guides[0]->isVisible());
    png("4-console");
    QPointer<ContextualPopoverView> guide(guides[0]);
    click(guide->confirmButton());
    advance(1000);
    drain();
    EXPECT_TRUE(guide.isNull() || !guide->isVisible());

    // The tray's "Lock", confirmed: the lock view over the whole window.
    RuzMacStatusMenu* tray = RuzMacStatusMenu::share();
    EXPECT_EQ(tray->delegate, static_cast<RuzMacSettingViewControllerDelegate*>(m));
    ASSERT_TRUE(until([tray] { return tray->menu() && tray->menu()->findChild<QAction*>("MENU_kLock"); }, 5000))
        << "no Lock item in the tray's menu";
    tray->menu()->findChild<QAction*>("MENU_kLock")->trigger();
    drain();
    RuzMacNormalAlertView* question = alertOver(m);
    ASSERT_NE(question, nullptr) << "the lock question";
    png("5-lock-question");
    click(question->confirmButton.data());
    ASSERT_TRUE(until([m] { return m->lockView() && m->lockView()->isVisible(); }, 5000))
        << "key " << RuzUILockManager::key().value_or("(none)") << " presented "
        << (m->presentedViewController() ? m->presentedViewController()->metaObject()->className() : "nothing");
    EXPECT_TRUE(RuzUILockManager::isLocked());
    RuzMacLockView* lock = m->lockView();
    EXPECT_EQ(lock->geometry(), m->layoutView()->rect());
    EXPECT_EQ(tray->keys(), (std::vector<std::string>{"MENU_kUnlock", "MENU_kLogSystem"}));
    EXPECT_EQ(tray->iconName(), "icon_menu_logo_lock");
    png("6-locked");

    // Her password brings the window back; the provider gets its MD5.
    typeInto(lock->pwdTextfield(), "alice-secret");
    png("7-unlock-typed");
    QPointer<RuzMacLockView> alive(lock);
    click(lock->unlockButton());
    ASSERT_TRUE(until([] { return !RuzUILockManager::isLocked(); }))
        << "error " << (alive ? alive->errorLabel()->text().toStdString() : std::string("(view gone)"));
    drain();
    const auto unlocks = peer.api().ReceivedOn("/client/v2/visitor/unlock-auth");
    ASSERT_EQ(unlocks.size(), 1u);
    EXPECT_EQ(unlocks[0].json()["password"].asString(), RuzVerify::md5("alice-secret"));
    EXPECT_EQ(m->lockView(), nullptr);
    EXPECT_TRUE(alive.isNull() || !alive->isVisible());
    EXPECT_EQ(MainScreenRegistry::classOf(m->currentVC()), "RuzVpnRemoteViewController");
    EXPECT_TRUE(m->currentVC()->view()->isVisible());
    EXPECT_THAT(tray->keys(), ::testing::Contains("MENU_kLock"));
    png("8-unlocked");
}

}  // namespace
