// What the console and its traffic window read and start outside
// themselves, through one seam: the VPN facade (status, connect,
// disconnect, the automatic connect, resources, members, observers), the
// reachability observer, short links, the purchase page, the main
// window's tabs and the region with its hosts. The program's implementation forwards to the real
// managers; tests install a recording one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/api/vpn_member.h"
#include "app/console/ruz_member_list_view_model.h"
#include "app/service/vpn/ruz_vpn_manager.h"

class RuzMacNotifyUtilityDelegate;

class ConsoleServices {
public:
    using UrlBlock = std::function<void(const std::optional<std::string>& url)>;

    virtual ~ConsoleServices() = default;
    // The installed services, else the program's.
    static std::shared_ptr<ConsoleServices> shared();
    static std::shared_ptr<ConsoleServices> Install(std::shared_ptr<ConsoleServices> services);

    // 0 inactive, 1 connecting, 2 connected.
    virtual int32_t getVpnConnectStatus() = 0;
    virtual void startVpnConnect(bool refreshAccountInfo) = 0;
    virtual void disconnectVpnWithUser() = 0;
    // The facade's rule: the account may use the VPN, the setting
    // autoConnectAfterLogon is on, no request in flight, neither connecting
    // nor connected; then a connect without re-reading the account.
    virtual void tryAutoConnectAfterAccountRefresh() = 0;
    virtual VpnNetsourceList resource() = 0;
    virtual std::shared_ptr<const VpnMember> currVpn() = 0;
    // Online members by MAC address (may be null before the first report).
    virtual VpnMemberMap onlineMemberSource_mac() = 0;
    // Both held weakly.
    virtual void addVpnObserver(const std::shared_ptr<RuzVpnObserverDelegate>& observer) = 0;
    virtual void addReachabilityObserver(const std::shared_ptr<RuzMacNotifyUtilityDelegate>& observer) = 0;
    virtual void getShortLinkURL(int64_t type, UrlBlock completion) = 0;
    virtual void presentPurchasePageRenew(bool renew) = 0;
    // Switches the main window to the tab with this tag.
    virtual void chooseTarbarIndex(int64_t index) = 0;

    // The member screens: what the list's view model reads at each update
    // (the facade's published list and the account's network), and the
    // current network group. The defaults hold nothing.
    virtual RuzMemberListContext memberListContext() { return {}; }
    virtual std::optional<VpnNetGroupModel> netGroupModel() { return std::nullopt; }

    // The dynamic-domain service's region ("mainland", "global") and the
    // host of a domain type; the defaults ask the service itself.
    virtual std::string currentRegion();
    virtual std::string getDomainForType(int64_t type);
};

// The program's services (the real managers).
std::shared_ptr<ConsoleServices> MakeProgramConsoleServices();
