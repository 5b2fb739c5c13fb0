/*
 * Runs a repeated logon of an account that is already signed in, against a scripted peer and a
 * scripted daemon, and checks what the caller, the peer, the daemon and the logs each see. A test
 * signs in through SignedIn, sets the VPN state with SetVpn, then calls Run, which waits for the
 * answer and drains the queues. The steps under test go in order: refresh the tokens, run the
 * check, reload the account information, then handle the VPN. SignedIn clears the peer's and the
 * log's records and marks the daemon's, so later counts cover only the relogon. SetVpn has to come
 * before the run it is meant for.
 */
#include <gtest/gtest.h>

#include "app/foundation/platform/bundle.h"
#include "app/login/tests/login_flow_env.h"
#include "app/service/seams/service_log.h"
#include "app/service/vpn/ruz_vpn_manager.h"

namespace {

using logintest::FlowFixture;
using logintest::LogonOutcome;

// The daemon's running status for each state the window shows.
constexpr uint64_t kServiceInactive = 0, kServiceConnecting = 1, kServiceConnected = 6;
// A run that passes the check requests this path once during its reload, so the tests count
// requests to it to tell whether a reload happened.
constexpr const char* kInfoPath = "/client/v2/service/info";

// Adds to the login fixture a settable VPN status, a capture of the service log, and a mark in the
// daemon's request list that separates sign-in traffic from relogon traffic.
class Relogon : public FlowFixture {
protected:
    // Extended in the constructor because gtest runs it before SetUp, so the list is complete by
    // the time FlowFixture::SetUp runs.
    Relogon() { daemon_methods.insert(daemon_methods.end(), {"SetCustomConfig", "Relogin", "Logout"}); }
    void SetUp() override
    {
        FlowFixture::SetUp();
        // The former sink is kept so TearDown can put it back. Lines are stored under a lock
        // because they may be written on another thread than the one counting them.
        previous_sink = SetServiceLogSink([this](LogLevel, const std::string& line) {
            std::lock_guard g(lines_mu);
            service_lines.push_back(line);
        });
    }
    void TearDown() override
    {
        // The order matters here. The check source is static and a test's lambda refers to that
        // test's locals, which are gone by now, so it is removed before the remaining work is
        // drained. The sink points at this fixture, so it is replaced only after the drain and the
        // manager's reset, which may still log.
        RuzLoginAccMgr::setReLogonCheckSourceForTesting(nullptr);
        env.rt().RunUntilIdle();
        RuzVpnManager::resetDefaultManagerForTesting();
        SetServiceLogSink(previous_sink);
        FlowFixture::TearDown();
    }
    // Sets the status in two places, the reply the daemon gives when asked and the value held by
    // the RPC manager, so that a fresh query and a direct read agree.
    void SetVpn(uint64_t serviceStatus)
    {
        zv_test::FakeReply r;
        r.body["status"] = static_cast<Json::UInt64>(serviceStatus);
        daemon.SetReply("GetRunningStatus", r);
        RuzVpnManager::defaultManager()->rpcmanager()->setServerStatus(serviceStatus);
    }
    // Alice signed in and her data loaded; the daemon's record cleared.
    void SignedIn()
    {
        SignIn("alice", RuzLoginFlowPhaseCompleted);
        ASSERT_TRUE(mgr->isLogon());
        ASSERT_TRUE(mgr->isVpnAvailable());
        // ChangeTokenInfo reaches the daemon some time after the sign-in reports completion.
        // Waiting for it and draining keeps late sign-in traffic from landing behind the mark and
        // being counted as relogon traffic.
        ASSERT_TRUE(env.Until([this] { return !DaemonCalls("ChangeTokenInfo").empty(); }, 10000));
        env.rt().RunUntilIdle();
        MarkDaemon();
        // From here PeerCount and the log counts start at zero, which is why tests can compare
        // them with plain numbers such as 0u or 1u.
        peer->api().ClearReceived();
        env.log().Clear();
    }
    // Makes one relogon call and returns its outcome. A connect of an inactive VPN is allowed by
    // default, and a test passes false to rule it out.
    LogonOutcome Run(bool connectInactiveVpn = true)
    {
        LogonOutcome o;
        mgr->reLogonWithSuccess(OkInto(o), FailInto(o), connectInactiveVpn);
        EXPECT_TRUE(env.Until([&o] { return o.calls > 0; }));
        // Draining after the first answer lets a second one arrive while the outcome is still
        // being recorded, so a check of calls against 1 also catches a double answer.
        env.rt().RunUntilIdle();
        return o;
    }
    size_t ServiceLines(const std::string& part)
    {
        std::lock_guard g(lines_mu);
        size_t n = 0;
        // Adds one for each line that contains the text, however often the text occurs in that
        // line.
        for (const auto& l : service_lines) n += l.find(part) != std::string::npos;
        return n;
    }
    // The login actions the daemon received since the mark.
    void MarkDaemon() { daemon_mark = daemon.RequestCount(); }
    // Lists SetCustomConfig and Relogin calls in order of arrival, starting at the mark. With a
    // mark of 5 and 8 requests in all, it looks at indexes 5, 6 and 7. Other methods are left out,
    // so unrelated traffic does not upset an exact comparison.
    std::vector<std::string> DaemonMethods()
    {
        std::vector<std::string> out;
        // Works on one copy, so the size and the entries belong together even if the daemon
        // receives more requests meanwhile.
        const auto all = daemon.Requests();
        for (size_t i = daemon_mark; i < all.size(); ++i)
            if (all[i].method == "SetCustomConfig" || all[i].method == "Relogin") out.push_back(all[i].method);
        return out;
    }
    size_t daemon_mark = 0;
    ServiceLogSink previous_sink;
    std::mutex lines_mu;
    std::vector<std::string> service_lines;
};

// Covers the two reasons to turn a call away before any step runs: a VPN that is still connecting,
// and a relogon already under way. A refusal goes to the failure block with code 0, so callers can
// tell the two apart only by the message.
TEST_F(Relogon, AConnectingVpnRefusesAtOnceAndASecondCallIsRefusedWhileTheFirstRuns)
{
    SignedIn();
    SetVpn(kServiceConnecting);
    LogonOutcome connecting = Run();
    EXPECT_FALSE(connecting.ok);
    EXPECT_EQ(connecting.code, 0);
    EXPECT_EQ(connecting.message, LocalizedString("RELOGIN_CONNECT_MESSAGE"));
    EXPECT_TRUE(connecting.result.isNull());
    EXPECT_EQ(PeerCount("/client/v2/security/otp/check"), 0u) << "nothing ran";
    EXPECT_EQ(env.log().Count("[RuzAccMgr+Relogon] L"), 1u);
    EXPECT_EQ(env.log().Count("reLogon 跳过：VPN 连接中"), 1u);

    // The first run held in its check; a second call and a connecting VPN are refused meanwhile.
    SetVpn(kServiceInactive);
    // The override changes only the timing: the answer comes 600 ms late but is otherwise the
    // peer's usual one, as the first run's success shows. That delay is the window in which the
    // next calls are made.
    peer->api().SetOverride("GET", "/client/v2/security/otp/check", 0, "", 600);
    LogonOutcome first, second, during;
    // Passing false keeps this run from starting a connect once its check is through, which would
    // change the VPN state the later calls depend on.
    mgr->reLogonWithSuccess(OkInto(first), FailInto(first), false);
    mgr->reLogonWithSuccess(OkInto(second), FailInto(second), false);
    ASSERT_TRUE(env.Until([&] { return second.calls > 0; }));
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.message, LocalizedString("RELOGIN_MESSAGE"));
    EXPECT_EQ(env.log().Count("reLogon 跳过：已在执行"), 1u);
    SetVpn(kServiceConnecting);
    // Both reasons for refusal hold at this point. The connecting message comes back, so the VPN
    // status is tested before the running flag.
    mgr->reLogonWithSuccess(OkInto(during), FailInto(during), false);
    ASSERT_TRUE(env.Until([&] { return during.calls > 0; }));
    EXPECT_EQ(during.message, LocalizedString("RELOGIN_CONNECT_MESSAGE"));
    // Set back while the first run is still held, so that its own VPN step finds an inactive
    // service.
    SetVpn(kServiceInactive);
    ASSERT_TRUE(env.Until([&] { return first.calls > 0; }));
    env.rt().RunUntilIdle();
    EXPECT_TRUE(first.ok) << first.code << " " << first.message;
    EXPECT_EQ(first.model, mgr->logonModel());
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    // After it a third call runs.
    peer->api().ClearOverrides();
    LogonOutcome third = Run(false);
    EXPECT_TRUE(third.ok) << third.code << " " << third.message;
    // Five calls were made since the log was cleared, and only the first and the third got as far
    // as starting; the three refused ones do not write this line.
    EXPECT_EQ(env.log().Count("reLogon 开始：refreshLogonTokens → checkAfterToken → queryPostLogonInfo"), 2u);
}

