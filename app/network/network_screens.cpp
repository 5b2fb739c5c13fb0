/*
 * Builds the network layer's view controllers and presents them on a presenter supplied by the
 * shell. Each factory method checks its presenter, creates the controller with that presenter as
 * parent, shows it through Present() and returns it; a null presenter gives null and creates
 * nothing. RegisterNetworkScreens() is the entry point that makes these factories, the two window
 * controllers and the Wi-Fi maker reachable through shared registries. The shell therefore depends
 * on the factory interfaces and not on the concrete screens.
 */
#include "app/network/network_screens.h"

#include "app/network/dnsguide/ruz_macatalyst_dns_controller.h"
#include "app/network/dump/ruz_dump_view_controller.h"
#include "app/network/icmp/ruz_icmp_test_choose_view_controller.h"
#include "app/network/icmp/ruz_icmp_test_view_controller.h"
#include "app/network/panels/ruz_bypass_list_view_controller.h"
#include "app/network/panels/ruz_dns_list_view_controller.h"
#include "app/network/panels/ruz_netsource_action.h"
#include "app/network/panels/ruz_netsource_list_view_controller.h"
#include "app/network/panels/ruz_notice_list_view_controller.h"
#include "app/network/wifi/ruz_wifi_manager_linux.h"
#include "app/shell/root_controller_registry.h"

namespace {

// Hands a chooser's answer to the caller's block; lives with the chooser.
class ChooseBlockDelegate final : public QObject, public RuzIcmpTestChooseViewControllerDelegate {
public:
    // The parent is the chooser, so Qt's ownership deletes this object together with it and no
    // other code has to free it.
    ChooseBlockDelegate(RuzIcmpCardFactory::ChooseBlock block, QObject* parent)
        : QObject(parent), block_(std::move(block))
    {
    }
    void icmpTestChooseViewController(RuzIcmpTestChooseViewController*, const VpnMemberRef& member) override
    {
        // An empty block is accepted, and the choice is then dropped.
        if (block_) block_(member);
    }

private:
    RuzIcmpCardFactory::ChooseBlock block_;
};

// Returns the card it was given, so that a factory method can create, present and return in one
// expression. The presenter must not be null; callers check that first.
template <typename T>
T* Present(UIViewController* presenter, T* card)
{
    presenter->presentViewController(card, false);
    return card;
}

}  // namespace

UIViewController* RuzNetworkIcmpCardFactory::presentIcmpTestCard(UIViewController* presenter, const MemberRef& local,
                                                                 const MemberRef& target)
{
    // The target is required here, while a null local member is passed on to the card as it is.
    if (!presenter || !target) return nullptr;
    return Present(presenter, new RuzIcmpTestViewController(local, target, presenter));
}

UIViewController* RuzNetworkIcmpCardFactory::presentIcmpTestCard(UIViewController* presenter, const MemberRef& local,
                                                                 const std::optional<std::string>& targetName,
                                                                 const std::optional<std::string>& targetIp)
{
    // Only the presenter is checked. A missing name or address reaches the card as an empty
    // optional.
    if (!presenter) return nullptr;
    return Present(presenter, new RuzIcmpTestViewController(local, targetName, targetIp, presenter));
}

UIViewController* RuzNetworkIcmpCardFactory::presentIcmpTestChooser(UIViewController* presenter,
                                                                    const MemberRef& member1, const MemberRef& member2,
                                                                    ChooseBlock chosen)
{
    if (!presenter) return nullptr;
    auto* chooser = new RuzIcmpTestChooseViewController(member1, member2, presenter);
    // The delegate is set before the chooser is presented, so no choice can be made while nobody
    // is listening.
    chooser->setDelegate(new ChooseBlockDelegate(std::move(chosen), chooser));
    return Present(presenter, chooser);
}

UIViewController* RuzNetworkPanels::presentNetsourceList(UIViewController* presenter)
{
    // The conditional guards the allocation too: without a presenter no panel is created that
    // would lack a parent.
    return presenter ? Present(presenter, new RuzNetsourceListViewController(presenter)) : nullptr;
}

UIViewController* RuzNetworkPanels::presentBypassList(UIViewController* presenter)
{
    return presenter ? Present(presenter, new RuzBypassListViewController(presenter)) : nullptr;
}

UIViewController* RuzNetworkPanels::presentNoticeList(UIViewController* presenter)
{
    return presenter ? Present(presenter, new RuzNoticeListViewController(presenter)) : nullptr;
}

UIViewController* RuzNetworkPanels::presentDnsList(UIViewController* presenter)
{
    return presenter ? Present(presenter, new RuzDnsListViewController(presenter)) : nullptr;
}

void RuzNetworkPanels::netsourceClick(UIViewController* presenter, const VpnNetsourceModel& resource)
{
    // The presenter serves only as the host of the copy toast, so a null one still lets the action
    // run. The outcome is not passed back.
    RuzNetsourceAction::perform(presenter, resource);
}

// Each call replaces or adds entries in process-wide registries, so it belongs before the first
// request for one of these screens.
void RegisterNetworkScreens()
{
    // The registry keeps a maker, not a controller: each call of the lambda creates a new one from
    // the userInfo it is given.
    RootControllerRegistry::shared().add(RuzDumpViewController::kIdentifier, [](const Json::Value& userInfo) {
        return new RuzDumpViewController(userInfo);
    });
    // Over the placeholder of the window list.
    RootControllerRegistry::shared().add(RuzMacatalystDNSController::kIdentifier, [](const Json::Value& userInfo) {
        return new RuzMacatalystDNSController(userInfo);
    });
    RuzIcmpCardFactory::Install(std::make_shared<RuzNetworkIcmpCardFactory>());
    RuzNetworkPanelFactory::Install(std::make_shared<RuzNetworkPanels>());
    // The maker captures nothing, so it can be kept for as long as the program runs.
    RuzWifiManager::InstallMaker([] { return RuzWifiManagerLinux::makeWithDeskBridge(); });
}
