/*
 * Plays a Wi-Fi manager whose joins and account queries end as the test has scripted them. The
 * mutex guards the current network, the script and the last account, since calls may come from a
 * background queue. The journal has no such guard here: calls that may run off the main queue post
 * their line to it, while disconnectWifi and notifyWithResetCurWifi write at once and so belong on
 * the main queue.
 */
#include "app/testkit/neighbours/wifi_neighbour_fakes.h"

#include "app/foundation/runtime/dispatch.h"

void RecordingWifiManager::openLoacte()
{
    // The task holds its own share of the journal and not `this`, so it can still run after the
    // manager is gone.
    MainQueue::Async([j = journal_] { j->push_back("RuzWifiManager openLoacte"); });
}

std::string RecordingWifiManager::curWifiName()
{
    std::lock_guard g(mu_);
    return current_;
}

int RecordingWifiManager::connectWifi(const std::string& ssid)
{
    const int result = joinResult.load();
    {
        std::lock_guard g(mu_);
        // A join that does not give kJoined leaves the earlier network current.
        if (result == kJoined)
            current_ = ssid;
    }
    // The journal is the main queue's: the call is written there.
    MainQueue::Async([j = journal_, ssid] { j->push_back("RuzWifiManager connectWifi " + ssid); });
    return result;
}

void RecordingWifiManager::disconnectWifi()
{
    {
        std::lock_guard g(mu_);
        current_.clear();
    }
    journal_->push_back("RuzWifiManager disconnectWifi");
}

std::optional<RuzWifiModel> RecordingWifiManager::wifiModel()
{
    std::lock_guard g(mu_);
    return last_;
}

void RecordingWifiManager::getWifiModel(ModelCompletion completion)
{
    ++queries;
    bool fail;
    std::string key;
    std::optional<RuzWifiModel> model;
    {
        // The script is copied when the query is made, so a script set before the completion runs
        // affects later queries only.
        std::lock_guard g(mu_);
        fail = fail_;
        key = failure_;
        model = scripted_;
        // wifiModel() returns the new account even before the completion has run; a failed query
        // keeps the previous one.
        if (!fail && model)
            last_ = model;
    }
    MainQueue::Async([completion, fail, key, model] {
        if (!completion)
            return;
        // With no account scripted yet, the query fails too.
        if (fail || !model)
            completion(false, std::nullopt, key);
        else
            completion(true, model, "");
    });
}

void RecordingWifiManager::notifyWithResetCurWifi(bool current)
{
    journal_->push_back(std::string("RuzWifiManager notifyWithResetCurWifi ") + (current ? "1" : "0"));
}

void RecordingWifiManager::setCurrent(std::string ssid)
{
    std::lock_guard g(mu_);
    current_ = std::move(ssid);
}

void RecordingWifiManager::scriptAccount(RuzWifiModel model)
{
    std::lock_guard g(mu_);
    scripted_ = std::move(model);
    fail_ = false;
}

void RecordingWifiManager::scriptFailure(std::string errorKey)
{
    std::lock_guard g(mu_);
    // The scripted account stays stored, but the flag outranks it until scriptAccount clears the
    // flag.
    fail_ = true;
    failure_ = std::move(errorKey);
}
