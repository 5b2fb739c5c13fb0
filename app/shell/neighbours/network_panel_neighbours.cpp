#include "app/shell/neighbours/network_panel_neighbours.h"
#include "app/shell/neighbours/neighbour_stand_ins.h"

#include <mutex>
#include <utility>

namespace {

class InertNetworkPanelFactory final : public RuzNetworkPanelFactory {
public:
    UIViewController* presentNetsourceList(UIViewController*) override { return nullptr; }
    UIViewController* presentBypassList(UIViewController*) override { return nullptr; }
    UIViewController* presentNoticeList(UIViewController*) override { return nullptr; }
    UIViewController* presentDnsList(UIViewController*) override { return nullptr; }
    void netsourceClick(UIViewController*, const VpnNetsourceModel&) override {}
};

std::mutex& PanelFactoryMutex()
{
    static std::mutex mu;
    return mu;
}

std::shared_ptr<RuzNetworkPanelFactory>& PanelFactory()
{
    static std::shared_ptr<RuzNetworkPanelFactory> factory;
    return factory;
}

}  // namespace

std::shared_ptr<RuzNetworkPanelFactory> RuzNetworkPanelFactory::shared()
{
    std::lock_guard<std::mutex> g(PanelFactoryMutex());
    if (!PanelFactory()) PanelFactory() = std::make_shared<InertNetworkPanelFactory>();
    return PanelFactory();
}

std::shared_ptr<RuzNetworkPanelFactory> RuzNetworkPanelFactory::Install(std::shared_ptr<RuzNetworkPanelFactory> factory)
{
    std::lock_guard<std::mutex> g(PanelFactoryMutex());
    std::swap(PanelFactory(), factory);
    return factory;
}

void AppendNetworkPanelNeighbourStandIns(std::vector<std::string>& out)
{
    if (dynamic_cast<InertNetworkPanelFactory*>(RuzNetworkPanelFactory::shared().get()))
        out.push_back("RuzNetworkPanelFactory");
}
