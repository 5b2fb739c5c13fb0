// Recording stand-ins of the service layer's seams for tests and the service
// driver: each answers as the test sets it and counts what it was asked.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/service/seams/ruz_devop_channel_api.h"
#include "app/service/watch/ruz_mac_notify_utility.h"
#include "app/service/seams/ruz_tesksafe_utility.h"
#include "app/service/seams/ruz_vpn_core_monitor_service.h"
#include "app/service/seams/service_ui_host.h"
#include "app/service/seams/vpn_network_services.h"

// The verdict and the counters are atomic, so a test may flip `safe` on one thread while the
// tested code asks on another. A false verdict shows no alert here; it leaves only a raised
// `checks`.
class FakeTesksafeUtility final : public RuzTesksafeUtility {
public:
    bool checkSafeStatus() override
    {
        ++checks;
        return safe.load();
    }
    void stopWithApplicationWillTerminate() override { ++stops; }
    std::atomic<bool> safe{true};
    std::atomic<int> checks{0}, stops{0};
};

// Starts as a live service with no DNS barrier. Only the DNS question is counted, so `is_alive()`
// leaves no trace for a test to check.
class FakeMacNotifyUtility final : public RuzMacNotifyUtility {
public:
    bool is_alive() override { return alive.load(); }
    bool barrierVpn_dns() override
    {
        ++dns_checks;
        return dns_barrier.load();
    }
    std::atomic<bool> alive{true};
    std::atomic<bool> dns_barrier{false};
    std::atomic<int> dns_checks{0};
};

// Keeps a history of what was presented but the callbacks of one alert only: a second alert
// replaces the first one's buttons, while both stay in `alerts`.
class RecordingServiceUiHost final : public ServiceUiHost {
public:
    struct Alert {
        std::string title, message, cancel, confirm;
    };
    void presentAlert(const std::string& title, const std::string& message, const std::string& cancelTitle,
                      const std::string& confirmTitle, std::function<void()> confirm) override
    {
        // Both alert forms end in the same record. With a null cancel, `Cancel()` still closes the
        // alert but runs nothing.
        presentAlertWithCancel(title, message, cancelTitle, confirmTitle, std::move(confirm), nullptr);
    }
    void presentAlertWithCancel(const std::string& title, const std::string& message, const std::string& cancelTitle,
                                const std::string& confirmTitle, std::function<void()> confirm,
                                std::function<void()> cancel) override
    {
        std::lock_guard<std::mutex> l(mu);
        alerts.push_back({title, message, cancelTitle, confirmTitle});
        on_confirm = std::move(confirm);
        on_cancel = std::move(cancel);
        // Set under the same lock as the callbacks, as `Close()` clears it, so the flag and the
        // buttons change together for whoever holds `mu`.
        alert_open = true;
    }
    void presentMessage(const std::string& title, const std::string& message, const std::string& confirmTitle) override
    {
        std::lock_guard<std::mutex> l(mu);
        // A message has one button, so the cancel title stays empty. `alert_open` is not touched:
        // after a message alone, `isPresentingAlert()` still answers false.
        messages.push_back({title, message, "", confirmTitle});
    }
    bool isPresentingAlert() override { return alert_open.load(); }
    bool canPresentAlert() override { return window_ready.load(); }
    void openAuthServer() override { ++auth_windows; }
    void openDnsGuid() override { ++dns_guides; }
    void showProgressWithMessage(const std::string& text) override
    {
        std::lock_guard<std::mutex> l(mu);
        progress.push_back(text);
    }
    void hideProgress() override { ++hides; }
    // Returns a copy made under the lock, so a test can walk through it while other threads go on
    // presenting.
    std::vector<Alert> Alerts()
    {
        std::lock_guard<std::mutex> l(mu);
        return alerts;
    }
    std::vector<Alert> Messages()
    {
        std::lock_guard<std::mutex> l(mu);
        return messages;
    }
    std::vector<std::string> Progress()
    {
        std::lock_guard<std::mutex> l(mu);
        return progress;
    }
    // The user presses the open alert's confirm or cancel button; or the
    // alert goes by other means (no button runs).
    void Confirm() { Close(true, false); }
    void Cancel() { Close(false, true); }
    void DismissElsewhere() { Close(false, false); }

