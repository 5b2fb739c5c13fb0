#include "app/shell/neighbours/settings_neighbours.h"
#include "app/shell/neighbours/neighbour_stand_ins.h"

#include "app/foundation/platform/seam.h"
#include "app/foundation/runtime/dispatch.h"

namespace {

class InertUpgradeInfoSource final : public UpgradeInfoSource {
public:
    Json::Value upgradeInfo() const override { return Json::Value(); }
    void queryVersionUpgrade(std::function<void()> completion) override
    {
        MainQueue::Async([completion] {
            if (completion) completion();
        });
    }
};

SeamSlot<UpgradeInfoSource>& Slot()
{
    static SeamSlot<UpgradeInfoSource> slot([] { return std::make_shared<InertUpgradeInfoSource>(); });
    return slot;
}

}  // namespace

std::shared_ptr<UpgradeInfoSource> UpgradeInfoSource::shared() { return Slot().Get(); }
std::shared_ptr<UpgradeInfoSource> UpgradeInfoSource::Install(std::shared_ptr<UpgradeInfoSource> s)
{
    return Slot().Install(std::move(s));
}

void AppendSettingsNeighbourStandIns(std::vector<std::string>& out)
{
    if (dynamic_cast<InertUpgradeInfoSource*>(UpgradeInfoSource::shared().get())) out.push_back("UpgradeInfoSource");
}
