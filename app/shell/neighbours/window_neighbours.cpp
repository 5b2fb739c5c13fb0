#include "app/shell/neighbours/window_neighbours.h"
#include "app/shell/neighbours/neighbour_stand_ins.h"

#include <iterator>
#include <mutex>

#include "app/api/advertising/zovo_advertising_model.h"
#include "app/foundation/logger/log_level.h"
#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/platform/seam.h"

namespace {

class InertFlow final : public ShellLoginFlowCoordinator {
public:
    int64_t currentPhase() const override { return 0; }
    int64_t lastLogonCheckResult() const override { return 11; }
    Json::Value lastLogonCheckContext() const override { return Json::Value(); }
    int64_t loginOtpAuthorizeVerifyType() const override { return -1; }
    void continueAfterOtpConfirmWithOtpCheckToken(const std::string&) override {}
};

class InertStorage final : public ShellCurrentAccountStorage {
public:
    bool storedAccountHasLogonSuccessDate() const override { return false; }
};

class InertOAuth final : public ShellOverseasOAuthService {
public:
    std::optional<std::string> codeFromCallbackURL(const std::string&) override { return std::nullopt; }
};

class InertZovoAuth final : public ShellZovoAuthService {
public:
    void buildSSOURLWithTargetURL(const std::string&, UrlBlock completion) override
    {
        if (completion) completion(std::nullopt);
    }
};

class InertDialog final : public CustomDialogAdBusiness {
public:
    void configureWithSuperView(QWidget*, QWidget*) override {}
    void addDialogWithType(int64_t, const Json::Value&) override {}
    void clearDialogQueue() override {}
    bool isInsetHtml5Showing() const override { return false; }
    void onTabSwitch() override {}
    void fetchAndShowMacHomePuwAdWithShouldFetch(std::function<bool()>) override {}
};

class InertAdvertising final : public ZovoAdvertisingMgr {
public:
    using ZovoAdvertisingMgr::getAdvWithKeyType;
    void getAdvWithKeyType(int64_t, const std::string&, const std::string&, const std::optional<std::string>&,
                           ModelComplete complete) override
    {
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

class InertMqttReceive final : public RuzMqttReceiveHandler {
public:
    void setMobileAuthorisationHandler(MobileAuthorisationHandler) override {}
};

class InertMessages final : public RuzMessageManager {
public:
    bool hasUnreadMessage() const override { return false; }
    void insertMessageAndNotify(const Json::Value&) override
    {
        if (auto l = Logger::logger()) l->logInfo("[RuzMessageManager] insertMessageAndNotify: no messaging layer in this build, skipped");
    }
};

template <class T, class Inert>
SeamSlot<T>& Slot()
{
    static SeamSlot<T> slot([] { return std::make_shared<Inert>(); });
    return slot;
}

std::mutex g_dialog_mu;
std::function<std::unique_ptr<CustomDialogAdBusiness>()>& DialogFactory()
{
    static std::function<std::unique_ptr<CustomDialogAdBusiness>()> f;
    return f;
}

}  // namespace

#define ZV_WINDOW_SEAM(Type, Inert)                                                                      \
    std::shared_ptr<Type> Type::shared() { return Slot<Type, Inert>().Get(); }                             \
    std::shared_ptr<Type> Type::Install(std::shared_ptr<Type> v) { return Slot<Type, Inert>().Install(std::move(v)); }

ZV_WINDOW_SEAM(ShellLoginFlowCoordinator, InertFlow)
ZV_WINDOW_SEAM(ShellCurrentAccountStorage, InertStorage)
ZV_WINDOW_SEAM(ShellOverseasOAuthService, InertOAuth)
ZV_WINDOW_SEAM(ShellZovoAuthService, InertZovoAuth)
ZV_WINDOW_SEAM(ZovoAdvertisingMgr, InertAdvertising)
ZV_WINDOW_SEAM(RuzMqttReceiveHandler, InertMqttReceive)
ZV_WINDOW_SEAM(RuzMessageManager, InertMessages)

void ZovoAdvertisingMgr::getAdvWithKeyType(int64_t keyType, const std::string& userId, const std::string& token,
                                           const std::optional<std::string>& domain, Complete complete)
{
    getAdvWithKeyType(keyType, userId, token, domain, ModelComplete([complete](ZovoAdvertisingModelPtr campaign) {
                          if (complete) complete(campaign ? campaign->toDictionary() : Json::Value());
                      }));
}

std::optional<std::string> ZovoAdvertisingMgr::stringKeyFromKeyType(int64_t keyType)
{
    static const char* const kKeys[] = {"VYNVPN_IOS_STARTUP",        "VYNVPN_IOS_STARTUP_ADV", "VYNVPN_iOS_HOTSTARTUP",
                                        "VYNVPN_iOS_HOTSTARTUP_ADV", "VYNVPN_iOS_HOME",        "VYNVPN_IOS_HOME_BANNER",
                                        "RUZ_MAC_MAIN_NOTICE",       "RUZ_MAC_HOME_PUW",       "RUZ_MAC_NOTICE"};
    if (keyType < 0 || keyType >= static_cast<int64_t>(std::size(kKeys))) return std::nullopt;
    return std::string(kKeys[keyType]);
}

void RuzMqttReceiveHandler::receiveMqttActionWithType(int64_t type, const Json::Value&)
{
    if (auto l = Logger::logger()) l->logDebug("[MQTT-Handler] no handler installed for action type " + std::to_string(type));
}

void RuzMqttReceiveHandler::receiveMqttTerminalOnline(bool online, int64_t terminal)
{
    if (auto l = Logger::logger())
        l->logDebug("[MQTT-Handler] terminal " + std::to_string(terminal) + (online ? " online" : " offline"));
}

std::unique_ptr<CustomDialogAdBusiness> CustomDialogAdBusiness::make()
{
    std::lock_guard<std::mutex> g(g_dialog_mu);
    if (DialogFactory())
        return DialogFactory()();
    return std::make_unique<InertDialog>();
}

void CustomDialogAdBusiness::setFactory(std::function<std::unique_ptr<CustomDialogAdBusiness>()> factory)
{
    std::lock_guard<std::mutex> g(g_dialog_mu);
    DialogFactory() = std::move(factory);
}

void AppendWindowNeighbourStandIns(std::vector<std::string>& out)
{
    if (dynamic_cast<InertFlow*>(ShellLoginFlowCoordinator::shared().get())) out.push_back("ShellLoginFlowCoordinator");
    if (dynamic_cast<InertStorage*>(ShellCurrentAccountStorage::shared().get()))
        out.push_back("ShellCurrentAccountStorage");
    if (dynamic_cast<InertOAuth*>(ShellOverseasOAuthService::shared().get())) out.push_back("ShellOverseasOAuthService");
    if (dynamic_cast<InertZovoAuth*>(ShellZovoAuthService::shared().get())) out.push_back("ShellZovoAuthService");
    {
        std::lock_guard<std::mutex> g(g_dialog_mu);
        if (!DialogFactory()) out.push_back("CustomDialogAdBusiness");
    }
    if (dynamic_cast<InertAdvertising*>(ZovoAdvertisingMgr::shared().get())) out.push_back("ZovoAdvertisingMgr");
    if (dynamic_cast<InertMqttReceive*>(RuzMqttReceiveHandler::shared().get())) out.push_back("RuzMqttReceiveHandler");
    if (dynamic_cast<InertMessages*>(RuzMessageManager::shared().get())) out.push_back("RuzMessageManager");
}
