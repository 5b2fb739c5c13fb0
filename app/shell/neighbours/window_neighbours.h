// What the main window asks of its neighbours in the layers above: the login
// layer's flow coordinator, stored account, browser sign-in and
// single-sign-on links (the program fills them with the login layer's
// classes), and the messaging layer's dialog queue, advertising manager,
// MQTT receive handler and message manager. Nothing is installed until the
// program installs them before its first window; tests get the stand-ins and
// the recording fakes of app/testkit/neighbours/window_neighbour_fakes.h.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

// The login flow coordinator as the window sees it.
class ShellLoginFlowCoordinator {
public:
    virtual ~ShellLoginFlowCoordinator() = default;
    static std::shared_ptr<ShellLoginFlowCoordinator> shared();
    static std::shared_ptr<ShellLoginFlowCoordinator> Install(std::shared_ptr<ShellLoginFlowCoordinator> c);

    virtual int64_t currentPhase() const = 0;
    virtual int64_t lastLogonCheckResult() const = 0;
    // A dictionary when valid, null otherwise.
    virtual Json::Value lastLogonCheckContext() const = 0;
    virtual int64_t loginOtpAuthorizeVerifyType() const = 0;
    virtual void continueAfterOtpConfirmWithOtpCheckToken(const std::string& token) = 0;
    // The second-factor method the sheet shows (-1 none); the window submits
    // a push approval's code with it.
    virtual void setLoginOtpAuthorizeVerifyType(int64_t type) { (void)type; }
};

// Posted on the main queue at every change of the login flow's phase, the
// new phase under the key (0 idle, 1 logon check, 2 information query,
// 3 interrupted, 4 completed, 5 failed).
inline constexpr const char* RuzLoginFlowCoordinatorPhaseDidChangeNotification =
    "RuzLoginFlowCoordinatorPhaseDidChangeNotification";
inline constexpr const char* RuzLoginFlowCoordinatorPhaseUserInfoKey = "RuzLoginFlowCoordinatorPhaseUserInfoKey";

// The stored current account.
class ShellCurrentAccountStorage {
public:
    virtual ~ShellCurrentAccountStorage() = default;
    static std::shared_ptr<ShellCurrentAccountStorage> shared();
    static std::shared_ptr<ShellCurrentAccountStorage> Install(std::shared_ptr<ShellCurrentAccountStorage> s);
    // A stored account exists and once completed a logon.
    virtual bool storedAccountHasLogonSuccessDate() const = 0;
};

// The browser sign-in's callback addresses.
class ShellOverseasOAuthService {
public:
    virtual ~ShellOverseasOAuthService() = default;
    static std::shared_ptr<ShellOverseasOAuthService> shared();
    static std::shared_ptr<ShellOverseasOAuthService> Install(std::shared_ptr<ShellOverseasOAuthService> s);
    // The code of an address whose state this process handed out; else none.
    virtual std::optional<std::string> codeFromCallbackURL(const std::string& url) = 0;
};

// Single-sign-on links into the provider's pages.
class ShellZovoAuthService {
public:
    using UrlBlock = std::function<void(const std::optional<std::string>& url)>;
    virtual ~ShellZovoAuthService() = default;
    static std::shared_ptr<ShellZovoAuthService> shared();
    static std::shared_ptr<ShellZovoAuthService> Install(std::shared_ptr<ShellZovoAuthService> s);
    virtual void buildSSOURLWithTargetURL(const std::string& target, UrlBlock completion) = 0;
};

// The queue of web, image and advert dialogs over the main window
// (types 1 web alert, 2 inset web page, 3 web image, 4 web advert).
class CustomDialogAdBusiness {
public:
    virtual ~CustomDialogAdBusiness() = default;
    // Each main window makes its own queue (null before a factory is set).
    static std::unique_ptr<CustomDialogAdBusiness> make();
    static void setFactory(std::function<std::unique_ptr<CustomDialogAdBusiness>()> factory);

