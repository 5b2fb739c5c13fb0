// The recording fake of the network layer's card factory: each call is
// written to the journal as "RuzIcmpCardFactory <call> <arguments>", and a
// chooser's block is kept for the test to answer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/testkit/neighbours/login_neighbour_fakes.h"
#include "app/shell/neighbours/network_neighbours.h"

class RecordingIcmpCardFactory final : public RuzIcmpCardFactory {
public:
    explicit RecordingIcmpCardFactory(std::shared_ptr<NeighbourJournal> journal) : journal_(std::move(journal)) {}
    // "RuzIcmpCardFactory card <local name>|<target name>|<target address>"
    UIViewController* presentIcmpTestCard(UIViewController* presenter, const MemberRef& local,
                                          const MemberRef& target) override;
    // "RuzIcmpCardFactory card <local name>|<name>|<address>" ("-" for none)
    UIViewController* presentIcmpTestCard(UIViewController* presenter, const MemberRef& local,
                                          const std::optional<std::string>& targetName,
                                          const std::optional<std::string>& targetIp) override;
    // "RuzIcmpCardFactory chooser <name 1>|<name 2>"
    UIViewController* presentIcmpTestChooser(UIViewController* presenter, const MemberRef& member1,
                                             const MemberRef& member2, ChooseBlock chosen) override;

    ChooseBlock lastChoose;

private:
    std::shared_ptr<NeighbourJournal> journal_;
};
