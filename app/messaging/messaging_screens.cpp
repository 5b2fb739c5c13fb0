/*
 * Hooks the messaging layer into the shared slots and registries that the rest of the program
 * looks things up in. Two slots get one shared instance each and the message manager gets the
 * existing centre, while the dialog owner and both screens go in as lambdas that build the object
 * when called.
 */
#include "app/messaging/messaging_screens.h"

#include <memory>

#include "app/messaging/advert/ruz_mac_account_adv_view_controller.h"
#include "app/messaging/dialog/ruz_dialog_ad_business.h"
#include "app/messaging/messages/ruz_message_center.h"
#include "app/messaging/messages/ruz_message_db.h"
#include "app/messaging/messages/ruz_message_view_controller.h"
#include "app/messaging/router/ruz_web_page_router.h"
#include "app/shell/mainwindow/main_screen_registry.h"
#include "app/shell/root_controller_registry.h"

void RegisterMessagingWithProgram()
{
    RuzMessageDB::Install(std::make_shared<RuzSQLiteMessageDB>());
    RuzMessageManager::Install(RuzMessageCenter::center());
    RuzWebPageRouter::Install(std::make_shared<RuzSystemWebPageRouter>());
    CustomDialogAdBusiness::setFactory([] { return std::make_unique<RuzDialogAdBusiness>(); });
    MainScreenRegistry::shared().addController("RuzMessageViewController", [](const Json::Value&) {
        // The info argument is ignored, and the new controller leaves as a raw pointer that
        // nothing here keeps.
        return static_cast<UIViewController*>(new RuzMessageViewController);
    });
}

void RegisterAdvertWindows()
{
    RootControllerRegistry::shared().add("RuzMacAccountAdvViewController", [](const Json::Value& info) {
        return static_cast<RuzNewSceneBaseViewController*>(RuzMacAccountAdvViewController::initWithUserInfo(info));
    });
}
