#include "app/shell/neighbours/network_neighbours.h"
#include "app/shell/neighbours/neighbour_stand_ins.h"

#include <mutex>

namespace {

class InertIcmpCardFactory final : public RuzIcmpCardFactory {
public:
    UIViewController* presentIcmpTestCard(UIViewController*, const MemberRef&, const MemberRef&) override
    {
        return nullptr;
    }
    UIViewController* presentIcmpTestCard(UIViewController*, const MemberRef&, const std::optional<std::string>&,
                                          const std::optional<std::string>&) override
    {
        return nullptr;
    }
    UIViewController* presentIcmpTestChooser(UIViewController*, const MemberRef&, const MemberRef&,
                                             ChooseBlock) override
    {
        return nullptr;
    }
};

std::mutex& CardFactoryMutex()
{
    static std::mutex mu;
    return mu;
}

std::shared_ptr<RuzIcmpCardFactory>& CardFactory()
{
    static std::shared_ptr<RuzIcmpCardFactory> factory;
    return factory;
}

}  // namespace

std::shared_ptr<RuzIcmpCardFactory> RuzIcmpCardFactory::shared()
{
    std::lock_guard<std::mutex> g(CardFactoryMutex());
    if (!CardFactory()) CardFactory() = std::make_shared<InertIcmpCardFactory>();
    return CardFactory();
}

std::shared_ptr<RuzIcmpCardFactory> RuzIcmpCardFactory::Install(std::shared_ptr<RuzIcmpCardFactory> factory)
{
    std::lock_guard<std::mutex> g(CardFactoryMutex());
    std::swap(CardFactory(), factory);
    return factory;
}

void AppendNetworkNeighbourStandIns(std::vector<std::string>& out)
{
    if (dynamic_cast<InertIcmpCardFactory*>(RuzIcmpCardFactory::shared().get())) out.push_back("RuzIcmpCardFactory");
}
