// Razeduzo_download: installs the Qt runtime, hands a later start over to the
// running program, logs the launch and starts the managers in their order,
// hands the login layer's classes and screens to the main window and the
// network layer's to the shell, then shows the main window and the tray
// item; SIGTERM, SIGINT, Quit and closing the window (without a tray) end it
// with status 0.
#include <QApplication>
#include <QSystemTrayIcon>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/api/api_start_up.h"
#include "app/foundation/launch/auto_launch_flag.h"
#include "app/foundation/launch/instance_message.h"
#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/quit_signals.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/runtime/semaphore.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/console/console_screens.h"
#include "app/console/members/member_screens.h"
#include "app/console/devops/devop_screens.h"
#include "app/login/ruz_login_acc_mgr.h"
#include "app/messaging/mqtt/mosquitto_client.h"
#include "app/messaging/mqtt/ruz_mqtt_session_manager.h"
#include "app/messaging/analytics/ruz_analytics_manager.h"
#include "app/messaging/mqtt/ruz_mqtt_handler_host.h"
#include "app/messaging/mqtt/ruz_mqtt_receive_handler.h"
#include "app/messaging/messaging_screens.h"
#include "app/messaging/advert/zovo_advertising_mgr.h"
#include "app/login/ui/logon_screen_seams.h"
#include "app/login/ui/main_window_screens.h"
#include "app/network/network_screens.h"
#include "app/security/security_screens.h"
#include "app/security/tesksafe/ruz_tesksafe_agent_client.h"
#include "app/shell/settings/settings_screens.h"
#include "app/service/dns/app_dns_cache.h"
#include "app/service/rpc/ruz_oc_rpc_acceptor.h"
#include "app/service/seams/service_ui_host.h"
#include "app/service/watchdog/ruz_vpn_core_monitor_service.h"
#include "app/service/watch/ruz_mac_notify_utility.h"
#include "app/service/vpn/ruz_vpn_manager.h"
#include "app/shell/app_delegate.h"
#include "app/widgets/theme/app_theme.h"
#include "app/shell/mainwindow/main_window_service_ui_host.h"
#include "app/shell/qt_screen_info.h"
#include "app/shell/root_controller_registry.h"
#include "app/login/ui/login_windows.h"
#include "app/shell/mainwindow/ruz_mac_maintab_view_controller.h"
#include "app/shell/ruz_mac_status_menu.h"
#include "app/shell/ruz_new_scence_manager.h"
#include "app/shell/scene_delegate.h"
#include "app/shell/single_instance.h"
#include "app/shell/web/ruz_web_rendering.h"
#include "app/shell/web/simple_webview_controller.h"
#include "app/shell/upgrade/upgrade_check_adapter.h"
#include "app/shell/upgrade/views/ruz_macatalyst_updrage_controller.h"
#include "app/shell/upgrade/views/upgrade_card_factory.h"
#include "app/uikit/desk_bridge_loader.h"
#include "app/uikit/ui_window.h"
#include "netlibs/http_call/http_callmgr.h"
#include "app/foundation/platform/provider_settings.h"
#ifdef ZV_APP_INSPECTOR
#include "app/foundation/platform/private_files.h"
#include "app/inspector/test_inspector.h"
#endif
#ifdef ZV_APP_INSPECTOR
#include "app/shell/mainwindow/main_screen_report.h"
#endif

namespace {

void FlushLog()
{
    RuzLogManager::shared().threadManager()->flush(2000);
}

#ifdef ZV_APP_INSPECTOR
// Test builds in a scene: RUZ_TEST_PROVIDER_SETTINGS names a JSON object whose
// members replace the bundle's provider settings (the scene's web API, its
// CA, the trusted domains). Only with the inspector's variable set too.
void InstallSceneProviderSettings()
{
    const char* path = std::getenv("RUZ_TEST_PROVIDER_SETTINGS");
    if (!path || !*path || !std::getenv(TestInspector::kVariable))
        return;
    std::string text, error;
    int err = 0;
    if (!ReadPrivateFile(path, 64 * 1024, &text, &err)) {
        RuzLogManager::Error("[TestScene] provider settings not read: " + ErrnoText(path, err));
        return;
    }
    auto scene = ProviderSettings::FromJson(text, &error);
    if (!scene) {
        RuzLogManager::Error("[TestScene] provider settings not read: " + error);
        return;
    }
    Json::Value merged = ProviderSettings::Current()->All();
    for (const std::string& key : scene->All().getMemberNames())
        merged[key] = scene->All()[key];
    ProviderSettings::Install(std::make_shared<ProviderSettings>(merged));
    RuzLogManager::Info("[TestScene] provider settings from " + std::string(path));
}
#endif

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Razeduzo");
    // One dark look for Qt's own widgets (menus, scroll bars, tables, inputs)
    // whatever the desktop prefers.
    AppTheme::apply(app);
    QuitOnSignals quit({SIGTERM, SIGINT});
    auto runtime = std::make_shared<QtRuntime>();
    Runtime::Install(runtime);