    virtual void configureWithSuperView(QWidget* superView, QWidget* contentViewForInset) = 0;
    virtual void addDialogWithType(int64_t type, const Json::Value& args) = 0;
    virtual void clearDialogQueue() = 0;
    virtual bool isInsetHtml5Showing() const = 0;
    virtual void onTabSwitch() = 0;
    // The home pop-up advert; `shouldShow` answers whether it may appear.
    virtual void fetchAndShowMacHomePuwAdWithShouldFetch(std::function<bool()> shouldShow) = 0;
};

// The advertising manager: the campaign of an advert position (key types 0
// to 8), fetched for an account, picked from, counted and cached per account
// and position; the messaging layer installs the real one.
struct ZovoAdvertisingModel;
using ZovoAdvertisingModelPtr = std::shared_ptr<ZovoAdvertisingModel>;
class ZovoAdvertisingMgr {
public:
    // The campaign's dictionary ("advertisement" → "media" → "media_url",
    // "target", "track_url" ...), or null when there is none.
    using Complete = std::function<void(const Json::Value& result)>;
    // The campaign with the advertisement to show first, or null.
    using ModelComplete = std::function<void(ZovoAdvertisingModelPtr campaign)>;
    virtual ~ZovoAdvertisingMgr() = default;
    static std::shared_ptr<ZovoAdvertisingMgr> shared();
    static std::shared_ptr<ZovoAdvertisingMgr> Install(std::shared_ptr<ZovoAdvertisingMgr> m);

    virtual void getAdvWithKeyType(int64_t keyType, const std::string& userId, const std::string& token,
                                   const std::optional<std::string>& domain, ModelComplete complete) = 0;
    // The same fetch answering the campaign's dictionary.
    void getAdvWithKeyType(int64_t keyType, const std::string& userId, const std::string& token,
                           const std::optional<std::string>& domain, Complete complete);
    // The cached campaign picked from again (nothing counted); null when
    // none is cached or nothing may show now.
    virtual ZovoAdvertisingModelPtr getCachedAdvertisingForKeyType(int64_t keyType, const std::string& userId,
                                                                   bool isOpenAdPersonalization) = 0;
    virtual bool hasCachedAdvertisingDataForKeyType(int64_t keyType, const std::string& userId) = 0;
    virtual void clearCacheForKeyType(int64_t keyType, const std::string& userId) = 0;
    virtual void clearAllCacheForUser(const std::string& userId) = 0;
    virtual void clearAllCache() = 0;
    // Counts a click on the campaign's first advertisement and reports it.
    virtual void recordAdvertisementClick(const ZovoAdvertisingModelPtr& campaign, const std::string& userId) = 0;
    // The position key of a key type; nothing outside 0 to 8.
    static std::optional<std::string> stringKeyFromKeyType(int64_t keyType);
};
// The MQTT messages that ask the window for a mobile authorisation
// (kind 0 change device, kind 1 random code).
class RuzMqttReceiveHandler {
public:
    using MobileAuthorisationHandler = std::function<void(int64_t kind, const Json::Value& payload)>;
    virtual ~RuzMqttReceiveHandler() = default;
    static std::shared_ptr<RuzMqttReceiveHandler> shared();
    static std::shared_ptr<RuzMqttReceiveHandler> Install(std::shared_ptr<RuzMqttReceiveHandler> h);
    virtual void setMobileAuthorisationHandler(MobileAuthorisationHandler handler) = 0;
    // An MQTT action (its code and normalised payload) and another
    // terminal's presence, handed on by the MQTT manager before its
    // observers; until the action dispatcher is installed, a debug line.
    virtual void receiveMqttActionWithType(int64_t type, const Json::Value& response);
    virtual void receiveMqttTerminalOnline(bool online, int64_t terminal);
};

// The message list (its unread state) and the filing of pushed messages.
class RuzMessageManager {
public:
    virtual ~RuzMessageManager() = default;
    static std::shared_ptr<RuzMessageManager> shared();
    static std::shared_ptr<RuzMessageManager> Install(std::shared_ptr<RuzMessageManager> m);
    virtual bool hasUnreadMessage() const = 0;
    // Files one message pushed over MQTT (the push's dictionary as it
    // arrived; a non-object does nothing) and posts the list change.
    virtual void insertMessageAndNotify(const Json::Value& push) = 0;
};

inline constexpr const char* RuzMessageListDidChangeNotification = "RuzMessageListDidChangeNotification";
