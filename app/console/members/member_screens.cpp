/*
 * Registers a factory under a fixed name; each call makes a new controller and ignores the JSON
 * argument.
 */
#include "app/console/members/member_screens.h"

#include "app/console/members/ruz_member_view_controller.h"
#include "app/shell/mainwindow/main_screen_registry.h"

void RegisterMemberScreensWithMainWindow()
{
    MainScreenRegistry::shared().addController("RuzMemberViewController", [](const Json::Value&) {
        return new RuzMemberViewController;
    });
}
