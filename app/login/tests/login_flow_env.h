// What the login flow's tests share: the test peer on loopback (as the
// web-API client's tests run it) with the refresh settings, the keychain in
// memory, this manager installed as the application's, a fresh coordinator,
// the recording neighbours (MQTT utility, upgrade manager, web-page router),
// the scripted daemon behind an acceptor of the tests' own, and the phase and
// account-state notifications recorded in order.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/api/tests/pipeline_support.h"
#include "app/foundation/runtime/notification_center.h"
#include "app/foundation/settings/ruz_configuration_manager.h"
#include "app/login/ruz_current_account_storage.h"
#include "app/login/ruz_login_acc_mgr.h"
#include "app/login/ruz_login_flow_coordinator.h"
#include "app/login/tests/login_test_env.h"
#include "app/service/rpc/ruz_oc_rpc_acceptor.h"
#include "app/service/tests/fake_daemon_link.h"
#include "app/service/vpn/ruz_rpc_vpn_manager.h"
#include "app/testkit/neighbours/login_neighbour_fakes.h"
#include "testing/fakes/fake_rpc_daemon.h"

namespace logintest {

// What a logon's blocks received.
struct LogonOutcome {
    // Counts both blocks together, so a waiting test can stop on either ending and a second answer
    // would show as 2. Only the success block sets `ok` and `model`; only the failure block fills
    // `code`, `message` and `result`.
    int calls = 0;
    bool ok = false;
    int64_t code = 0;
    std::string message;
    Json::Value result;
    RuzAccLogonModelPtr model;
};

// Ties one manager and one coordinator to the process-wide slots that the code under test looks
// them up in. Each install call returns the former holder, which is kept and put back at the end,
// so one test's objects do not stay in place for the next.
class FlowFixture : public apitest::PeerFixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the settings on the next line read the peer's
        // address and the CA file.
        apitest::PeerFixture::SetUp();
        env.SetSettings(PeerRefreshSettings(peer->authority(), ca_->CAFile()));
        // Done here and again in TearDown, so that a default manager built under one test's
        // settings is not carried into another.
        RuzConfigurationManager::resetDefaultManagerForTesting();
        previous_mgr = RuzLoginAccMgr::installShared(mgr);
        previous_flow = RuzLoginFlowCoordinator::installSharedForTesting(flow);
        previous_mqtt = RuzMqttUtility::Install(mqtt);
        previous_upgrade = RuzUpgradeCheck::Install(upgrade);
        previous_router = RuzWebPageRouter::Install(router);
        // Registered for this coordinator's own notifications before any run can start, so the
        // recorded list also holds the first phase.
        phase_token = NotificationCenter::Default().AddObserver(
            RuzLoginFlowCoordinatorPhaseDidChangeNotification, flow.get(), [this](const Notification& n) {
                phases.push_back(n.userInfo[RuzLoginFlowCoordinatorPhaseUserInfoKey].asInt64());
            });
        state_token = NotificationCenter::Default().AddObserver(
            RuzAccMgrAccountStateDidChangeNotification, mgr.get(), [this](const Notification& n) {
                states.push_back(n.userInfo[RuzAccMgrAccountStateUserInfoKey].asInt64());
            });
        ready_token = NotificationCenter::Default().AddObserver(RuzAccMgrPostLoginDataReadyNotification, mgr.get(),
                                                                [this](const Notification&) { ++data_ready; });
        notice_token = NotificationCenter::Default().AddObserver(
            RuzAccMgrProhibitionRequiresPresentationNotification, mgr.get(), [this](const Notification&) { ++notices; });
        // Comes last, when the neighbours and observers are in place. A fatal assertion inside it
        // leaves only StartDaemon, but gtest then skips the test body and still runs TearDown.
        StartDaemon();
    }
    void TearDown() override
    {
        // Drains queued callbacks while everything they may touch is still installed; they write
        // into this fixture.
        env.rt().RunUntilIdle();
        // The acceptor is null if the daemon did not start, since TearDown runs in that case too.
        if (acceptor) acceptor->clearLink();
        RuzRpcVpnManager::installAcceptor(nullptr);
        RuzLoginAccMgr::setVpnStatusSourceForTesting(nullptr);
        phase_token = {};
        state_token = {};
        ready_token = {};
        notice_token = {};
        // The former holders go back in the reverse order of their installation in SetUp.
        RuzWebPageRouter::Install(previous_router);
        RuzUpgradeCheck::Install(previous_upgrade);
        RuzMqttUtility::Install(previous_mqtt);
        RuzLoginFlowCoordinator::installSharedForTesting(previous_flow);
        RuzLoginAccMgr::installShared(previous_mgr);
        RuzConfigurationManager::resetDefaultManagerForTesting();
        apitest::PeerFixture::TearDown();
    }
    void StartDaemon()
    {
        // The method list is read here, during SetUp. That is why a suite extends it in its
        // constructor: a change made in a test body would come too late.
        daemon.AddMethods(daemon_methods);
        ASSERT_TRUE(daemon.Start());
        acceptor = service_test::StartFakeDaemonLink(daemon, &queue);
        ASSERT_TRUE(env.Until([this] { return acceptor->isReady(); }, 10000));
    }
    std::vector<zv_test::RecordedRequest> DaemonCalls(const std::string& method)
    {
        // Returns copies in the order received. The result is a snapshot, so a test has to ask
        // again after waiting.
        std::vector<zv_test::RecordedRequest> out;
        for (auto& r : daemon.Requests())
            if (r.method == method) out.push_back(r);
        return out;
    }
    // Waits until the phase is one of the final ones and the main queue is idle.
    bool SettlesIn(int64_t phase, int64_t ms = 20000)
    {
        // The phase is compared a second time after the queue is drained, because a run can pass
        // through a phase and move on. A run recorded as {1, 5, 0} does not settle in 5, although
        // it was there for a moment.
        const bool ok = env.Until([&] { return flow->currentPhase() == phase && !flow_busy(); }, ms);
        env.rt().RunUntilIdle();
        return ok && flow->currentPhase() == phase;
    }
    bool flow_busy() { return flow->currentPhase() == RuzLoginFlowPhaseLogonCheck || flow->currentPhase() == RuzLoginFlowPhaseInfoQuery; }
    RuzLoginAccMgr::LogonSuccess OkInto(LogonOutcome& o)
    {
        // Holds the outcome by reference, so the outcome has to live until the answer has come;
        // SignIn waits for that before its local goes away.
        return [&o](RuzAccLogonModelPtr m) {
            ++o.calls;
            o.ok = true;
            o.model = m;
        };
    }
    RuzLoginAccMgr::FailedBlock FailInto(LogonOutcome& o)
    {
        return [&o](int64_t code, const std::string& message, const Json::Value& result) {
            ++o.calls;
            o.code = code;
            o.message = message;
            o.result = result;
        };
    }
    // Signs `account` in with its fixture password and waits for `phase`.
    void SignIn(const std::string& account, int64_t phase)
    {
        LogonOutcome o;
        // The password follows from the name: "alice" signs in with "alice-secret".
        mgr->logonWithAccount(account, account + "-secret", OkInto(o), FailInto(o));
        // Two waits are needed. The logon answers first, and the phases that follow it end later.
        ASSERT_TRUE(env.Until([&o] { return o.calls > 0; }));
        ASSERT_TRUE(o.ok) << o.code << " " << o.message;
        ASSERT_TRUE(SettlesIn(phase)) << "phase " << flow->currentPhase();
    }
    // Counts what reached the peer, so 0 shows that no request was sent to that path.
    size_t PeerCount(const std::string& path) { return peer->api().ReceivedOn(path).size(); }

    ScopedKeychain keychain;
    std::shared_ptr<RuzLoginAccMgr> mgr = RuzLoginAccMgr::create();
    std::shared_ptr<RuzLoginFlowCoordinator> flow = RuzLoginFlowCoordinator::create();
    // Has to stay above the three recorders: members are initialised in the order of declaration,
    // and each recorder takes this pointer.
    std::shared_ptr<NeighbourJournal> journal = std::make_shared<NeighbourJournal>();
    std::shared_ptr<RecordingMqttUtility> mqtt = std::make_shared<RecordingMqttUtility>(journal);
    std::shared_ptr<RecordingUpgradeManager> upgrade = std::make_shared<RecordingUpgradeManager>(journal);
    std::shared_ptr<RecordingWebPageRouter> router = std::make_shared<RecordingWebPageRouter>(journal);
    std::shared_ptr<RuzLoginAccMgr> previous_mgr;
    std::shared_ptr<RuzLoginFlowCoordinator> previous_flow;
    std::shared_ptr<RuzMqttUtility> previous_mqtt;
    std::shared_ptr<RuzUpgradeCheck> previous_upgrade;
    std::shared_ptr<RuzWebPageRouter> previous_router;
    // The daemon's methods; a suite that needs more adds them in its constructor.
    std::vector<std::string> daemon_methods = {"GetAPIToken", "ConfigGetConfigWithJson", "ChangeTokenInfo",
                                               "GetRunningStatus"};
    zv_test::FakeRpcDaemon daemon;
    rpc::queue_client queue;
    std::shared_ptr<RuzOcRpcAcceptor> acceptor;
    // Phases as the notifications carry them: 0 idle, 1 logon check, 2 info query, 3 interrupted,
    // 4 completed, 5 failed.
    std::vector<int64_t> phases;
    std::vector<int64_t> states;
    int data_ready = 0;
    int notices = 0;
    // Declared last and so destroyed first, before the lists and counters that the observers write
    // to.
    NotificationToken phase_token, state_token, ready_token, notice_token;
};

}  // namespace logintest
