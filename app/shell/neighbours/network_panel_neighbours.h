// What the member page header, the member tab and the console ask of the
// network layer's side panels: the network's resources, bypass routes,
// notice and DNS, each slid in over the presenter's window, and the action
// on a resource the user clicks (open it, copy it with a toast, or nothing,
// by its scheme). The network layer installs its factory, the program before
// its first window (nothing is installed until then); tests get the stand-in
// and the recording fake of
// app/testkit/neighbours/network_panel_neighbour_fakes.h.
#pragma once

#include <memory>

class UIViewController;
struct VpnNetsourceModel;

class RuzNetworkPanelFactory {
public:
    virtual ~RuzNetworkPanelFactory() = default;
    static std::shared_ptr<RuzNetworkPanelFactory> shared();
    // Returns the factory it replaces; null leaves none installed.
    static std::shared_ptr<RuzNetworkPanelFactory> Install(std::shared_ptr<RuzNetworkPanelFactory> factory);

    // Each presents its panel over `presenter`'s whole window, without
    // animation (the panel slides itself in; the presenter owns it, and a
    // panel closed by its user frees itself) and returns it, or null when
    // nothing was presented.
    virtual UIViewController* presentNetsourceList(UIViewController* presenter) = 0;
    virtual UIViewController* presentBypassList(UIViewController* presenter) = 0;
    virtual UIViewController* presentNoticeList(UIViewController* presenter) = 0;
    virtual UIViewController* presentDnsList(UIViewController* presenter) = 0;

    // The click on a resource: "smb", "https", "http", "ftp" open its address
    // with the desktop's opener when one can; "tcp", "udp" copy it and show
    // the copy toast over `presenter` (its window); the others do nothing.
    virtual void netsourceClick(UIViewController* presenter, const VpnNetsourceModel& resource) = 0;
};