    // Guards the three lists and the two callbacks. The members are public, so a test that reads
    // them directly while other threads run must hold it; the atomics below need no lock.
    std::mutex mu;
    std::vector<Alert> alerts, messages;
    std::vector<std::string> progress;
    std::function<void()> on_confirm, on_cancel;
    std::atomic<bool> alert_open{false}, window_ready{true};
    std::atomic<int> auth_windows{0}, hides{0}, dns_guides{0};

private:
    // Takes the chosen callback and forgets both, so an alert is answered at most once. For
    // example, `Cancel()` passes (false, true) and picks `on_cancel`; a `Confirm()` right after it
    // finds null and runs nothing.
    void Close(bool confirm, bool cancel)
    {
        std::function<void()> run;
        {
            std::lock_guard<std::mutex> l(mu);
            run = confirm ? on_confirm : cancel ? on_cancel : nullptr;
            on_confirm = on_cancel = nullptr;
            alert_open = false;
        }
        // Run after the lock is released, because a button's action may present the next alert,
        // which locks `mu` again and would deadlock here. `alert_open` was cleared before this, so
        // an alert raised by the action stays marked as open.
        if (run) run();
    }
};

// Answers every call on the main queue: success with {} unless told to fail.
class FakeDevopChannelApi final : public RuzDevopChannelApi {
public:
    struct Call {
        std::string sn;
        bool connect = false;
        // Whether the caller passed a non-empty success block; the block itself is not kept.
        bool had_success = false;
    };
    void devopchannelWithSN(const std::string& sn, bool connect, RuzApiSuccessBlock success,
                            RuzApiFailureBlock failure) override;
    // Stays in force for every later call until `scriptSuccess()`; it is not used up by one
    // failure.
    void scriptFailure(int64_t code, std::string message, Json::Value reply = Json::Value(Json::objectValue));
    void scriptSuccess();
    std::vector<Call> Calls();

private:
    std::mutex mu_;
    std::vector<Call> calls_;
    bool fail_ = false;
    int64_t code_ = 0;
    std::string message_;
    Json::Value reply_;
};

// Health as the test sets it; the transitions are the service's own.
class FakeCoreMonitor final : public RuzVpnCoreMonitorService {
public:
    // Read afresh at each check, so a test moves the service through its transitions by changing
    // this between checks.
    std::atomic<int64_t> health{kAlive};
    std::atomic<int> checks{0};

protected:
    int64_t performHealthCheck() override
    {
        ++checks;
        return health.load();
    }
};

// Records each tree request and answers the roots the test scripted (a
// script may also fill the nodes).
class RecordingDataIntegrator final : public VpnDataIntegrator {
public:
    using Script = std::function<std::vector<VgroupRef>(const std::vector<VpnMemberWritable>&,
                                                        const std::vector<VgroupWritable>&)>;
    struct Call {
        std::vector<VpnMemberWritable> members;
        std::vector<VgroupWritable> groups;
    };
    // Records the request before the script runs, so a script that reads `Calls()` already finds
    // its own request there.
    std::vector<VgroupRef> integrateMembers(const std::vector<VpnMemberWritable>& members,
                                            const std::vector<VgroupWritable>& groups) override
    {
        Script s;
        {
            std::lock_guard<std::mutex> l(mu);
            calls.push_back({members, groups});
            s = script;
        }
        // Called on a copy and outside the lock, since a script may itself lock `mu`. Without a
        // script the answer is an empty list of roots.
        return s ? s(members, groups) : std::vector<VgroupRef>{};
    }
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> l(mu);
        return calls;
    }
    // Guards `script` too: a test that replaces the script while requests may be running must hold
    // it.
    std::mutex mu;
    Script script;
    std::vector<Call> calls;
};

// Strategies as the test sets them: the member ids and strategy ids that pass.
class FakeZerotrustMgr final : public ZerotrustMgr {
public:
    // Only records the text and accepts it. The allowed sets do not change, so what passes depends
    // solely on what the test put into them.
    bool receiveZerotrustData(const std::string& data) override
    {
        std::lock_guard<std::mutex> l(mu);
        received.push_back(data);
        return true;
    }
    // An id that is not listed is refused, so a new fake with empty sets lets no member pass.
    bool allowPassWithDstid(const std::string& dstid) override
    {
        std::lock_guard<std::mutex> l(mu);
        return allowed_members.count(dstid) > 0;
    }
    // One allowed id is enough: with {"b"} allowed, the ids {"a", "b"} give true and {"a"} gives
    // false. An empty list of ids gives false as well.
    bool alllPassWithStrategyids(const std::vector<std::string>& ids) override
    {
        std::lock_guard<std::mutex> l(mu);
        for (const std::string& id : ids)
            if (allowed_strategies.count(id)) return true;
        return false;
    }
    std::mutex mu;
    std::vector<std::string> received;
    std::set<std::string> allowed_members, allowed_strategies;
};
