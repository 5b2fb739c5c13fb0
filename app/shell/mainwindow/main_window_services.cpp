/*
 * Gives the main window one interface to the network, VPN, domain, upgrade, settings and window
 * functions of the program. ProgramServices keeps no state of its own: its methods forward to the
 * managers and, where needed, reshape the result, for example by replacing a missing object with a
 * default or bringing callbacks to one form. Callers reach it through
 * MainWindowServices::shared(), which reads a slot created on first use, and Install puts another
 * implementation in that slot.
 */
#include "app/shell/mainwindow/main_window_services.h"

#include <QCoreApplication>

#include "app/api/ruz_acc_mgr.h"
#include "app/api/ruz_api_mgr.h"
#include "app/api/ruz_short_link.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/api/zovo_verification_api.h"
#include "app/foundation/build_info/ruz_app_build_info.h"
#include "app/foundation/platform/bundle.h"
#include "app/foundation/platform/defaults.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/platform/seam.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/foundation/storage/ruz_local_storage.h"
#include "app/service/vpn/ruz_vpn_manager.h"
#include "app/service/watch/ruz_mac_notify_utility.h"
#include "app/shell/ruz_new_scence_manager.h"
#include "app/shell/upgrade/ruz_upgrade_manager.h"

namespace {

// The name under which the choice is stored between runs; with another name, stored choices would
// no longer be found and the default would apply again.
constexpr const char* kWechatGuideKey = "ruz_show_enterprise_wechat_add_guide";

// A reply with no answer from the server carries the transport's error object.
void Fail(const MainWindowServices::ApiFailure& failure, int64_t code, const std::string& message,
          const Json::Value& reply)
{
    // The last argument tells the caller whether the reply is an error object, so a lost
    // connection can be told from a refusal by the server. An empty handler is allowed.
    if (failure)
        failure(code, message, RuzAccMgr::IsErrorObject(reply));
}

class ProgramServices final : public MainWindowServices {
public:
    bool checkNetWorkReachable() override { return RuzMacNotifyUtility::checkNetWorkReachable(); }
    void finishTaskBeforeApplicationTerminate() override { RuzMacNotifyUtility::finishTaskBeforeApplicationTerminate(); }
    int32_t getVpnConnectStatus() override { return RuzVpnManager::getVpnConnectStatus(); }
    void devopDisconnectComplete() override { RuzVpnManager::devopDisconnectComplete(nullptr); }
    void addVpnObserver(const std::shared_ptr<RuzVpnObserverDelegate>& observer) override
    {
        RuzVpnManager::addWeakObserver(observer);
    }
    std::string currentRegion() override { return ZovoDynamicDomainService::sharedInstance().currentRegion(); }
    std::string getDomainForType(int64_t type) override
    {
        return ZovoDynamicDomainService::sharedInstance().getDomainForType(type);
    }
    void getDomainSafeForType(int64_t type, UrlBlock completion) override
    {
        ZovoDynamicDomainService::sharedInstance().getDomainSafeForType(type, std::move(completion));
    }
    void getShortLinkURL(int64_t type, UrlBlock completion) override
    {
        RuzShortLink::getShortLinkURL(type, std::move(completion));
    }
    std::string firstPreferredLanguage() override
    {
        auto languages = Bundle::Current()->PreferredLanguages();
        // An empty list gives an empty string; calling front() on it would be undefined.
        return languages.empty() ? "" : languages.front();
    }
    std::string apiDomain() override { return RuzApiMgr::domain(); }
    bool usePrivateDomain() override
    {
        auto model = RuzConfigurationManager::defaultManager()->model();
        // Without a configuration model the answer is false, as for a public domain.
        return model && model->usePrivateDomain();
    }
    bool shouldShowEnterpriseWechatAddGuide() override
    {
        // The guide is shown until someone stores false, since a missing value counts as true.
        return Defaults::Standard()->Bool(kWechatGuideKey, true);
    }
    void setShouldShowEnterpriseWechatAddGuide(bool show) override
    {
        Defaults::Standard()->Set(kWechatGuideKey, Json::Value(show));
    }
    bool shouldShowPersonalInfoGuide() override
    {
        // Asking uses up the answer: the first true also stores false, so the next call returns
        // false. Call it only when the guide can be shown right away.
        bool show = RuzLocalStorage::shouldShowPersonalInfoGuide();
        if (show)
            RuzLocalStorage::setShouldShowPersonalInfoGuide(false);
        return show;
    }
    bool hasUpgradeInfo() override { return RuzUpgradeManager::sharedManager()->upgradeInfo() != nullptr; }
    Json::Value upgradeInfo() override
    {
        // Copies the stored information, or gives a null JSON value when there is none, so the
        // caller holds no pointer into the upgrade manager.
        auto info = RuzUpgradeManager::sharedManager()->upgradeInfo();
        return info ? *info : Json::Value();
    }
    // A failed check is no "up to date": it completes with ok false.
    void queryVersionUpgrade(UpgradeBlock completion) override
    {
        RuzUpgradeManager::sharedManager()->queryVersionUpgrade(
            [completion](const Json::Value& info, const std::optional<RuzUpgradeCheckFailure>& failure) {
                // A failure that is present becomes ok false, and info is passed on in either
                // case, so the caller has to look at ok first.
                if (completion) completion(!failure.has_value(), info);
            });
    }
    std::string configVersion() override { return RuzAppBuildInfo::configVersion(); }
    std::string providerSetting(const std::string& key, const std::string& fallback) override
    {
        return ProviderSettings::Current()->String(key, fallback);
    }
    void openDump() override { RuzNewScenceManager::openDump(); }
    void openAbout() override { RuzNewScenceManager::openAbout(); }
    void openDnsGuid() override { RuzNewScenceManager::openDnsGuid(); }
    void openAuthServer() override { RuzNewScenceManager::openAuthServer(); }
    void openUpdrage(const std::string& url, const std::string& md5) override
    {
        RuzNewScenceManager::openUpdrage(url, md5);
    }
    void closeAutoUpdrage() override { RuzNewScenceManager::closeAutoUpdrage(); }
    void closeAllWindows() override { RuzNewScenceManager::closeAllWindows(); }
    void alertAdvImageUrl(const std::string& imageUrl, const std::string& jumpUrl, bool internal,
                          int64_t keyType) override
    {
        RuzNewScenceManager::alertAdvImageUrl(imageUrl, jumpUrl, internal, keyType);
    }
    void lockAccount(const std::string& account, const std::string& passwordMd5, ApiSuccess success,
                     ApiFailure failure) override
    {
        // Success goes through unchanged, while a failure passes through Fail, which replaces the
        // reply with the flag for an error object. lockVerify does the same.
        RuzApiMgr::lockAccount(account, passwordMd5, std::move(success),
                               [failure](int64_t code, const std::string& message, const Json::Value& reply) {
                                   Fail(failure, code, message, reply);
                               });
    }
    void lockVerify(const std::string& code, ApiSuccess success, ApiFailure failure) override
    {
        RuzApiMgr::lockVerify(code, std::move(success),
                              [failure](int64_t c, const std::string& message, const Json::Value& reply) {
                                  Fail(failure, c, message, reply);
                              });
    }
    void sendUnlockCode(const std::string& token, ApiSuccess success, ApiFailure failure) override
    {
        // This interface differs from the other two requests. Its success callback brings no code,
        // so 200 is supplied, and its failure callback has the reply first, so the arguments are
        // put in order for Fail.
        RuzCustomVerificationApi::sendVerificationCodeWithPlanAlias(
            "ruz-code-api-unlock", token,
            [success](const Json::Value& reply) {
                if (success) success(200, reply);
            },
            [failure](const Json::Value& reply, int64_t code, const std::string& message) {
                Fail(failure, code, message, reply);
            });
    }
    // Ends the event loop with this status and returns to the caller; the process does not stop at
    // this line.
    void exitApplication(int status) override { QCoreApplication::exit(status); }
};

SeamSlot<MainWindowServices>& Slot()
{
    // A local static is created on the first call, and C++ makes that safe when several threads
    // arrive together. It also avoids depending on the order in which globals of other source
    // files are built.
    static SeamSlot<MainWindowServices> slot([] { return MakeProgramMainWindowServices(); });
    return slot;
}

}  // namespace

std::shared_ptr<MainWindowServices> MainWindowServices::shared() { return Slot().Get(); }
std::shared_ptr<MainWindowServices> MainWindowServices::Install(std::shared_ptr<MainWindowServices> s)
{
    // Ownership of the new implementation moves into the slot. Code that fetches shared() for each
    // use sees the replacement, while a pointer kept from earlier still refers to the old one.
    return Slot().Install(std::move(s));
}

// Builds a new instance at each call; the slot above uses it as its default factory.
std::shared_ptr<MainWindowServices> MakeProgramMainWindowServices() { return std::make_shared<ProgramServices>(); }
