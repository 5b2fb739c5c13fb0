/*
 * Registers the console with the shared main-window registry: a factory that builds its
 * controller, and a named call on it, both under the same controller name.
 */
#include "app/console/console_screens.h"

#include "app/console/ruz_vpn_remote_view_controller.h"
#include "app/shell/mainwindow/main_screen_registry.h"

void RegisterConsoleScreensWithMainWindow()
{
    MainScreenRegistry::shared().addController("RuzVpnRemoteViewController", [](const Json::Value&) {
        return new RuzVpnRemoteViewController;
    });
    // The main window's answer to a pushed Wi-Fi reset.
    MainScreenRegistry::shared().addCall("RuzVpnRemoteViewController", "turnWifiView", [](QObject* screen, const Json::Value&) {
        // For a null or different object the cast gives null and nothing happens.
        if (auto* console = qobject_cast<RuzVpnRemoteViewController*>(screen)) console->turnWifiView();
    });
}