    // The logger is published before anything writes, so every line reaches
    // the file; for the user's one instance the launch line opens the log.
    Logger::setLogger(RuzLogManager::sharedPointer());

    // One program per user: a later start hands "reopen" and its addresses
    // (the desktop entry passes them as arguments) to the running one and ends.
    std::vector<std::string> arguments;
    for (const QString& a : QApplication::arguments().mid(1))
        arguments.push_back(a.toStdString());
    InstanceMessage hello{kInstanceReopen, OpenedAddresses(arguments)};
    SingleInstance instance(SingleInstance::DefaultFolder());
    SingleInstance::Start role = instance.start(hello);
    if (role == SingleInstance::Start::kUnanswered) {
        // One runs but is stuck: a second one beside it would share its files and tray.
        FlushLog();
        Logger::setLogger(nullptr);
        Runtime::Install(nullptr);
        return 1;
    }
    if (role == SingleInstance::Start::kDelivered) {
        RuzLogManager::Error("*****The application is running****\n(localizedName :" + LocalizedString("APPNAME") +
                             " path：" + QApplication::applicationFilePath().toStdString() + "，bundleIdentifier：" +
                             Bundle::Current()->InfoString("CFBundleIdentifier").value_or("") + ")");
        FlushLog();
        Logger::setLogger(nullptr);
        Runtime::Install(nullptr);
        return 0;
    }
    instance.onMessage = [](const InstanceMessage& message) {
        UIApplication::sharedApplication()->reopen();
        UIApplication::sharedApplication()->openURLs(message.urls);
    };
    // A start at login leaves its flag for the bridge module, which then
    // keeps the start to the tray icon (the built-in bridge never reads it).
    if (StartedAutomatically(arguments) && DeskBridgeLoader::factory())
        WriteAutoLaunchFlag(ProgramDeskBridgeHost::shared().flagFilePath());
    ProgramDeskBridgeHost::shared().instanceCheck = [&instance] {
        return !instance.isPrimary() && SingleInstance::sendTo(instance.socketPath(), {kInstanceReopen, {}}, 1000) ==
                                            SingleInstance::Send::kDelivered;
    };

#ifdef ZV_APP_INSPECTOR
    InstallSceneProviderSettings();
#endif
    // Before the first web view: software drawing where the platform gives no OpenGL.
    const bool webInSoftware = RuzWebRendering::choose();
    RuzApiStartUp();
    // Host-name answers are remembered in the user's cache folder (0600,
    // written whole), never in a file of the folder the program started in.
    AppDnsCacheStorage::Install();
    QtScreenInfo screen;
    ServiceUiHost::Install(std::make_shared<MainWindowServiceUiHost>());
#ifdef ZV_APP_INSPECTOR
    // Test builds in a scene watch the build's daemon, not the installed one.
    if (const char* program = std::getenv("RUZ_TEST_DAEMON_PROGRAM"); program && std::getenv("RUZ_TEST_INSPECTOR")) {
        RuzVpnCoreMonitorConfig watched;
        watched.program = program;
        RuzVpnCoreMonitorService::Install(
            std::make_shared<RuzVpnCoreMonitorService>(std::make_shared<RuzVpnCoreMonitor>(watched)));
    }
#endif
    // The account manager of the login layer is the application's; its
    // screens and classes reach the main window through the shell's seams.
    RuzLoginAccMgr::shared();
    // The MQTT sessions follow the account and the login flow from before
    // any login; the login layer reaches them through its neighbour seam.
    RuzMqttUtility::Install(RuzMqttSessionManager::defaultManager());
    // Every pushed action has its effect (pop-ups over the top screen, the
    // VPN taken down for a passive logout); the screens' clicks go to the
    // analytics package, which the launch starts.
    RuzMqttHandlerHost::Install(MakeLiveMqttHandlerHost());
    RuzMqttReceiveHandler::Install(RuzMqttReceiveDispatcher::shared());
    RUZAnalyticsManager::Install(RuzAnalyticsGlue::defaultManager());
    // The advert positions' campaigns: fetched, picked, counted and cached.
    ZovoAdvertisingMgr::Install(ZovoMessagingAdvertisingMgr::defaultManager());
    // The message table and centre, the web-page router, the dialog queue
    // and the message list of the option pane.
    RegisterMessagingWithProgram();
    // The check after each logon goes to the upgrade manager.
    RuzUpgradeCheck::Install(MakeProgramUpgradeCheck());
    UpgradeInfoSource::Install(MakeProgramUpgradeInfoSource());
    LogonScreenAccounts::Install(MakeLiveLogonScreenAccounts());
    LogonScreenService::Install(MakeLiveLogonScreenService());
    RegisterLoginScreensWithMainWindow();
    // The fast-login consent and WeChat QR-code windows; the QR code's link
    // is on the product web API's host of the provider settings.
    RegisterLoginWindows();
    RuzNewScenceManager::setApiBaseSource(
        [] { return "https://" + ProviderSettings::Current()->String("product_api_host"); });
    RegisterSettingsScreensWithMainWindow();
    // The console of tab 2 (it asks for the automatic connect after each refresh).
    RegisterConsoleScreensWithMainWindow();
    // The member tab of tab 3 (the tree, its panels and actions).
    RegisterMemberScreensWithMainWindow();
    // The devops member tab of tab 3 (the outline, the overview, a member's detail).
    RegisterDevopScreensWithMainWindow();
    // Account security of tab 4, with the bind-mobile card the shell's card factory wraps.
    RegisterSecurityScreensWithMainWindow();
    // The endpoint-security agent's client, made at launch step 9: the local
    // agent on 127.0.0.1:10087, run by root; trust changes come only over the
    // account's own broker link.
    RuzTesksafeUtility::InstallMaker([] {
        return RuzTesksafeAgentClient::Make(RuzTesksafeAgentClient::kProgramAgentUrl, 0,
                                            std::make_shared<ProgramTesksafeHost>(), RuzMqttUtility::shared());
    });
    // The service's web pages (the recommendation tab, full-screen pages, bubbles).
    RegisterWebPagesWithMainWindow();

