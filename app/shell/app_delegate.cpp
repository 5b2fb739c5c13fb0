/*
 * Runs the application's start-up. didFinishLaunching writes the launch line and hands the
 * managers to _configMgrs, which calls them one after another on the caller's thread.
 * ProgramLaunchManagers forwards each call to a shared object or static function and drops what it
 * returns, so the calls are made for their effect alone.
 */
#include "app/shell/app_delegate.h"

#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/logger/ruz_log_manager.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/vendor_identifier.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/foundation/storage/gs_keychain.h"
#include "app/service/rpc/ruz_oc_rpc_acceptor.h"
#include "app/service/watch/ruz_mac_notify_utility.h"
#include "app/service/seams/ruz_tesksafe_utility.h"
#include "app/service/vpn/ruz_rpc_vpn_manager.h"
#include "app/service/vpn/ruz_vpn_manager.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/shell/ruz_mac_status_menu.h"

namespace {

// The link's steps say where they start: their own lines come from other
// threads and may interleave with the next steps'.
void Step(const std::string& name)
{
    // Without a class-level logger the line is dropped.
    if (auto log = Logger::logger())
        log->logInfo("[AppDelegate] " + name);
}

}  // namespace

std::string AppDelegate::launchLine()
{
    // Needs a current bundle. Version 1.2 ends the line in "1.2*****"; a bundle without the key
    // leaves the version out.
    return "***** Open Razeduzo " + Bundle::Current()->InfoString("CFBundleVersion").value_or("") + "*****";
}

bool AppDelegate::didFinishLaunching(AppLaunchManagers& managers)
{
    // Written through the log manager directly, since the class-level logger is set only near the
    // end of _configMgrs.
    RuzLogManager::Info(launchLine());
    _configMgrs(managers);
    return true;
}

void AppDelegate::_configMgrs(AppLaunchManagers& managers)
{
    // No step returns a result, so none can make a later one be skipped. Keep the order when
    // adding a step: the region comes before everything else, and the VPN facade comes last, after
    // the logger.
    managers.dynamicDomainInitWithStorage();
    managers.notifyUtilityShare();
    managers.analyticsAppLaunchConfig();
    // The id is worked out here, after the first three steps have run.
    managers.keychainSaveUUID(VendorIdentifier());
    managers.messageDBCreateMessageTable();
    managers.rpcAcceptorSharedAdapter();
    managers.statusMenuShare();
    managers.rpcVpnManagerConfig();
    managers.tesksafeDefaultManager();
    managers.configurationSyncSSLVerification();
    managers.setLogger();
    managers.vpnManagerDefaultManager();
}

void ProgramLaunchManagers::dynamicDomainInitWithStorage()
{
    ZovoDynamicDomainService::sharedInstance().initWithStorage();
}

void ProgramLaunchManagers::notifyUtilityShare()
{
    RuzMacNotifyUtility::share();
}

void ProgramLaunchManagers::analyticsAppLaunchConfig()
{
    RUZAnalyticsManager::shared()->appLaunchConfig();
}

void ProgramLaunchManagers::keychainSaveUUID(const std::string& uuid)
{
    GSKeyChainDataManager::saveUUID(uuid);
}

void ProgramLaunchManagers::messageDBCreateMessageTable()
{
    RuzMessageDB::shared()->createMessageTable();
}

void ProgramLaunchManagers::rpcAcceptorSharedAdapter()
{
    Step("RuzOcRpcAcceptor sharedAdapter");
    RuzOcRpcAcceptor::sharedAdapter();
}

void ProgramLaunchManagers::statusMenuShare()
{
    RuzMacStatusMenu::share();
}

void ProgramLaunchManagers::rpcVpnManagerConfig()
{
    Step("RuzRpcVpnManager config");
    RuzRpcVpnManager::config();
}

void ProgramLaunchManagers::tesksafeDefaultManager()
{
    RuzTesksafeUtility::defaultManager();
}

void ProgramLaunchManagers::configurationSyncSSLVerification()
{
    RuzConfigurationManager::syncSSLVerification();
}

void ProgramLaunchManagers::setLogger()
{
    // Later Step lines go to the log manager; in the launch order that covers the VPN manager's
    // line.
    Logger::setLogger(RuzLogManager::sharedPointer());
}

void ProgramLaunchManagers::vpnManagerDefaultManager()
{
    Step("RuzVpnManager defaultManager");
    RuzVpnManager::defaultManager();
}
