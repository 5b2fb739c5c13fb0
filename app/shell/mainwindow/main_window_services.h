// What the main window reads and starts outside itself, through one seam:
// the network and VPN state, the dynamic domains and short links, the
// window manager's openers, the version check, the lock endpoints and the
// process exit. The program's implementation forwards to the real managers;
// tests install a recording one.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class RuzVpnObserverDelegate;

class MainWindowServices {
public:
    using UrlBlock = std::function<void(const std::optional<std::string>& url)>;
    // (ok, the upgrade information or null when there is no newer version)
    using UpgradeBlock = std::function<void(bool ok, const Json::Value& info)>;
    using ApiSuccess = std::function<void(int64_t status, const Json::Value& reply)>;
    // (code, message, no answer at all: the transport failed)
    using ApiFailure = std::function<void(int64_t code, const std::string& message, bool transportError)>;

    virtual ~MainWindowServices() = default;
    static std::shared_ptr<MainWindowServices> shared();
    static std::shared_ptr<MainWindowServices> Install(std::shared_ptr<MainWindowServices> services);

    virtual bool checkNetWorkReachable() = 0;
    virtual void finishTaskBeforeApplicationTerminate() = 0;
    // 0 inactive, 1 connecting, 2 connected.
    virtual int32_t getVpnConnectStatus() = 0;
    virtual void devopDisconnectComplete() = 0;
    // The VPN facade's reports (held weakly).
    virtual void addVpnObserver(const std::shared_ptr<RuzVpnObserverDelegate>& observer) = 0;
    virtual std::string currentRegion() = 0;
    virtual std::string getDomainForType(int64_t type) = 0;
    virtual void getDomainSafeForType(int64_t type, UrlBlock completion) = 0;
    virtual void getShortLinkURL(int64_t type, UrlBlock completion) = 0;
    virtual std::string firstPreferredLanguage() = 0;
    virtual std::string apiDomain() = 0;
    virtual bool usePrivateDomain() = 0;
    virtual bool shouldShowEnterpriseWechatAddGuide() = 0;
    virtual void setShouldShowEnterpriseWechatAddGuide(bool show) = 0;
    // YES once: the first read marks the guide as shown.
    virtual bool shouldShowPersonalInfoGuide() = 0;
    virtual bool hasUpgradeInfo() = 0;
    virtual Json::Value upgradeInfo() = 0;
    virtual void queryVersionUpgrade(UpgradeBlock completion) = 0;
    virtual std::string configVersion() = 0;
    // The provider's settings: the recommendation page's host, the
    // customer-service page, the trusted service hosts ("a.test b.test").
    virtual std::string providerSetting(const std::string& key, const std::string& fallback) = 0;

    // The window manager.
    virtual void openDump() = 0;
    virtual void openAbout() = 0;
    virtual void openDnsGuid() = 0;
    virtual void openAuthServer() = 0;
    virtual void openUpdrage(const std::string& url, const std::string& md5) = 0;
    virtual void closeAutoUpdrage() = 0;
    virtual void closeAllWindows() = 0;
    virtual void alertAdvImageUrl(const std::string& imageUrl, const std::string& jumpUrl, bool internal,
                                  int64_t keyType) = 0;

    // The lock endpoints (answers on the main queue).
    virtual void lockAccount(const std::string& account, const std::string& passwordMd5, ApiSuccess success,
                             ApiFailure failure) = 0;
    virtual void lockVerify(const std::string& code, ApiSuccess success, ApiFailure failure) = 0;
    virtual void sendUnlockCode(const std::string& token, ApiSuccess success, ApiFailure failure) = 0;

    // Ends the process's event loop with `status`.
    virtual void exitApplication(int status) = 0;
};

// The program's services (the real managers).
std::shared_ptr<MainWindowServices> MakeProgramMainWindowServices();
