// Razeduzo_download: installs the Qt runtime, logs the launch, publishes the
// logger and shows the main window; SIGTERM, SIGINT and closing the window
// end it with status 0.
#include <QApplication>

#include <csignal>
#include <memory>
#include <string>

#include "app/api/api_start_up.h"
#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/platform/vendor_identifier.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/quit_signals.h"
#include "app/foundation/runtime/runtime.h"
#include "app/foundation/runtime/semaphore.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/foundation/storage/gs_keychain.h"
#include "app/shell/app_delegate.h"
#include "app/shell/root_controller_registry.h"
#include "app/shell/ruz_mac_status_menu.h"
#include "app/uikit/desk_bridge_loader.h"
#include <QSystemTrayIcon>
#include "app/shell/ruz_mac_maintab_view_controller.h"
#include "app/shell/scene_delegate.h"
#include "app/uikit/ui_window.h"
#include "netlibs/http_call/http_callmgr.h"

namespace {

// The tray's stand-in sources: logged out, unlocked, public servers, VPN off.
class LoggedOutSources final : public RuzStatusMenuSources {
public:
    bool isLoggedOn() override { return false; }
    bool isLocked() override { return false; }
    bool usePrivateDomain() override { return false; }
    bool workBackground() override { return false; }
    std::string currentRegion() override { return {}; }
    bool hasUpgradeInfo() override { return false; }
    int vpnState() override { return 0; }
};

// The tray's Quit ends the program as closing its last window did.
class QuitOnExit final : public RuzMacSettingViewControllerDelegate {
public:
    void exitCellClick() override { QApplication::quit(); }
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Razeduzo");
    QuitOnSignals quit({SIGTERM, SIGINT});
    auto runtime = std::make_shared<QtRuntime>();
    Runtime::Install(runtime);

    RuzLogManager::Info(AppDelegate::launchLine());
    Logger::setLogger(RuzLogManager::sharedPointer());

    // The settings come first: they decide the request layer's certificate
    // check. The device UUID is stored once, from an id derived for this
    // application (never the machine's own id).
    auto settings = RuzConfigurationManager::defaultManager();
    RuzApiStartUp();

    int status;
    {
        // Every window's root controller comes from this one list; screens
        // not built yet stand in as placeholders.
        RootControllerRegistry::shared().addPlaceholders();
        UIApplication* application = UIApplication::sharedApplication();
        application->setSceneDelegate(std::make_shared<SceneDelegate>());
        // The tray item: until the account, lock and VPN managers are wired in,
        // it shows the logged-out menu with the VPN off.
        RuzMacStatusMenu::install(std::make_shared<LoggedOutSources>());
        RuzMacStatusMenu* tray = RuzMacStatusMenu::share();
        QuitOnExit quitter;
        tray->delegate = &quitter;
        tray->showMainWindow = [] { RuzMacMaintabViewController::main()->show(); };
        tray->openLogDirectory = [] { RuzLogManager::openLogDirectory(); };
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            // With a tray to bring it back, closing the main window hides it.
            FallbackDeskBridge::setHideMainOnClose(true);
            QApplication::setQuitOnLastWindowClosed(false);
        }
        // The managers in their order (the device UUID, the tray, the
        // certificate check among them); the logger was published first
        // already, so that every step's lines reach the file.
        AppDelegate::_configMgrs(AppDelegate::defaultSteps());
        tray->_refreshUIForCurrentState();
        application->requestSceneSessionActivation(std::nullopt);
        status = QApplication::exec();
        application->destroyAllSessions();
        RuzMacMaintabViewController::resetMain();
        RuzMacStatusMenu::reset();
    }

    // The web API's engine stops before the process's statics go, so none of
    // its connections is freed while OpenSSL's exit handler runs.
    http::uninitialize();
    // The last settings write reaches the file before the runtime ends.
    auto written = std::make_shared<Semaphore>(0);
    settings->ioQueue().Async([written] { written->Signal(); });
    written->Wait(2000);
    // What was logged reaches the file before the runtime's threads end.
    RuzLogManager::shared().threadManager()->flush(2000);
    Logger::setLogger(nullptr);
    Runtime::Install(nullptr);
    return status;
}
