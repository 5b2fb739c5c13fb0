// What the network screens ask of the layers below: short links and the
// region, the private-server setting, provider settings, and the VPN
// facade's diagnosis action, member lists, resources and bypass routes. The
// base class answers from the live services; tests install a scripted one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/vpn_member.h"
#include "app/service/vpn/ruz_vpn_manager.h"

class RuzNetworkScreenServices {
public:
    using URLBlock = std::function<void(const std::optional<std::string>& url)>;
    using TextBlock = std::function<void(const std::optional<std::string>& text)>;

    virtual ~RuzNetworkScreenServices() = default;
    static std::shared_ptr<RuzNetworkScreenServices> shared();
    // Returns the previous one; null puts the live one back.
    static std::shared_ptr<RuzNetworkScreenServices> Install(std::shared_ptr<RuzNetworkScreenServices> services);

    // The short link of `type` for the current region; none when it cannot be had.
    virtual void getShortLinkURL(int64_t type, URLBlock completion);
    virtual std::string currentRegion();
    virtual bool usePrivateDomain();
    virtual std::string providerSetting(const std::string& key, const std::string& fallback);
    // The service's diagnosis of `type`; both outcomes on the main queue.
    virtual void dumpWithType(int32_t type, TextBlock succeed, TextBlock failed);
    // This device's member, none without the service's member list.
    virtual VpnMemberRef currVpn();
    virtual std::vector<VpnMemberRef> originalMembers();
    // The facade's visible resources and bypass routes (empty lists before
    // any), and its observers (held weakly; called on the main queue).
    virtual VpnNetsourceList resource();
    virtual VpnBypassList bypass_routes();
    virtual void addVpnObserver(const std::shared_ptr<RuzVpnObserverDelegate>& observer);
};
