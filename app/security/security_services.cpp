/*
 * Keeps one process-wide services object behind a mutex and hands it out by shared pointer. The
 * default implementation is made on the first request, unless another was installed before. The
 * lock covers only the slot, not calls made on the services.
 */
#include "app/security/security_services.h"

#include <mutex>

#include "app/api/ruz_short_link.h"
#include "app/api/zovo_dynamic_domain.h"
#include "app/foundation/storage/gs_keychain.h"
#include "app/service/watch/ruz_mac_notify_utility.h"
#include "app/shell/ruz_new_scence_manager.h"

namespace {

class ProgramSecurityServices final : public SecurityServices {
public:
    bool checkNetWorkReachable() override { return RuzMacNotifyUtility::checkNetWorkReachable(); }
    std::string currentRegion() override { return ZovoDynamicDomainService::sharedInstance().currentRegion(); }
    void getShortLinkURL(int64_t type, UrlBlock completion) override
    {
        RuzShortLink::getShortLinkURL(type, std::move(completion));
    }
    void openBindWechat(bool force) override { RuzNewScenceManager::openBindWechat(force); }
    std::string deviceUUID() override { return GSKeyChainDataManager::readUUID(); }
};

// A function-local static is built on first use, so it is ready even for callers running during
// static initialisation.
std::mutex& ServicesMutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<SecurityServices>& Installed()
{
    static std::shared_ptr<SecurityServices> s;
    return s;
}

}  // namespace

// The caller shares ownership, so an object replaced by Install lives on until its last user lets
// go.
std::shared_ptr<SecurityServices> SecurityServices::shared()
{
    std::lock_guard<std::mutex> g(ServicesMutex());
    if (!Installed()) Installed() = MakeProgramSecurityServices();
    return Installed();
}

// Returns the former object so that a caller can put it back later. It is null if none was made
// yet, and installing null makes the next shared() build the default again.
std::shared_ptr<SecurityServices> SecurityServices::Install(std::shared_ptr<SecurityServices> services)
{
    std::lock_guard<std::mutex> g(ServicesMutex());
    auto previous = std::move(Installed());
    Installed() = std::move(services);
    return previous;
}

std::shared_ptr<SecurityServices> MakeProgramSecurityServices() { return std::make_shared<ProgramSecurityServices>(); }
