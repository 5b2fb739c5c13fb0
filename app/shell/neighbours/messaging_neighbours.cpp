/*
 * Holds the shared analytics manager and message database, each in its own slot that shared()
 * reads and Install() fills. The same shared() calls decide which names are reported as not
 * installed.
 */
#include "app/shell/neighbours/messaging_neighbours.h"

#include "app/foundation/platform/seam.h"
#include "app/shell/neighbours/neighbour_installs.h"

namespace {

// Empty until the messaging layer installs its managers (a test program's fallback aside).
SeamSlot<RUZAnalyticsManager>& AnalyticsSlot()
{
    // Built on first use, so an Install() made during another file's static initialization still
    // finds a constructed slot.
    static SeamSlot<RUZAnalyticsManager> slot([] { return NeighbourFallbackShared<RUZAnalyticsManager>("RUZAnalyticsManager"); });
    return slot;
}

SeamSlot<RuzMessageDB>& MessageDBSlot()
{
    static SeamSlot<RuzMessageDB> slot([] { return NeighbourFallbackShared<RuzMessageDB>("RuzMessageDB"); });
    return slot;
}

}  // namespace

std::shared_ptr<RUZAnalyticsManager> RUZAnalyticsManager::shared() { return AnalyticsSlot().Get(); }
std::shared_ptr<RUZAnalyticsManager> RUZAnalyticsManager::Install(std::shared_ptr<RUZAnalyticsManager> m)
{
    return AnalyticsSlot().Install(std::move(m));
}

std::shared_ptr<RuzMessageDB> RuzMessageDB::shared() { return MessageDBSlot().Get(); }
std::shared_ptr<RuzMessageDB> RuzMessageDB::Install(std::shared_ptr<RuzMessageDB> db)
{
    return MessageDBSlot().Install(std::move(db));
}

void AppendMessagingNeighboursNotInstalled(std::vector<std::string>& out)
{
    // Names are appended and earlier entries stay, so one list can pass through several such
    // functions.
    if (!RUZAnalyticsManager::shared()) out.push_back("RUZAnalyticsManager");
    if (!RuzMessageDB::shared()) out.push_back("RuzMessageDB");
}