// Feeds scripted check results through the real relogon and compares what follows from each.
// Results 0 and 2 go on to the reload, results 1, 9, 10 and 11 fail, and the others in the table
// end in success with nothing reloaded.
TEST_F(Relogon, TheCheckResultDecidesTheOutcomeTheReloadAndTheVpn)
{
    struct Row {
        int64_t result;
        bool ok;
        int64_t code;
        std::string message;  // localised key
        bool payload;         // the check's payload comes back
        bool reload;          // the information is reloaded and the core re-logged
        int notices;
    };
    const Row rows[] = {
        {0, true, 0, "", false, true, 0},
        {2, true, 0, "", false, true, 0},
        {9, false, 600001, "当前网络不可用，请检查您的网络是否异常", true, false, 0},
        {10, false, 600003, "VYNVPN_APIFACTORY_TOKEN_ERROR", false, false, 0},
        {11, false, 600001, "LOGON_ERROR_RELOAD", true, false, 0},
        {1, false, 0, "LOGON_ERROR_RELOAD", true, false, 1},
        {3, true, 0, "", false, false, 0},
        {4, true, 0, "", false, false, 0},
        {5, true, 0, "", false, false, 0},
        {6, true, 0, "", false, false, 0},
        {7, true, 0, "", false, false, 0},
        {8, true, 0, "", false, false, 0},
        {12, true, 0, "", false, false, 0},
    };
    SignedIn();
    SetVpn(kServiceConnected);
    // The source below reads this by reference, so it is installed once and each row only changes
    // the number.
    int64_t scripted = 0;
    std::vector<RuzAccLogonModelPtr> checked;
    RuzLoginAccMgr::setReLogonCheckSourceForTesting(
        [&](RuzAccLogonModelPtr model, RuzAccMgr::LogonCheckComplete complete, RuzLoginAccMgr::FailedBlock) {
            checked.push_back(model);
            const int64_t result = scripted;
            // Completes from a later main-queue turn, after the source has returned, as an answer
            // from the network would. The result is copied first, so the answer keeps the value
            // that was set when the check began.
            MainQueue::Async([complete, result] {
                Json::Value payload(Json::objectValue);
                payload["scripted"] = static_cast<Json::Int64>(result);
                complete(result, payload);
            });
        });
    for (const Row& r : rows) {
        SCOPED_TRACE("result " + std::to_string(r.result));
        scripted = r.result;
        // Notices and peer requests add up over the rows, so each row compares against the count
        // taken before its run.
        const int notices_before = notices;
        const size_t reloads_before = PeerCount(kInfoPath);
        MarkDaemon();
        LogonOutcome o = Run();
        // A reload ends with two daemon calls that can come after the success block, so those rows
        // wait for them. For the other rows the bound is 0 and the wait ends at once; the drain
        // after it gives an unexpected call the chance to show up.
        ASSERT_TRUE(env.Until([&] { return DaemonMethods().size() >= (r.reload ? 2u : 0u); }, 10000));
        env.rt().RunUntilIdle();
        EXPECT_EQ(o.calls, 1);
        EXPECT_EQ(o.ok, r.ok) << o.code << " " << o.message;
        if (!r.ok) {
            EXPECT_EQ(o.code, r.code);
            EXPECT_EQ(o.message, LocalizedString(r.message));
            // Result 9, for example, must bring back an object whose "scripted" is 9, while result
            // 10 fails with a null result.
            if (r.payload)
                EXPECT_EQ(o.result["scripted"].asInt64(), r.result);
            else
                EXPECT_TRUE(o.result.isNull());
        } else {
            EXPECT_EQ(o.model, mgr->logonModel());
        }
        EXPECT_EQ(PeerCount(kInfoPath) - reloads_before, r.reload ? 1u : 0u);
        EXPECT_EQ(DaemonMethods(), r.reload ? (std::vector<std::string>{"SetCustomConfig", "Relogin"})
                                            : std::vector<std::string>{});
        EXPECT_EQ(notices - notices_before, r.notices);
        EXPECT_TRUE(mgr->isLogon()) << "the session stays as it was";
    }
    // The check runs with the model the refresh handed on.
    ASSERT_FALSE(checked.empty());
    // The source records the model of every check, so the last entry must carry the UID token the
    // manager holds now.
    EXPECT_EQ(checked.back()->uidAccessToken(), mgr->uidToken());
    // A check whose request failed hands its failure on.
    RuzLoginAccMgr::setReLogonCheckSourceForTesting(
        [](RuzAccLogonModelPtr, RuzAccMgr::LogonCheckComplete, RuzLoginAccMgr::FailedBlock failed) {
            MainQueue::Async([failed] { failed(403077, "denied", Json::Value("answer")); });
        });
    // Unlike a check result, which is turned into a code and a localised message, a failed request
    // passes code, text and payload through unchanged.
    LogonOutcome refused = Run();
    EXPECT_EQ(refused.code, 403077);
    EXPECT_EQ(refused.message, "denied");
    EXPECT_EQ(refused.result, Json::Value("answer"));
    EXPECT_EQ(env.log().Count("reLogon 校验请求失败 code=403077 msg=denied"), 1u);
}

