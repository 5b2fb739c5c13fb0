// What the member screens ask of the network layer: the connectivity test
// card for a member or for a target known by name and address (the member
// tab, the child-device list, the devops detail) and the chooser between a
// member and its twin. The network layer installs its factory, the program
// before its first window (nothing is installed until then); tests get the
// stand-in and the recording fake of
// app/testkit/neighbours/network_neighbour_fakes.h.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

class UIViewController;
class VpnMember;

class RuzIcmpCardFactory {
public:
    using MemberRef = std::shared_ptr<const VpnMember>;
    using ChooseBlock = std::function<void(const MemberRef& chosen)>;

    virtual ~RuzIcmpCardFactory() = default;
    static std::shared_ptr<RuzIcmpCardFactory> shared();
    static std::shared_ptr<RuzIcmpCardFactory> Install(std::shared_ptr<RuzIcmpCardFactory> factory);

    // Each presents its card over `presenter`'s whole window (the presenter
    // owns it; a card closed by its user frees itself) and returns it, or
    // null when nothing was presented.
    virtual UIViewController* presentIcmpTestCard(UIViewController* presenter, const MemberRef& local,
                                                  const MemberRef& target) = 0;
    virtual UIViewController* presentIcmpTestCard(UIViewController* presenter, const MemberRef& local,
                                                  const std::optional<std::string>& targetName,
                                                  const std::optional<std::string>& targetIp) = 0;
    // `chosen` gets the member the user confirmed; nothing when closed.
    virtual UIViewController* presentIcmpTestChooser(UIViewController* presenter, const MemberRef& member1,
                                                     const MemberRef& member2, ChooseBlock chosen) = 0;
};
