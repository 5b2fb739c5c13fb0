#include "app/shell/app_delegate.h"

#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/vendor_identifier.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/foundation/storage/gs_keychain.h"
#include "app/shell/ruz_mac_status_menu.h"

namespace {

LaunchStep Pending(std::string name)
{
    return {name, [name] {
                if (auto log = Logger::logger())
                    log->logInfo("[AppDelegate] " + name + ": not part of this build yet, skipped");
            }};
}

}  // namespace

std::string AppDelegate::launchLine()
{
    return "***** Open Razeduzo " + Bundle::Current()->InfoString("CFBundleVersion").value_or("") + "*****";
}

std::vector<LaunchStep> AppDelegate::defaultSteps()
{
    return {
        Pending("ZovoDynamicDomainService initWithStorage"),
        Pending("RuzMacNotifyUtility share"),
        Pending("RUZAnalyticsManager appLaunchConfig"),
        // The device UUID comes from an id derived for this application, never the machine's own.
        {"GSKeyChainDataManager saveUUID", [] { GSKeyChainDataManager::saveUUID(VendorIdentifier()); }},
        Pending("RuzMessageDB createMessageTable"),
        Pending("RuzOcRpcAcceptor sharedAdapter"),
        {"RuzMacStatusMenu share", [] { RuzMacStatusMenu::share(); }},
        Pending("RuzRpcVpnManager config"),
        Pending("RuzTesksafeUtility defaultManager"),
        {"RuzConfigurationManager syncSSLVerification", [] { RuzConfigurationManager::syncSSLVerification(); }},
        {"setLogger", [] { Logger::setLogger(RuzLogManager::sharedPointer()); }},
        Pending("RuzVpnManager defaultManager"),
    };
}

void AppDelegate::_configMgrs(const std::vector<LaunchStep>& steps)
{
    for (const LaunchStep& step : steps)
        if (step.run)
            step.run();
}