// Here the real check runs: the peer's answer of type 4 becomes result 5, one of the results that
// succeed without touching the information or the VPN.
TEST_F(Relogon, ASecondFactorFromThePeerEndsInSuccessWithoutAReload)
{
    SignedIn();
    SetVpn(kServiceConnected);
    peer->api().SetOverride("GET", "/client/v2/security/otp/check", 200, R"({"type":4})");
    LogonOutcome o = Run();
    EXPECT_TRUE(o.ok) << o.code << " " << o.message;
    EXPECT_EQ(PeerCount(kInfoPath), 0u);
    EXPECT_EQ(env.log().Count("reLogon 校验未进入拉数，result=5"), 1u);
    EXPECT_TRUE(DaemonMethods().empty());
}

// The prohibition arrives over the wire and must give the same outcome as the scripted result 1:
// code 0, the reload error text and one notice.
TEST_F(Relogon, AForcedProhibitionFromThePeerFailsAndAsksForItsNotice)
{
    SignedIn();
    SetVpn(kServiceConnected);
    peer->api().SetOverride("GET", "/softwares/RUZ_ENT_VISITOR_MAC_LOCAL/prohibition", 200,
                            R"({"notices":[{"noticeid":"903","prohibitionid":"p-903","type":2,"title":"Blocked"}]})");
    LogonOutcome o = Run();
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.message, LocalizedString("LOGON_ERROR_RELOAD"));
    EXPECT_EQ(notices, 1);
    ASSERT_TRUE(mgr->apiData()->lastProhibitionNotice) << "the notice the window shows is stored";
    EXPECT_EQ(mgr->apiData()->lastProhibitionNotice->prohibitionid, "p-903");
    EXPECT_EQ(PeerCount(kInfoPath), 0u);
    EXPECT_TRUE(DaemonMethods().empty());
}

