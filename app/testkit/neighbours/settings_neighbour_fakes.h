// The recording fake of the upgrade information source: a test sets the
// information and decides when a version check answers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/testkit/neighbours/login_neighbour_fakes.h"
#include "app/shell/neighbours/settings_neighbours.h"

class RecordingUpgradeInfoSource final : public UpgradeInfoSource {
public:
    explicit RecordingUpgradeInfoSource(std::shared_ptr<NeighbourJournal> journal) : journal_(std::move(journal)) {}
    Json::Value upgradeInfo() const override { return info; }
    // "UpgradeInfoSource queryVersionUpgrade"; the completion waits for answer().
    void queryVersionUpgrade(std::function<void()> completion) override
    {
        journal_->push_back("UpgradeInfoSource queryVersionUpgrade");
        pending.push_back(std::move(completion));
    }
    // Answers every check asked so far.
    void answer()
    {
        auto all = std::move(pending);
        pending.clear();
        for (auto& c : all)
            if (c) c();
    }
    Json::Value info;
    std::vector<std::function<void()>> pending;

private:
    std::shared_ptr<NeighbourJournal> journal_;
};
