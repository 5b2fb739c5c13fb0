/*
 * Connects the main window to the login and messaging layers through replaceable objects. Seven
 * interfaces share one pattern: a slot for each type, read by shared() and replaced by Install().
 * The dialog queue differs, as each window needs its own, so a factory is kept under a mutex and
 * make() runs it. The rest is behaviour that works on top of any installed object: a dictionary
 * form of the advert fetch, the advert key table and debug lines for MQTT events.
 */
#include "app/shell/neighbours/window_neighbours.h"

#include <iterator>
#include <mutex>

#include "app/api/advertising/zovo_advertising_model.h"
#include "app/foundation/logger/log_level.h"
#include "app/foundation/logger/logger_protocol.h"
#include "app/foundation/platform/seam.h"
#include "app/shell/neighbours/neighbour_installs.h"

namespace {

// Empty until the login and messaging layers install their classes (a test
// program's fallback aside).
template <class T>
SeamSlot<T>& Slot(const char* name)
{
    // There is one slot for each T, whatever name is passed, and the lambda keeps the name of the
    // first call. Callers must therefore pass the same name for a type each time, and the text
    // must stay alive, as a string literal does.
    static SeamSlot<T> slot([name] { return NeighbourFallbackShared<T>(name); });
    return slot;
}

std::mutex g_dialog_mu;
std::function<std::unique_ptr<CustomDialogAdBusiness>()>& DialogFactory()
{
    static std::function<std::unique_ptr<CustomDialogAdBusiness>()> f;
    return f;
}

}  // namespace

// Takes the fallback's name from the type's own spelling, so renaming a class also changes the
// name under which its fallback must be registered.
#define ZV_WINDOW_SEAM(Type)                                                                  \
    std::shared_ptr<Type> Type::shared() { return Slot<Type>(#Type).Get(); }                    \
    std::shared_ptr<Type> Type::Install(std::shared_ptr<Type> v) { return Slot<Type>(#Type).Install(std::move(v)); }

ZV_WINDOW_SEAM(ShellLoginFlowCoordinator)
ZV_WINDOW_SEAM(ShellCurrentAccountStorage)
ZV_WINDOW_SEAM(ShellOverseasOAuthService)
ZV_WINDOW_SEAM(ShellZovoAuthService)
ZV_WINDOW_SEAM(ZovoAdvertisingMgr)
ZV_WINDOW_SEAM(RuzMqttReceiveHandler)
ZV_WINDOW_SEAM(RuzMessageManager)

void ZovoAdvertisingMgr::getAdvWithKeyType(int64_t keyType, const std::string& userId, const std::string& token,
                                           const std::optional<std::string>& domain, Complete complete)
{
    // Wrapping the lambda in ModelComplete selects the virtual overload, so an implementation
    // writes only that fetch. The callback is captured by copy because the answer may come after
    // this call returns; a missing campaign becomes a null value.
    getAdvWithKeyType(keyType, userId, token, domain, ModelComplete([complete](ZovoAdvertisingModelPtr campaign) {
                          if (complete) complete(campaign ? campaign->toDictionary() : Json::Value());
                      }));
}

std::optional<std::string> ZovoAdvertisingMgr::stringKeyFromKeyType(int64_t keyType)
{
    // The position in this table is the key type, so the order must not change: 0 gives
    // "VYNVPN_IOS_STARTUP" and 8 gives "RUZ_MAC_NOTICE", while -1 and 9 give nothing.
    static const char* const kKeys[] = {"VYNVPN_IOS_STARTUP",        "VYNVPN_IOS_STARTUP_ADV", "VYNVPN_iOS_HOTSTARTUP",
                                        "VYNVPN_iOS_HOTSTARTUP_ADV", "VYNVPN_iOS_HOME",        "VYNVPN_IOS_HOME_BANNER",
                                        "RUZ_MAC_MAIN_NOTICE",       "RUZ_MAC_HOME_PUW",       "RUZ_MAC_NOTICE"};
    if (keyType < 0 || keyType >= static_cast<int64_t>(std::size(kKeys))) return std::nullopt;
    return std::string(kKeys[keyType]);
}

void RuzMqttReceiveHandler::receiveMqttActionWithType(int64_t type, const Json::Value&)
{
    // Logs the type alone and leaves the payload out.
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
    // The factory runs with the mutex held, so it must not call make() or setFactory() itself.
    if (DialogFactory())
        return DialogFactory()();
    // The fallback's void pointer must have been made from a CustomDialogAdBusiness pointer,
    // because the cast back adjusts nothing.
    return std::unique_ptr<CustomDialogAdBusiness>(
        static_cast<CustomDialogAdBusiness*>(MakeNeighbourFallback("CustomDialogAdBusiness")));
}

void CustomDialogAdBusiness::setFactory(std::function<std::unique_ptr<CustomDialogAdBusiness>()> factory)
{
    std::lock_guard<std::mutex> g(g_dialog_mu);
    DialogFactory() = std::move(factory);
}

void AppendWindowNeighboursNotInstalled(std::vector<std::string>& out)
{
    if (!ShellLoginFlowCoordinator::shared()) out.push_back("ShellLoginFlowCoordinator");
    if (!ShellCurrentAccountStorage::shared()) out.push_back("ShellCurrentAccountStorage");
    if (!ShellOverseasOAuthService::shared()) out.push_back("ShellOverseasOAuthService");
    if (!ShellZovoAuthService::shared()) out.push_back("ShellZovoAuthService");
    {
        std::lock_guard<std::mutex> g(g_dialog_mu);
        // Checks the factory rather than make(), which would build a queue; a registered fallback
        // does not count here.
        if (!DialogFactory()) out.push_back("CustomDialogAdBusiness");
    }
    if (!ZovoAdvertisingMgr::shared()) out.push_back("ZovoAdvertisingMgr");
    if (!RuzMqttReceiveHandler::shared()) out.push_back("RuzMqttReceiveHandler");
    if (!RuzMessageManager::shared()) out.push_back("RuzMessageManager");
}