// One request of the reload fails and is counted in failedCount, but it does not turn the relogon
// into a failure or hold back the core's re-login.
TEST_F(Relogon, AFailingReloadStillSucceedsAndReconnects)
{
    SignedIn();
    SetVpn(kServiceConnected);
    peer->api().SetOverride("GET", "/v1/dns/info", 500, R"({"code":500})");
    LogonOutcome o = Run();
    EXPECT_TRUE(o.ok) << o.code << " " << o.message;
    EXPECT_EQ(env.log().Count("reLogon 登录后信息拉取完成 failedCount=1"), 1u);
    ASSERT_TRUE(env.Until([&] { return DaemonMethods().size() == 2; }, 10000));
    EXPECT_EQ(DaemonMethods(), (std::vector<std::string>{"SetCustomConfig", "Relogin"}));
}

// A connected VPN is re-logged whatever the caller asked for. The caller's flag matters only when
// the VPN is inactive, where it decides between a connect and nothing.
TEST_F(Relogon, TheVpnStepFollowsTheStatusAndTheCallersWish)
{
    struct Row {
        const char* what;
        uint64_t service;
        bool connectInactive;
        const char* line;
        bool connect;  // the facade starts a connect
        bool relogin;  // the daemon gets the core's re-login
    };
    const Row rows[] = {
        {"connected: the core's re-login", kServiceConnected, true, "reLogon VPN 已连接，触发 Core Relogin", false, true},
        {"connected, reconnected service: the same", kServiceConnected, false, "reLogon VPN 已连接，触发 Core Relogin",
         false, true},
        {"inactive: a connect", kServiceInactive, true, "reLogon VPN 未连接，发起组网连接", true, true},
        {"inactive, automatic connect off: nothing", kServiceInactive, false, "reLogon 跳过 VPN：未连接，本次不发起组网连接",
         false, false},
    };
    SignedIn();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        SetVpn(r.service);
        MarkDaemon();
        {
            std::lock_guard g(lines_mu);
            // Cleared with the log and the mark for each row, so a connect line from an earlier
            // row is not counted again.
            service_lines.clear();
        }
        env.log().Clear();
        LogonOutcome o = Run(r.connectInactive);
        EXPECT_TRUE(o.ok) << o.code << " " << o.message;
        EXPECT_EQ(env.log().Count(r.line), 1u);
        if (r.relogin) {
            ASSERT_TRUE(env.Until([&] { return DaemonMethods().size() >= 2; }, 10000));
            EXPECT_EQ(DaemonMethods(), (std::vector<std::string>{"SetCustomConfig", "Relogin"}));
        }
        env.rt().RunUntilIdle();
        // Checked for every row, so a re-login must not start a connect as well.
        EXPECT_EQ(ServiceLines("startVpnConnect refreshAccountInfo=NO"), r.connect ? 1u : 0u);
        if (!r.relogin) EXPECT_TRUE(DaemonMethods().empty());
        // A connect started here ends, as the service reports it, before the next row.
        if (r.connect) {
            // The connect outlives both the relogon's answer and the drain. Left pending, it would
            // carry over into the next row, so the status report below ends it.
            EXPECT_TRUE(RuzVpnManager::isVpnConnectRequestInProgress());
            RuzVpnManager::defaultManager()->ruzRpc_vpnStatusModify(0, 0);
            env.rt().RunUntilIdle();
        }
    }
    // Logged out: the VPN is left alone.
    mgr->logoutWithCleanCache(false, "");
    env.rt().RunUntilIdle();
    // Marked once the logout has drained, so the empty list speaks for the relogon alone.
    MarkDaemon();
    LogonOutcome loggedOut = Run();
    EXPECT_FALSE(loggedOut.ok) << "no token to renew";
    EXPECT_TRUE(DaemonMethods().empty());
}

