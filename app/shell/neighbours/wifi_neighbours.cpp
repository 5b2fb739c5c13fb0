#include "app/shell/neighbours/wifi_neighbours.h"
#include "app/shell/neighbours/neighbour_stand_ins.h"

#include <mutex>
#include <utility>

#include "app/foundation/runtime/dispatch.h"

namespace {

// As with no desktop bridge: nothing on, nothing joined (a join never
// reports success it did not have), and the account query fails without a key.
class UnbridgedWifiManager final : public RuzWifiManager {
public:
    bool wifiEnable() override { return false; }
    bool locateEnable() override { return false; }
    void openLoacte() override {}
    std::string curWifiName() override { return ""; }
    int connectWifi(const std::string&) override { return kJoinFailed; }
    void disconnectWifi() override {}
    std::optional<RuzWifiModel> wifiModel() override { return std::nullopt; }
    void getWifiModel(ModelCompletion completion) override
    {
        MainQueue::Async([completion] {
            if (completion)
                completion(false, std::nullopt, "");
        });
    }
    void notifyWithResetCurWifi(bool) override {}
};

std::mutex g_mu;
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
        maker = Slot();
    }
    std::shared_ptr<RuzWifiManager> m = maker ? maker() : nullptr;
    return m ? m : std::make_shared<UnbridgedWifiManager>();
}

RuzWifiManager::Maker RuzWifiManager::InstallMaker(Maker maker)
{
    std::lock_guard g(g_mu);
    return std::exchange(Slot(), std::move(maker));
}

void AppendWifiNeighbourStandIns(std::vector<std::string>& out)
{
    std::lock_guard g(g_mu);
    if (!Slot()) out.push_back("RuzWifiManager");
}
