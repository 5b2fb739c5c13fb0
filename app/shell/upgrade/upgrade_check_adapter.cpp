#include "app/shell/upgrade/upgrade_check_adapter.h"

#include "app/shell/upgrade/ruz_upgrade_manager.h"

namespace {

class ProgramUpgradeCheck final : public RuzUpgradeCheck {
public:
    void queryVersionUpgrade(const Json::Value&) override { RuzUpgradeManager::sharedManager()->queryVersionUpgrade(nullptr); }
};

}  // namespace

std::shared_ptr<RuzUpgradeCheck> MakeProgramUpgradeCheck() { return std::make_shared<ProgramUpgradeCheck>(); }
