/*
 * Puts one replaceable provider object between the network screens and the live managers. Screens
 * fetch it with shared(), which builds the live provider the first time one is needed, and
 * Install() swaps in another. One mutex guards the stored pointer only; calls on the returned
 * object run outside it. The virtual methods keep no state and forward each question, and several
 * of them turn a null answer into an empty one.
 */
#include "app/network/network_screen_services.h"

#include <mutex>

#include "app/api/ruz_short_link.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/platform/provider_settings.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/service/vpn/ruz_vpn_manager.h"

namespace {

std::mutex& ServicesMutex()
{
    static std::mutex mu;
    return mu;
}

// Call with ServicesMutex() held. It returns a reference so that callers can fill or swap the slot
// itself.
std::shared_ptr<RuzNetworkScreenServices>& Installed()
{
    static std::shared_ptr<RuzNetworkScreenServices> services;
    return services;
}

}  // namespace

std::shared_ptr<RuzNetworkScreenServices> RuzNetworkScreenServices::shared()
{
    std::lock_guard<std::mutex> g(ServicesMutex());
    // An empty slot, at first use or after Install(nullptr), is filled here, so callers never get
    // null.
    if (!Installed()) Installed() = std::make_shared<RuzNetworkScreenServices>();
    return Installed();
}

std::shared_ptr<RuzNetworkScreenServices> RuzNetworkScreenServices::Install(
    std::shared_ptr<RuzNetworkScreenServices> services)
{
    std::lock_guard<std::mutex> g(ServicesMutex());
    // After the swap the parameter holds the previous provider, or null if none was ever made.
    // Returning it also means that it is not destroyed under the lock.
    std::swap(Installed(), services);
    return services;
}

void RuzNetworkScreenServices::getShortLinkURL(int64_t type, URLBlock completion)
{
    RuzShortLink::getShortLinkURL(type, std::move(completion));
}

std::string RuzNetworkScreenServices::currentRegion()
{
    return ZovoDynamicDomainService::sharedInstance().currentRegion();
}

bool RuzNetworkScreenServices::usePrivateDomain()
{
    auto model = RuzConfigurationManager::defaultManager()->model();
    // Before a configuration model exists the answer is false.
    return model && model->usePrivateDomain();
}

std::string RuzNetworkScreenServices::providerSetting(const std::string& key, const std::string& fallback)
{
    return ProviderSettings::Current()->String(key, fallback);
}

void RuzNetworkScreenServices::dumpWithType(int32_t type, TextBlock succeed, TextBlock failed)
{
    RuzVpnManager::dumpWithType(type, std::move(succeed), std::move(failed));
}

VpnMemberRef RuzNetworkScreenServices::currVpn()
{
    return RuzVpnManager::defaultManager()->currVpn();
}

std::vector<VpnMemberRef> RuzNetworkScreenServices::originalMembers()
{
    VpnMemberList list = RuzVpnManager::defaultManager()->originalMembers();
    return list ? *list : std::vector<VpnMemberRef>{};
}

VpnNetsourceList RuzNetworkScreenServices::resource()
{
    VpnNetsourceList list = RuzVpnManager::defaultManager()->resource();
    // Callers can dereference the result without a null check. The list is shared, not copied as
    // in originalMembers().
    return list ? list : std::make_shared<const std::vector<VpnNetsourceModel>>();
}

VpnBypassList RuzNetworkScreenServices::bypass_routes()
{
    VpnBypassList list = RuzVpnManager::defaultManager()->bypass_routes();
    return list ? list : std::make_shared<const std::vector<VpnBypassRoute>>();
}

void RuzNetworkScreenServices::addVpnObserver(const std::shared_ptr<RuzVpnObserverDelegate>& observer)
{
    // The caller must keep its own shared_ptr to the observer, or the calls end.
    RuzVpnManager::addWeakObserver(observer);
}
