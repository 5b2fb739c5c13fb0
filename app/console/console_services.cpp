/*
 * Connects the console to the program's managers and keeps the one ConsoleServices instance in
 * use. ProgramConsoleServices only forwards; it has no state of its own. shared() builds it on
 * first need, unless Install has put another implementation in place, and both work on the same
 * slot under one mutex.
 */
#include "app/console/console_services.h"

#include <mutex>

#include "app/api/ruz_short_link.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/service/watch/ruz_mac_notify_utility.h"
#include "app/shell/mainwindow/ruz_mac_maintab_view_controller.h"
#include "app/shell/mainwindow/ruz_mac_purchase_web_presenter.h"

namespace {

class ProgramConsoleServices final : public ConsoleServices {
public:
    int32_t getVpnConnectStatus() override { return RuzVpnManager::getVpnConnectStatus(); }
    void startVpnConnect(bool refresh) override { RuzVpnManager::startVpnConnect(refresh); }
    void disconnectVpnWithUser() override { RuzVpnManager::disconnectVpnWithUser(); }
    void tryAutoConnectAfterAccountRefresh() override { RuzVpnManager::tryAutoConnectAfterAccountRefresh(); }
    VpnNetsourceList resource() override { return RuzVpnManager::defaultManager()->resource(); }
    std::shared_ptr<const VpnMember> currVpn() override { return RuzVpnManager::defaultManager()->currVpn(); }
    VpnMemberMap onlineMemberSource_mac() override { return RuzVpnManager::defaultManager()->onlineMemberSource_mac(); }
    void addVpnObserver(const std::shared_ptr<RuzVpnObserverDelegate>& observer) override
    {
        RuzVpnManager::addWeakObserver(observer);
    }
    void addReachabilityObserver(const std::shared_ptr<RuzMacNotifyUtilityDelegate>& observer) override
    {
        RuzMacNotifyUtility::addWeakObserver(observer);
    }
    void getShortLinkURL(int64_t type, UrlBlock completion) override
    {
        RuzShortLink::getShortLinkURL(type, std::move(completion));
    }
    void presentPurchasePageRenew(bool renew) override { RuzMacPurchaseWebPresenter::presentPurchasePageRenew(renew); }
    void chooseTarbarIndex(int64_t index) override { RuzMacMaintabViewController::main()->chooseTarbarIndex(index); }
    RuzMemberListContext memberListContext() override { return RuzMemberListContext::current(); }
    std::optional<VpnNetGroupModel> netGroupModel() override { return RuzVpnManager::defaultManager()->netGroupModel(); }
};

std::mutex& ServicesMutex()
{
    static std::mutex m;
    return m;
}

// The reference leads straight to the shared slot, so ServicesMutex must be held for as long as it
// is used.
std::shared_ptr<ConsoleServices>& Installed()
{
    static std::shared_ptr<ConsoleServices> s;
    return s;
}

}  // namespace

// ProgramConsoleServices does not override this or getDomainForType, so the program itself runs
// these defaults. An installed substitute that leaves them out also reaches the real domain
// service.
std::string ConsoleServices::currentRegion()
{
    return ZovoDynamicDomainService::sharedInstance().currentRegion();
}

std::string ConsoleServices::getDomainForType(int64_t type)
{
    return ZovoDynamicDomainService::sharedInstance().getDomainForType(type);
}

// The caller gets its own shared pointer, so the object outlives a later Install while in use.
// Creation happens under a mutex that is not recursive: a constructor run from here must not call
// shared().
std::shared_ptr<ConsoleServices> ConsoleServices::shared()
{
    std::lock_guard<std::mutex> g(ServicesMutex());
    if (!Installed()) Installed() = MakeProgramConsoleServices();
    return Installed();
}

// Returns the previous services so that a caller can put them back, or null if none were set yet.
// Installing null empties the slot, and the next shared() builds the program's services again.
std::shared_ptr<ConsoleServices> ConsoleServices::Install(std::shared_ptr<ConsoleServices> services)
{
    std::lock_guard<std::mutex> g(ServicesMutex());
    std::swap(Installed(), services);
    return services;
}

std::shared_ptr<ConsoleServices> MakeProgramConsoleServices()
{
    return std::make_shared<ProgramConsoleServices>();
}
