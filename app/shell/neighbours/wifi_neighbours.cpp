/*
 * Gives each caller of make() a manager from the installed maker, or from the fallback when there
 * is none.
 */
#include "app/shell/neighbours/wifi_neighbours.h"

#include <mutex>
#include <utility>

#include "app/shell/neighbours/neighbour_installs.h"

namespace {

std::mutex g_mu;
// Empty until the Wi-Fi subsystem installs its maker (a test program's fallback aside).
RuzWifiManager::Maker& Slot()
{
    static RuzWifiManager::Maker maker;
    return maker;
}

}  // namespace

std::shared_ptr<RuzWifiManager> RuzWifiManager::make()
{
    Maker maker;
    {
        std::lock_guard g(g_mu);
        // The maker is copied so that it can run after the lock is released; it may then call back
        // into this class without a deadlock.
        maker = Slot();
    }
    if (maker)
        return maker();
    return NeighbourFallbackShared<RuzWifiManager>("RuzWifiManager");
}

RuzWifiManager::Maker RuzWifiManager::InstallMaker(Maker maker)
{
    std::lock_guard g(g_mu);
    return std::exchange(Slot(), std::move(maker));
}

void AppendWifiNeighboursNotInstalled(std::vector<std::string>& out)
{
    std::lock_guard g(g_mu);
    // Looks at the slot itself, since make() would build a manager just for the check.
    if (!Slot()) out.push_back("RuzWifiManager");
}
