/*
 * Keeps the fallback makers by interface name under one mutex, and gathers the names of neighbours
 * without a manager from each group in turn.
 */
#include "app/shell/neighbours/neighbour_installs.h"

#include <map>
#include <mutex>

namespace {

std::mutex& FallbackMutex()
{
    static std::mutex mu;
    return mu;
}

std::map<std::string, NeighbourFallbackMaker>& Fallbacks()
{
    static std::map<std::string, NeighbourFallbackMaker> makers;
    return makers;
}

}  // namespace

void SetNeighbourFallback(const std::string& interfaceName, NeighbourFallbackMaker maker)
{
    std::lock_guard<std::mutex> g(FallbackMutex());
    // A second maker for the same name replaces the first.
    Fallbacks()[interfaceName] = std::move(maker);
}

void* MakeNeighbourFallback(const std::string& interfaceName)
{
    NeighbourFallbackMaker maker;
    {
        std::lock_guard<std::mutex> g(FallbackMutex());
        auto it = Fallbacks().find(interfaceName);
        if (it == Fallbacks().end())
            return nullptr;
        // Copied so that it runs after the lock is released: a maker that asks for another
        // fallback would otherwise lock the non-recursive mutex twice.
        maker = it->second;
    }
    return maker ? maker() : nullptr;
}

std::vector<std::string> NeighboursNotInstalled()
{
    std::vector<std::string> out;
    AppendLoginNeighboursNotInstalled(out);
    AppendMessagingNeighboursNotInstalled(out);
    AppendWindowNeighboursNotInstalled(out);
    AppendNetworkNeighboursNotInstalled(out);
    AppendNetworkPanelNeighboursNotInstalled(out);
    AppendSettingsNeighboursNotInstalled(out);
    AppendWifiNeighboursNotInstalled(out);
    return out;
}
