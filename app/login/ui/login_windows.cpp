/*
 * Adds two controller factories to the shell's shared root registry under fixed class names, each
 * building a new window from the JSON info passed at opening.
 */
#include "app/login/ui/login_windows.h"

#include "app/login/ui/ruz_auth_server_view_controller.h"
#include "app/login/ui/ruz_mac_web_view_coontroller.h"
#include "app/shell/root_controller_registry.h"

void RegisterLoginWindows()
{
    RootControllerRegistry::shared().add("RuzAuthServerViewController", [](const Json::Value& info) {
        return new RuzAuthServerViewController(info);
    });
    RootControllerRegistry::shared().add("RuzMacWebViewCoontroller", [](const Json::Value& info) {
        return new RuzMacWebViewCoontroller(info);
    });
}
