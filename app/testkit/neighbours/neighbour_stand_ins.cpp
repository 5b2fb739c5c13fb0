// The stand-ins of the shell's neighbours in every test program above the
// neighbours: the program installs its layers' managers before its first
// window, a test program has none of them, so a neighbour with nothing
// installed answers with one that does nothing (no client id, no session,
// nothing opened, no check, no flow, no account, nothing shown). A test
// installs a recording fake over it for its scope; the stand-in comes back
// after, also when the test installs null.
#include <json/json.h>

#include <optional>
#include <string>

#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/runtime/dispatch.h"
#include "app/shell/neighbours/login_neighbours.h"
#include "app/shell/neighbours/messaging_neighbours.h"
#include "app/shell/neighbours/neighbour_installs.h"
#include "app/shell/neighbours/network_neighbours.h"
#include "app/shell/neighbours/network_panel_neighbours.h"
#include "app/shell/neighbours/settings_neighbours.h"
#include "app/shell/neighbours/wifi_neighbours.h"
#include "app/shell/neighbours/window_neighbours.h"

namespace {

// Leaves a trace in the log that a call was skipped. Without a logger, as may be the case early in
// a test, the call passes silently.
void StandInSkipped(const std::string& what)
{
    if (auto log = Logger::logger())
        log->logInfo(what + ": no messaging layer in this build, skipped");
}

// Every state it reports is constant: connecting does not make isLogonVerifySessionConnected true,
// and the observers it is given are dropped, so they never hear of an action from it.
class StandInMqttUtility final : public RuzMqttUtility {
public:
    // Reports success without an id and never uses the failure block, so a caller waiting for an
    // answer still goes on.
    void initializeClientidSuccess(ClientIdBlock success, FailedBlock) override
    {
        // Queued, so the caller's own function returns before the block runs. The block is
        // captured by value because it has to outlive this call.
        MainQueue::Async([success] {
            if (success) success(std::nullopt);
        });
    }
    std::string preferredMqttClientId() override { return ""; }
    std::optional<std::string> mqtt_client_id() override { return std::nullopt; }
    bool isLogonVerifySessionConnected() override { return false; }
    std::string logon_session_clintid() override { return ""; }
    void connectLogonVerifySessionWithAnonymous(bool) override {}
    void disconnectLogonVerifySession() override {}
    void addWeakObserver(std::weak_ptr<RuzMqttActionObserver>) override {}
};

// openZovoAuthInExternalBrowser is not overridden here, unlike in RecordingWebPageRouter, so the
// base class's own version answers it.
class StandInWebPageRouter final : public RuzWebPageRouter {
public:
    void openInExternalBrowser(const std::optional<std::string>&) override {}
    void openMqttJumpURL(const std::string&, int64_t) override {}
};

// The query has no completion to call, so ignoring it leaves no caller waiting;
// StandInUpgradeInfoSource below does have one to answer.
class StandInUpgradeCheck final : public RuzUpgradeCheck {
public:
    void queryVersionUpgrade(const Json::Value&) override {}
};

// The launch call is logged as skipped, while clicks are dropped without a line.
class StandInAnalytics final : public RUZAnalyticsManager {
public:
    void appLaunchConfig() override { StandInSkipped("[RUZAnalyticsManager] appLaunchConfig"); }
    void sensorsClickScreen(const std::string&, const std::string&, const std::string&) override {}
};

class StandInMessageDB final : public RuzMessageDB {
public:
    void createMessageTable() override { StandInSkipped("[RuzMessageDB] createMessageTable"); }
};

// The numbers are constants which no call changes: continuing after the OTP check leaves phase and
// result as they were. Code under test branches on such values, so changing one here can change
// the path taken by every test that installs no flow of its own.
class StandInFlow final : public ShellLoginFlowCoordinator {
public:
    int64_t currentPhase() const override { return 0; }
    int64_t lastLogonCheckResult() const override { return 11; }
    Json::Value lastLogonCheckContext() const override { return Json::Value(); }
    int64_t loginOtpAuthorizeVerifyType() const override { return -1; }
    void continueAfterOtpConfirmWithOtpCheckToken(const std::string&) override {}
};

class StandInStorage final : public ShellCurrentAccountStorage {
public:
    bool storedAccountHasLogonSuccessDate() const override { return false; }
};

// No URL yields a code, not even a well-formed callback, so a test of the code path has to install
// its own service.
class StandInOAuth final : public ShellOverseasOAuthService {
public:
    std::optional<std::string> codeFromCallbackURL(const std::string&) override { return std::nullopt; }
};

class StandInZovoAuth final : public ShellZovoAuthService {
public:
    void buildSSOURLWithTargetURL(const std::string&, UrlBlock completion) override
    {
        if (completion) completion(std::nullopt);
    }
};

// Keeps no queue: an added dialog is forgotten at once, and isInsetHtml5Showing stays false
// whatever was added before.
class StandInDialog final : public CustomDialogAdBusiness {
public:
    void configureWithSuperView(QWidget*, QWidget*) override {}
    void addDialogWithType(int64_t, const Json::Value&) override {}
    void clearDialogQueue() override {}
    bool isInsetHtml5Showing() const override { return false; }
    void onTabSwitch() override {}
    // The predicate is dropped without being called, so a test cannot rely on any effect it has.
    void fetchAndShowMacHomePuwAdWithShouldFetch(std::function<bool()>) override {}
};

// Overriding one getAdvWithKeyType would hide the base's other overloads of that name, so the
// using declaration brings them back for calls through this class.
class StandInAdvertising final : public ZovoAdvertisingMgr {
public:
    using ZovoAdvertisingMgr::getAdvWithKeyType;
    void getAdvWithKeyType(int64_t, const std::string&, const std::string&, const std::optional<std::string>&,
                           ModelComplete complete) override
    {
        // A null model means no advertisement, and it arrives before the call returns. The cache
        // calls agree with it: nothing is found and nothing is reported as cached.
        if (complete) complete(nullptr);
    }
    ZovoAdvertisingModelPtr getCachedAdvertisingForKeyType(int64_t, const std::string&, bool) override
    {
        return nullptr;
    }
    bool hasCachedAdvertisingDataForKeyType(int64_t, const std::string&) override { return false; }
    void clearCacheForKeyType(int64_t, const std::string&) override {}
    void clearAllCacheForUser(const std::string&) override {}
    void clearAllCache() override {}
    void recordAdvertisementClick(const ZovoAdvertisingModelPtr&, const std::string&) override {}
};

// The handler is dropped, so it is never invoked through this object.
class StandInMqttReceive final : public RuzMqttReceiveHandler {
public:
    void setMobileAuthorisationHandler(MobileAuthorisationHandler) override {}
};

// An inserted message is only logged, not stored, so hasUnreadMessage is still false afterwards.
class StandInMessages final : public RuzMessageManager {
public:
    bool hasUnreadMessage() const override { return false; }
    void insertMessageAndNotify(const Json::Value&) override
    {
        StandInSkipped("[RuzMessageManager] insertMessageAndNotify");
    }
};

// Each call returns null for "no card shown", so code that presents a card must cope with a null
// controller. The chooser's block is never called either: no choice is ever reported.
class StandInIcmpCardFactory final : public RuzIcmpCardFactory {
public:
    UIViewController* presentIcmpTestCard(UIViewController*, const MemberRef&, const MemberRef&) override
    {
        return nullptr;
    }
    UIViewController* presentIcmpTestCard(UIViewController*, const MemberRef&, const std::optional<std::string>&,
                                          const std::optional<std::string>&) override
    {
        return nullptr;
    }
    UIViewController* presentIcmpTestChooser(UIViewController*, const MemberRef&, const MemberRef&,
                                             ChooseBlock) override
    {
        return nullptr;
    }
};

// As with the cards above, null means that no panel was opened; a click on a net source has no
// effect.
class StandInNetworkPanelFactory final : public RuzNetworkPanelFactory {
public:
    UIViewController* presentNetsourceList(UIViewController*) override { return nullptr; }
    UIViewController* presentBypassList(UIViewController*) override { return nullptr; }
    UIViewController* presentNoticeList(UIViewController*) override { return nullptr; }
    UIViewController* presentDnsList(UIViewController*) override { return nullptr; }
    void netsourceClick(UIViewController*, const VpnNetsourceModel&) override {}
};

class StandInUpgradeInfoSource final : public UpgradeInfoSource {
public:
    Json::Value upgradeInfo() const override { return Json::Value(); }
    // The completion runs although nothing was fetched, and upgradeInfo is a null JSON value
    // before and after. A caller that reads the info in its completion has to accept that.
    void queryVersionUpgrade(std::function<void()> completion) override
    {
        MainQueue::Async([completion] {
            if (completion) completion();
        });
    }
};

// As with no desktop bridge: nothing on, nothing joined (a join never
// reports success it did not have), and the account query fails without a key.
class StandInWifiManager final : public RuzWifiManager {
public:
    bool wifiEnable() override { return false; }
    bool locateEnable() override { return false; }
    void openLoacte() override {}
    std::string curWifiName() override { return ""; }
    int connectWifi(const std::string&) override { return kJoinFailed; }
    void disconnectWifi() override {}
    std::optional<RuzWifiModel> wifiModel() override { return std::nullopt; }
    void getWifiModel(ModelCompletion completion) override
    {
        // Failure, no model and an empty text, delivered from the main queue after the caller has
        // returned.
        MainQueue::Async([completion] {
            if (completion) completion(false, std::nullopt, "");
        });
    }
    void notifyWithResetCurWifi(bool) override {}
};

// What a neighbour with nothing installed answers, registered before main
// (and so also after a test installs null to put things back).
template <class Interface, class StandIn>
void Fallback(const char* name)
{
    // Registers a factory, so nothing is built until it is called, and each call makes a new
    // object. The cast to Interface comes first because a void pointer may only be turned back
    // into the type it was made from; going straight from the StandIn pointer could give a wrong
    // address where the two differ.
    SetNeighbourFallback(name, []() -> void* { return static_cast<Interface*>(new StandIn); });
}

// The lambda runs while the program's statics are set up, and the constant exists just to make
// that happen. Nothing reads it, so a linker taking this object from a static library would leave
// it out unless told to keep it whole. Each name is a plain string that the compiler does not
// compare with the interface beside it: a misspelt one still builds but registers the fallback
// under a different key.
[[maybe_unused]] const bool kStandInsRegistered = [] {
    Fallback<RuzMqttUtility, StandInMqttUtility>("RuzMqttUtility");
    Fallback<RuzWebPageRouter, StandInWebPageRouter>("RuzWebPageRouter");
    Fallback<RuzUpgradeCheck, StandInUpgradeCheck>("RuzUpgradeCheck");
    Fallback<RUZAnalyticsManager, StandInAnalytics>("RUZAnalyticsManager");
    Fallback<RuzMessageDB, StandInMessageDB>("RuzMessageDB");
    Fallback<ShellLoginFlowCoordinator, StandInFlow>("ShellLoginFlowCoordinator");
    Fallback<ShellCurrentAccountStorage, StandInStorage>("ShellCurrentAccountStorage");
    Fallback<ShellOverseasOAuthService, StandInOAuth>("ShellOverseasOAuthService");
    Fallback<ShellZovoAuthService, StandInZovoAuth>("ShellZovoAuthService");
    Fallback<CustomDialogAdBusiness, StandInDialog>("CustomDialogAdBusiness");
    Fallback<ZovoAdvertisingMgr, StandInAdvertising>("ZovoAdvertisingMgr");
    Fallback<RuzMqttReceiveHandler, StandInMqttReceive>("RuzMqttReceiveHandler");
    Fallback<RuzMessageManager, StandInMessages>("RuzMessageManager");
    Fallback<RuzIcmpCardFactory, StandInIcmpCardFactory>("RuzIcmpCardFactory");
    Fallback<RuzNetworkPanelFactory, StandInNetworkPanelFactory>("RuzNetworkPanelFactory");
    Fallback<UpgradeInfoSource, StandInUpgradeInfoSource>("UpgradeInfoSource");
    Fallback<RuzWifiManager, StandInWifiManager>("RuzWifiManager");
    return true;
}();

}  // namespace
