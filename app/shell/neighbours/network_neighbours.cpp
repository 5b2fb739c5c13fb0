/*
 * Keeps one card factory for the whole process in a slot guarded by a mutex. Reading an empty slot
 * tries the registered fallback and stores what it gives, so later readers share that object.
 */
#include "app/shell/neighbours/network_neighbours.h"

#include <mutex>

#include "app/shell/neighbours/neighbour_installs.h"

namespace {

std::mutex& CardFactoryMutex()
{
    static std::mutex mu;
    return mu;
}

// Empty until the network layer installs its factory (a test program's fallback aside).
std::shared_ptr<RuzIcmpCardFactory>& CardFactory()
{
    static std::shared_ptr<RuzIcmpCardFactory> factory;
    return factory;
}

}  // namespace

std::shared_ptr<RuzIcmpCardFactory> RuzIcmpCardFactory::shared()
{
    std::lock_guard<std::mutex> g(CardFactoryMutex());
    // The fallback is made with the mutex held, so two first callers cannot each make one.
    if (!CardFactory())
        CardFactory() = NeighbourFallbackShared<RuzIcmpCardFactory>("RuzIcmpCardFactory");
    return CardFactory();
}

std::shared_ptr<RuzIcmpCardFactory> RuzIcmpCardFactory::Install(std::shared_ptr<RuzIcmpCardFactory> factory)
{
    std::lock_guard<std::mutex> g(CardFactoryMutex());
    // After the swap the parameter holds the previous factory, which the caller can install again
    // later.
    std::swap(CardFactory(), factory);
    return factory;
}

void AppendNetworkNeighboursNotInstalled(std::vector<std::string>& out)
{
    if (!RuzIcmpCardFactory::shared()) out.push_back("RuzIcmpCardFactory");
}