// Both blocks may be null; with none to wait for, the test follows the daemon's calls and the log
// instead.
TEST_F(Relogon, WithoutBlocksTheStepsRunAndOnlyTheLogsTellAndTheSeamForwards)
{
    SignedIn();
    SetVpn(kServiceConnected);
    mgr->reLogonWithSuccess(nullptr, nullptr);
    ASSERT_TRUE(env.Until([&] { return DaemonMethods().size() == 2; }, 10000));
    EXPECT_EQ(env.log().Count("reLogon 登录后信息拉取完成 failedCount=0"), 1u);
    env.rt().RunUntilIdle();
    // The seam's form: success without an argument, the same steps.
    MarkDaemon();
    int ok = 0;
    // The false only rules out connecting an inactive VPN, so the connected one is still
    // re-logged.
    RuzAccMgr::shared()->reLogon([&ok] { ++ok; }, nullptr, false);
    ASSERT_TRUE(env.Until([&] { return ok == 1; }, 10000));
    // The count is exact because of the new mark; the two calls of the first run would otherwise
    // be included.
    ASSERT_TRUE(env.Until([&] { return DaemonMethods().size() == 2; }, 10000)) << "a connected VPN is re-logged";
    EXPECT_TRUE(MainQueue::IsCurrent());
}

}  // namespace
