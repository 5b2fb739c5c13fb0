// What the settings menu and the About window ask of the upgrade manager:
// whether upgrade information is at hand, and a version check that tells
// when it answered. The upgrade layer installs its manager here, the program
// before its first window (nothing is installed until then); tests get the
// stand-in and the recording fake of
// app/testkit/neighbours/settings_neighbour_fakes.h.
#pragma once

#include <json/json.h>

#include <functional>
#include <memory>

class UpgradeInfoSource {
public:
    virtual ~UpgradeInfoSource() = default;
    static std::shared_ptr<UpgradeInfoSource> shared();
    static std::shared_ptr<UpgradeInfoSource> Install(std::shared_ptr<UpgradeInfoSource> source);

    // The latest upgrade information: an object, or null when there is none.
    virtual Json::Value upgradeInfo() const = 0;
    bool hasUpgradeInfo() const { return upgradeInfo().isObject() && !upgradeInfo().empty(); }
    // Starts a version check; `completion` runs once on the main queue when
    // the check answered, whatever the answer.
    virtual void queryVersionUpgrade(std::function<void()> completion) = 0;
};
