// The recording fake of the network layer's panel factory: each call is
// written to the journal as "RuzNetworkPanelFactory <call> <arguments>";
// it presents nothing.
#pragma once

#include <memory>
#include <string>

#include "app/testkit/neighbours/login_neighbour_fakes.h"
#include "app/shell/neighbours/network_panel_neighbours.h"

class RecordingNetworkPanelFactory final : public RuzNetworkPanelFactory {
public:
    explicit RecordingNetworkPanelFactory(std::shared_ptr<NeighbourJournal> journal) : journal_(std::move(journal))
    {
    }
    // "RuzNetworkPanelFactory present RuzNetsourceListViewController" (and
    // RuzBypassListViewController, RuzNoticeListViewController, RuzDnsListViewController)
    UIViewController* presentNetsourceList(UIViewController* presenter) override;
    UIViewController* presentBypassList(UIViewController* presenter) override;
    UIViewController* presentNoticeList(UIViewController* presenter) override;
    UIViewController* presentDnsList(UIViewController* presenter) override;
    // "RuzNetworkPanelFactory click <_id>|<scheme>"
    void netsourceClick(UIViewController* presenter, const VpnNetsourceModel& resource) override;

    // The presenter of the last call.
    UIViewController* lastPresenter = nullptr;

private:
    UIViewController* record(UIViewController* presenter, const std::string& className);
    std::shared_ptr<NeighbourJournal> journal_;
};
