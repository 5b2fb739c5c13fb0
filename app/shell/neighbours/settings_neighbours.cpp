/*
 * Routes reads and installs of the upgrade source to one SeamSlot, which is given a lambda that
 * makes the registered fallback.
 */
#include "app/shell/neighbours/settings_neighbours.h"

#include "app/foundation/platform/seam.h"
#include "app/shell/neighbours/neighbour_installs.h"

namespace {

// Empty until the upgrade layer installs its source (a test program's fallback aside).
SeamSlot<UpgradeInfoSource>& UpgradeInfoSlot()
{
    // Built on first use, so callers need not care about the order in which static objects are
    // initialised.
    static SeamSlot<UpgradeInfoSource> slot([] { return NeighbourFallbackShared<UpgradeInfoSource>("UpgradeInfoSource"); });
    return slot;
}

}  // namespace

std::shared_ptr<UpgradeInfoSource> UpgradeInfoSource::shared() { return UpgradeInfoSlot().Get(); }
std::shared_ptr<UpgradeInfoSource> UpgradeInfoSource::Install(std::shared_ptr<UpgradeInfoSource> s)
{
    return UpgradeInfoSlot().Install(std::move(s));
}

void AppendSettingsNeighboursNotInstalled(std::vector<std::string>& out)
{
    if (!UpgradeInfoSource::shared()) out.push_back("UpgradeInfoSource");
}