    int status;
    {
        // Every window's root controller comes from this one list; screens
        // not built yet stand in as placeholders.
        RegisterUpgradeWindow();
        // The self-diagnosis and DNS guide windows, the member screens'
        // connectivity cards and network panels, the Wi-Fi account manager.
        RegisterNetworkScreens();
        // The notice advert's pop-up window.
        RegisterAdvertWindows();
        RootControllerRegistry::shared().addPlaceholders();
        // The alert host's upgrade cards are the shell's.
        RuzAlertCardFactory::install(std::make_shared<RuzShellAlertCardFactory>(RuzAlertCardFactory::current()));
        UIApplication* application = UIApplication::sharedApplication();
        application->setSceneDelegate(std::make_shared<SceneDelegate>());
        RuzMacStatusMenu::install(MakeProgramStatusMenuSources());
        // The launch line, then the managers in their order (the tray item
        // is the seventh, the settings are read first by the tenth).
        ProgramLaunchManagers managers;
        AppDelegate::didFinishLaunching(managers);
        if (webInSoftware)
            RuzLogManager::Info("[RuzWebRendering] no OpenGL from the platform: web views draw in software");
        // The start-at-login box and the autostart entry agree from the start.
        ApplyStoredAutoLaunch();
#ifdef ZV_APP_INSPECTOR
        // Test builds: a scene that sets RUZ_TEST_INSPECTOR drives the program through it.
        std::unique_ptr<TestInspector> inspector = TestInspector::StartFromEnvironment();
#endif
#ifdef ZV_APP_INSPECTOR
        // Test builds: RUZ_TEST_SCREEN_REPORT names a file that receives what
        // the registrations above give the main window and which of the
        // shell's neighbours have nothing installed (the program's check).
        if (const char* report = std::getenv("RUZ_TEST_SCREEN_REPORT"); report && *report) {
            std::string error;
            if (!WriteMainScreenReport(report, &error))
                RuzLogManager::Error("[TestScene] screen report not written: " + error);
        }
#endif
        // The tray's commands go to the main window (it becomes the delegate when it loads).
        RuzMacStatusMenu* tray = RuzMacStatusMenu::share();
        tray->showMainWindow = [] { RuzMacMaintabViewController::main()->show(); };
        tray->openLogDirectory = [] { RuzLogManager::openLogDirectory(); };
        RuzStatusMenuObservers trayObservers(tray);
        RuzStatusMenuVpnObserver trayVpn(tray);
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            // With a tray to bring it back, closing the main window hides it.
            FallbackDeskBridge::setHideMainOnClose(true);
            QApplication::setQuitOnLastWindowClosed(false);
        }
        tray->_refreshUIForCurrentState();
        application->requestSceneSessionActivation(std::nullopt);
        // A first start's own addresses wait for the main window's bridge.
        application->openURLs(hello.urls);
        status = QApplication::exec();
        // The watcher's last steps: the service's logout, the virtual
        // link's DNS reverted, the safety checks stopped.
        NotificationCenter::Default().Post(NSApplicationWillTerminateNotification);
        application->setApplicationDelegate(nullptr);
        application->destroyAllSessions();
        RuzMacMaintabViewController::resetMain();
        RuzMacStatusMenu::reset();
    }

    // The MQTT connections end on their own threads, within a bound.
    RuzMqttSessionManager::defaultManager()->disconnectAll();
    MosquittoClient::WaitForThreads(3000);
    // The link to the daemon goes down without waiting out an attempt in
    // progress (with no daemon one waits up to its connect limit).
    RuzVpnManager::shutdown();
    RuzOcRpcAcceptor::shutdown();
    // The web API's engine stops before the process's statics go, so none of
    // its connections is freed while OpenSSL's exit handler runs.
    http::uninitialize();
    // The last settings write reaches the file before the runtime ends.
    auto written = std::make_shared<Semaphore>(0);
    RuzConfigurationManager::defaultManager()->ioQueue().Async([written] { written->Signal(); });
    written->Wait(2000);
    // What was logged reaches the file before the runtime's threads end.
    FlushLog();
    Logger::setLogger(nullptr);
    Runtime::Install(nullptr);
    return status;
}
