#include "app/security/security_screens.h"

#include <memory>

#include "app/security/ruz_account_safety_view_controller.h"
#include "app/security/ruz_otp_verify_view_controller.h"
#include "app/security/ruz_pad_bind_mobile_alert_view.h"
#include "app/security/ruz_reset_password_view_controller.h"
#include "app/security/tesksafe/ruz_zovo_safe_alert_view_controller.h"
#include "app/security/wechat/ruz_wechat_account_bind_view_controller.h"
#include "app/shell/mainwindow/main_screen_registry.h"

void RegisterSecurityScreensWithMainWindow()
{
    MainScreenRegistry& screens = MainScreenRegistry::shared();
    screens.addController("RuzAccountSafetyViewController",
                          [](const Json::Value&) { return new RuzAccountSafetyViewController; });
    screens.addCall("RuzAccountSafetyViewController", "bindWechatRequest:force:",
                    [](QObject* screen, const Json::Value& args) {
                        auto* page = qobject_cast<RuzAccountSafetyViewController*>(screen);
                        if (!page || !args.isObject() || !args["code"].isString()) return;
                        page->bindWechatRequest(args["code"].asString(), args["force"].isBool() && args["force"].asBool());
                    });
    // The window's prompt after a logon: the sheet in the status it names,
    // its "complete" callback run after a success.
    screens.addPresenter("RuzResetPasswordViewController",
                         [](UIViewController* presenter, const Json::Value& args,
                            const MainScreenRegistry::Callbacks& callbacks) {
                             const int64_t status = args.isObject() && args["status"].isIntegral()
                                                        ? args["status"].asInt64()
                                                        : 3;
                             std::function<void()> complete;
                             if (auto it = callbacks.find("complete"); it != callbacks.end()) complete = it->second;
                             RuzResetPasswordViewController::alertRPVWithStatus(
                                 status, presenter, [complete](const std::string&) {
                                     if (complete) complete();
                                 });
                         });
    RuzAlertCardFactory::install(std::make_shared<RuzSecurityAlertCardFactory>());
    // The second-factor sheet the window presents while a sign-in waits,
    // made from the login flow's last check answer.
    screens.addController("RuzOtpVerifyViewController",
                          [](const Json::Value& args) { return new RuzOtpVerifyViewController(args); });
    // The endpoint-security client's threat alert, a window of its own.
    RegisterTesksafeAlertWindow();
    // The official-account window a provider page opens.
    RegisterWechatAccountBindWindow();
}
