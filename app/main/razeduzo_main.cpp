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
#include "app/shell/root_controller_registry.h"
#include "app/shell/ruz_mac_maintab_view_controller.h"
#include "app/shell/scene_delegate.h"
#include "app/uikit/ui_window.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Razeduzo");
    QuitOnSignals quit({SIGTERM, SIGINT});
    auto runtime = std::make_shared<QtRuntime>();
    Runtime::Install(runtime);

    std::string version = Bundle::Current()->InfoString("CFBundleVersion").value_or("");
    RuzLogManager::Info("***** Open Razeduzo " + version + "*****");
    Logger::setLogger(RuzLogManager::sharedPointer());

    // The settings come first: they decide the request layer's certificate
    // check. The device UUID is stored once, from an id derived for this
    // application (never the machine's own id).
    auto settings = RuzConfigurationManager::defaultManager();
    RuzApiStartUp();
    RuzConfigurationManager::syncSSLVerification();
    GSKeyChainDataManager::saveUUID(VendorIdentifier());

    int status;
    {
        // Every window's root controller comes from this one list; screens
        // not built yet stand in as placeholders.
        RootControllerRegistry::shared().addPlaceholders();
        UIApplication* application = UIApplication::sharedApplication();
        application->setSceneDelegate(std::make_shared<SceneDelegate>());
        application->requestSceneSessionActivation(std::nullopt);
        status = QApplication::exec();
        application->destroyAllSessions();
        RuzMacMaintabViewController::resetMain();
    }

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
