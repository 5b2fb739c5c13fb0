/*
 * Hands out the shared side-panel factory, with a mutex around each read and swap of its slot. The
 * first read of an empty slot fills it from the fallback, and without one it stays null and is
 * tried again next time.
 */
#include "app/shell/neighbours/network_panel_neighbours.h"

#include <mutex>
#include <utility>

#include "app/shell/neighbours/neighbour_installs.h"

namespace {

std::mutex& PanelFactoryMutex()
{
    static std::mutex mu;
    return mu;
}

// Empty until the network layer installs its factory (a test program's fallback aside).
std::shared_ptr<RuzNetworkPanelFactory>& PanelFactory()
{
    static std::shared_ptr<RuzNetworkPanelFactory> factory;
    return factory;
}

}  // namespace

std::shared_ptr<RuzNetworkPanelFactory> RuzNetworkPanelFactory::shared()
{
    std::lock_guard<std::mutex> g(PanelFactoryMutex());
    if (!PanelFactory())
        PanelFactory() = NeighbourFallbackShared<RuzNetworkPanelFactory>("RuzNetworkPanelFactory");
    return PanelFactory();
}

std::shared_ptr<RuzNetworkPanelFactory> RuzNetworkPanelFactory::Install(std::shared_ptr<RuzNetworkPanelFactory> factory)
{
    std::lock_guard<std::mutex> g(PanelFactoryMutex());
    // Installing null empties the slot, so the next shared() asks for a new fallback.
    std::swap(PanelFactory(), factory);
    return factory;
}

void AppendNetworkPanelNeighboursNotInstalled(std::vector<std::string>& out)
{
    // Asking through shared() means a registered fallback keeps the name off the list.
    if (!RuzNetworkPanelFactory::shared()) out.push_back("RuzNetworkPanelFactory");
}
