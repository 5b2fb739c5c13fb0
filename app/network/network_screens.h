// Hands the network layer's screens to the shell: the self-diagnosis and
// DNS guide windows' controllers to the window registry, the connectivity
// cards' and the side panels' factories to the member screens and the
// console, and the maker of Wi-Fi account managers to the Wi-Fi panel. The
// program calls it once at start.
#pragma once

#include "app/shell/neighbours/network_neighbours.h"
#include "app/shell/neighbours/network_panel_neighbours.h"

class RuzNetworkIcmpCardFactory final : public RuzIcmpCardFactory {
public:
    UIViewController* presentIcmpTestCard(UIViewController* presenter, const MemberRef& local,
                                          const MemberRef& target) override;
    UIViewController* presentIcmpTestCard(UIViewController* presenter, const MemberRef& local,
                                          const std::optional<std::string>& targetName,
                                          const std::optional<std::string>& targetIp) override;
    UIViewController* presentIcmpTestChooser(UIViewController* presenter, const MemberRef& member1,
                                             const MemberRef& member2, ChooseBlock chosen) override;
};

class RuzNetworkPanels final : public RuzNetworkPanelFactory {
public:
    UIViewController* presentNetsourceList(UIViewController* presenter) override;
    UIViewController* presentBypassList(UIViewController* presenter) override;
    UIViewController* presentNoticeList(UIViewController* presenter) override;
    UIViewController* presentDnsList(UIViewController* presenter) override;
    void netsourceClick(UIViewController* presenter, const VpnNetsourceModel& resource) override;
};

void RegisterNetworkScreens();
