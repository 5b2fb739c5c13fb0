/*
 * Registers controller factories by name in two tables and applies one stored setting; no
 * controller is built here, since each factory creates its own when the table calls it.
 */
#include "app/shell/settings/settings_screens.h"

#include "app/foundation/launch/ruz_launch_agent_manager.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/shell/about/ruz_macatalyst_about_controller.h"
#include "app/shell/mainwindow/main_screen_registry.h"
#include "app/shell/root_controller_registry.h"
#include "app/shell/settings/ruz_mac_option_view_controller.h"
#include "app/shell/settings/ruz_mac_setting_view_controller.h"

void RegisterSettingsScreensWithMainWindow()
{
    MainScreenRegistry& screens = MainScreenRegistry::shared();
    screens.addController("RuzMacSettingViewController",
                          [](const Json::Value&) { return new RuzMacSettingViewController; });
    screens.addController("RuzMacOptionViewController",
                          [](const Json::Value&) { return new RuzMacOptionViewController; });
    screens.addCall("RuzMacOptionViewController", "chooseIndex", [](QObject* screen, const Json::Value& index) {
        // A screen of another type is left alone, and an index that is no whole number counts as
        // 0.
        if (auto* pane = qobject_cast<RuzMacOptionViewController*>(screen))
            pane->chooseIndex(index.isIntegral() ? index.asInt() : 0);
    });
    // Unlike the two screens above, the About window is given the opening information.
    RootControllerRegistry::shared().add("RuzMacatalystAboutController", [](const Json::Value& info) {
        return new RuzMacatalystAboutController(info);
    });
}

void ApplyStoredAutoLaunch()
{
    auto model = RuzConfigurationManager::defaultManager()->model();
    // Without a model the autostart entry stays as it is.
    if (model) RuzLaunchAgentManager::applyWithAutoLaunch(model->autoLaunch());
}
