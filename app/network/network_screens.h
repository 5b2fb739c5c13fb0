// Hands the network layer's screens to the shell: the self-diagnosis
// window's controller to the window registry, and the connectivity cards'
// factory to the member screens. The program calls it once at start.
#pragma once

#include "app/shell/neighbours/network_neighbours.h"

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

void RegisterNetworkScreens();
