// A recording Wi-Fi manager for tests: answers as scripted and writes each
// call that changes something to the journal as "RuzWifiManager <call>".
#pragma once

#include <atomic>
#include <mutex>

#include "app/testkit/neighbours/login_neighbour_fakes.h"
#include "app/shell/neighbours/wifi_neighbours.h"

class RecordingWifiManager final : public RuzWifiManager {
public:
    explicit RecordingWifiManager(std::shared_ptr<NeighbourJournal> journal) : journal_(std::move(journal)) {}

    bool wifiEnable() override { return wifiOn.load(); }
    bool locateEnable() override { return locateOn.load(); }
    // "RuzWifiManager openLoacte"
    void openLoacte() override;
    std::string curWifiName() override;
    // "RuzWifiManager connectWifi <ssid>" (from the background queue); sets
    // the current network on a join.
    int connectWifi(const std::string& ssid) override;
    // "RuzWifiManager disconnectWifi"
    void disconnectWifi() override;
    std::optional<RuzWifiModel> wifiModel() override;
    // Answers on the main queue: the scripted account, else the failure with its key.
    void getWifiModel(ModelCompletion completion) override;
    // "RuzWifiManager notifyWithResetCurWifi <0|1>"
    void notifyWithResetCurWifi(bool current) override;

    void setCurrent(std::string ssid);
    // The next queries succeed with `model`.
    void scriptAccount(RuzWifiModel model);
    // The next queries fail with this key ("" for none).
    void scriptFailure(std::string errorKey);
    std::atomic<bool> wifiOn{true};
    std::atomic<bool> locateOn{true};
    std::atomic<int> joinResult{kJoined};
    std::atomic<int> queries{0};

private:
    std::shared_ptr<NeighbourJournal> journal_;
    std::mutex mu_;
    std::string current_;
    std::optional<RuzWifiModel> scripted_;
    std::optional<RuzWifiModel> last_;
    std::string failure_;
    bool fail_ = false;
};
