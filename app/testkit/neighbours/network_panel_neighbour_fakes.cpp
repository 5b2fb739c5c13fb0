/*
 * Journals each request to open a panel or follow a network resource, and leaves the presenter in
 * lastPresenter so a test can check who asked.
 */
#include "app/testkit/neighbours/network_panel_neighbour_fakes.h"

#include "app/service/seams/vpn_network_services.h"

// Shared by the four list methods, which differ just in the class name they pass.
UIViewController* RecordingNetworkPanelFactory::record(UIViewController* presenter, const std::string& className)
{
    lastPresenter = presenter;
    journal_->push_back("RuzNetworkPanelFactory present " + className);
    return nullptr;
}

UIViewController* RecordingNetworkPanelFactory::presentNetsourceList(UIViewController* presenter)
{
    return record(presenter, "RuzNetsourceListViewController");
}

UIViewController* RecordingNetworkPanelFactory::presentBypassList(UIViewController* presenter)
{
    return record(presenter, "RuzBypassListViewController");
}

UIViewController* RecordingNetworkPanelFactory::presentNoticeList(UIViewController* presenter)
{
    return record(presenter, "RuzNoticeListViewController");
}

UIViewController* RecordingNetworkPanelFactory::presentDnsList(UIViewController* presenter)
{
    return record(presenter, "RuzDnsListViewController");
}

void RecordingNetworkPanelFactory::netsourceClick(UIViewController* presenter, const VpnNetsourceModel& resource)
{
    // A click does not go through record(), so it sets lastPresenter itself; otherwise the field
    // would still hold the presenter of an earlier panel.
    lastPresenter = presenter;
    journal_->push_back("RuzNetworkPanelFactory click " + resource._id + "|" + resource.scheme);
}
