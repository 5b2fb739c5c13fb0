/*
 * Forwards both neighbour interfaces to the shared upgrade manager, which is looked up on each
 * call, so the adapters hold no state of their own.
 */
#include "app/shell/upgrade/upgrade_check_adapter.h"

#include "app/shell/upgrade/ruz_upgrade_manager.h"

namespace {

class ProgramUpgradeCheck final : public RuzUpgradeCheck {
public:
    void queryVersionUpgrade(const Json::Value&) override { RuzUpgradeManager::sharedManager()->queryVersionUpgrade(nullptr); }
};

class ProgramUpgradeInfoSource final : public UpgradeInfoSource {
public:
    Json::Value upgradeInfo() const override
    {
        const auto info = RuzUpgradeManager::sharedManager()->upgradeInfo();
        // Before a successful check there is no information, and callers get a JSON null.
        return info ? *info : Json::Value();
    }
    void queryVersionUpgrade(std::function<void()> completion) override
    {
        RuzUpgradeManager::sharedManager()->queryVersionUpgrade(
            [completion = std::move(completion)](const Json::Value&, const std::optional<RuzUpgradeCheckFailure>&) {
                // Runs after success, failure or a skipped check alike; the outcome is not passed
                // on.
                if (completion) completion();
            });
    }
};

}  // namespace

std::shared_ptr<RuzUpgradeCheck> MakeProgramUpgradeCheck() { return std::make_shared<ProgramUpgradeCheck>(); }

std::shared_ptr<UpgradeInfoSource> MakeProgramUpgradeInfoSource()
{
    return std::make_shared<ProgramUpgradeInfoSource>();
}
