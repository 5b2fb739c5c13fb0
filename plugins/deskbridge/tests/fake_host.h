// The host the module's tests lend it: records log lines, runs delayed jobs on
// a virtual clock, keeps the application delegate's slot and the settings.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <deskbridge/desk_bridge.h>

class FakeHost final : public DeskBridgeHost {
public:
    FakeHost();
    ~FakeHost() override;

    void log(uint64_t level, const std::string& message) override;
    void afterOnMain(int64_t delay_ms, std::function<void()> job) override;
    void setApplicationDelegate(DeskApplicationDelegate* delegate) override { appDelegate = delegate; }
    DeskApplicationDelegate* applicationDelegate() override { return appDelegate; }
    std::string flagFilePath() override { return flagPath; }
    bool otherInstanceRunning() override { return otherRunning; }
    std::optional<std::string> providerSetting(const std::string& key) override;

    // Runs the jobs due within `ms` of virtual time, in order.
    void advance(int64_t ms);
    // "<level> <text>" per line.
    std::vector<std::string> lines() const;
    bool has(const std::string& line) const;

    DeskApplicationDelegate* appDelegate = nullptr;
    std::string flagPath;
    bool otherRunning = false;
    std::map<std::string, std::string> settings;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    int64_t now_ = 0;
    std::multimap<int64_t, std::function<void()>> jobs_;
};
