/*
 * Backs the login interfaces' shared() and Install() with one slot per interface type, and lists
 * those that have no manager. A caller must be ready for null from shared() when neither a manager
 * nor a fallback is there.
 */
#include "app/shell/neighbours/login_neighbours.h"

#include "app/foundation/platform/seam.h"
#include "app/shell/neighbours/neighbour_installs.h"

namespace {

// Empty until the layer that owns it installs its manager (a test program's fallback aside).
template <class T>
SeamSlot<T>& Slot(const char* name)
{
    // Each T has its own static, built on the first call with that call's name; later names are
    // ignored. Only the pointer is captured, so the name must outlive the slot, as a string
    // literal does.
    static SeamSlot<T> slot([name] { return NeighbourFallbackShared<T>(name); });
    return slot;
}

}  // namespace

std::shared_ptr<RuzMqttUtility> RuzMqttUtility::shared() { return Slot<RuzMqttUtility>("RuzMqttUtility").Get(); }
std::shared_ptr<RuzMqttUtility> RuzMqttUtility::Install(std::shared_ptr<RuzMqttUtility> u)
{
    return Slot<RuzMqttUtility>("RuzMqttUtility").Install(std::move(u));
}

std::shared_ptr<RuzWebPageRouter> RuzWebPageRouter::shared() { return Slot<RuzWebPageRouter>("RuzWebPageRouter").Get(); }
std::shared_ptr<RuzWebPageRouter> RuzWebPageRouter::Install(std::shared_ptr<RuzWebPageRouter> r)
{
    return Slot<RuzWebPageRouter>("RuzWebPageRouter").Install(std::move(r));
}

std::shared_ptr<RuzUpgradeCheck> RuzUpgradeCheck::shared() { return Slot<RuzUpgradeCheck>("RuzUpgradeCheck").Get(); }
std::shared_ptr<RuzUpgradeCheck> RuzUpgradeCheck::Install(std::shared_ptr<RuzUpgradeCheck> m)
{
    return Slot<RuzUpgradeCheck>("RuzUpgradeCheck").Install(std::move(m));
}

void AppendLoginNeighboursNotInstalled(std::vector<std::string>& out)
{
    // Asked through shared(), so a fallback counts as installed too.
    if (!RuzMqttUtility::shared()) out.push_back("RuzMqttUtility");
    if (!RuzWebPageRouter::shared()) out.push_back("RuzWebPageRouter");
    if (!RuzUpgradeCheck::shared()) out.push_back("RuzUpgradeCheck");
}
