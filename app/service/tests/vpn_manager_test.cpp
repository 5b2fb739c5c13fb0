// The VPN facade on the manual runtime with the fake daemon, the fake account
// manager and the recording seams: connect requests and their barriers, the
// UI status, the reconnect countdown, maintenance channels, the diagnosis,
// the account switch and the observers' messages.
#include "app/service/vpn/ruz_vpn_manager.h"

#include "app/service/tests/service_test_env.h"

namespace {

using namespace service_test;
using zv_test::FakeReply;

// Each case drives the VPN manager through its static calls, its RPC callbacks or raw service
// events, then reads the outcome from the observer's messages, the log lines and the requests the
// fake daemon received. The observer turns every callback into a short text and keeps them in one
// list, so a single comparison checks content, order and the absence of extra messages. Messages
// are delivered by the manual runtime, so they show up only after it has run. Time passes when a
// case advances it, which lets the deadlines be tested to within 100 ms.
class RecordingObserver : public RuzVpnObserverDelegate {
public:
    void memberArrUpdate(const VpnListItems& m) override
    {
        // Null and empty lists stay distinct: a null pointer gives "members nil", an empty list
        // gives "members 0".
        got.push_back(m ? "members " + std::to_string(m->size()) : "members nil");
    }
    void currVpnUpdate(const std::shared_ptr<const VpnMember>& m) override
    {
        got.push_back(m ? "curr" : "curr nil");
    }
    void vynvpnStatusModify(int32_t s, int32_t e) override
    {
        got.push_back("status " + std::to_string(s) + " " + std::to_string(e));
    }
    void vynvpnReconnectLimit(int64_t n) override { got.push_back("limit " + std::to_string(n)); }
    void vynvpnReconnect(bool on) override { got.push_back(std::string("reconnect ") + (on ? "YES" : "NO")); }
    void memberSegmentConflict(bool c) override { got.push_back(std::string("conflict ") + (c ? "YES" : "NO")); }
    void vynvpnRpcLogonSuccess() override { got.push_back("logon"); }
    void vynvpnRpcErrorlogoutWithErrType(int64_t e) override { got.push_back("errlogout " + std::to_string(e)); }
    std::vector<std::string> got;
};

class VpnManagerTest : public ServiceEnv {
protected:
    void TearDown() override
    {
        // The default manager is a singleton that would carry its state into the next case, so it
        // is dropped while the environment it worked with is still up.
        RuzVpnManager::resetDefaultManagerForTesting();
        ServiceEnv::TearDown();
    }
    // Creates the manager inside the environment the case has set up, so choose DeadLink or
    // StartLink before calling this.
    std::shared_ptr<RuzVpnManager> Make()
    {
        auto m = RuzVpnManager::defaultManager();
        RuzVpnManager::addWeakObserver(observer);
        return m;
    }
    // Drains the runtime before reading, because messages are posted and not delivered inside the
    // call that causes them. Reading observer->got directly shows just what has already arrived.
    std::vector<std::string> Got()
    {
        rt->RunUntilIdle();
        return observer->got;
    }
    // The manager keeps observers weakly, so this pointer is what keeps the recorder alive for the
    // whole case.
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
};

// A refused connect has to leave no trace except its log line: no "status 1 0", no request in
// progress and no account query.
TEST_F(VpnManagerTest, ABarrierPostsNothingAndChangesNothing)
{
    DeadLink();
    Make();
    acc->signIn("at");
    notify->dns_barrier = true;
    RuzVpnManager::startVpnConnect(true);
    EXPECT_EQ(LinesWith("[RuzVpnManager] vpn connect barrir dns"), 1);
    // The DNS barrier is lifted first so that the second connect gets as far as the safety check.
    notify->dns_barrier = false;
    safe->safe = false;
    RuzVpnManager::startVpnConnect(true);
    EXPECT_EQ(LinesWith("[RuzVpnManager] vpn connect barrir safe"), 1);
    EXPECT_TRUE(Got().empty());
    EXPECT_FALSE(RuzVpnManager::isVpnConnectRequestInProgress());
    EXPECT_EQ(acc->postLogonCalls(), 0);
}

TEST_F(VpnManagerTest, TwoConnectsPostConnectingOnceAndLogIn)
{
    StartLink();
    Make();
    acc->signIn("at");
    acc->setVpnAvailable(true);
    RuzVpnManager::startVpnConnect(true);
    RuzVpnManager::startVpnConnect(true);
    // Both calls write the refreshAccountInfo line, but just one writes the skip line: the check
    // for a running request comes after the entry log.
    EXPECT_EQ(LinesWith("startVpnConnect 跳过：已有连接请求进行中"), 1);
    EXPECT_EQ(LinesWith("[RuzVpnManager] startVpnConnect refreshAccountInfo=YES"), 2);
    ASSERT_TRUE(WaitRequests("Relogin", 1));
    EXPECT_EQ(Got(), (std::vector<std::string>{"status 1 0"}));
    EXPECT_TRUE(RuzVpnManager::isVpnConnectRequestInProgress());
    // The service's connected report ends the request.
    RuzVpnManager::defaultManager()->rpcmanager()->eventNotify(102, Parse(R"({"mbrs":[]})"));
    // Read before Got() drains the runtime, so the request has to end while the event is being
    // handled, not when the observers hear of it.
    EXPECT_FALSE(RuzVpnManager::isVpnConnectRequestInProgress());
    EXPECT_EQ(Got(), (std::vector<std::string>{"status 1 0", "status 2 0"}));
}

// The login goes ahead for results 0, 1, 2 and 4. The other eight end the request with "status 0
// 0" and send nothing to the daemon.
TEST_F(VpnManagerTest, LogonCheckResultsDecideTheLogin)
{
    const struct {
        int64_t result;
        bool logs_in;
    } rows[] = {{0, true}, {2, true}, {1, true}, {4, true}, {3, false}, {5, false}, {6, false},
                {7, false}, {8, false}, {9, false}, {10, false}, {11, false}};
    StartLink();
    Make();
    acc->signIn("at");
    acc->setVpnAvailable(true);
    // The daemon's request list grows over the whole table, so this holds the total expected so
    // far, not a count for the row.
    size_t logins = 0;
    for (const auto& row : rows) {
        observer->got.clear();
        acc->scriptLogonCheck(row.result);
        RuzVpnManager::startVpnConnect(false);
        // Stops at whichever comes first: the request ending (a refusal) or one more
        // SetCustomConfig than before (a login). For the first row that means the list growing
        // from 0 to 1.
        rt->RunUntil([&] { return !RuzVpnManager::isVpnConnectRequestInProgress() || Requests("SetCustomConfig").size() > logins; }, 5000);
        if (row.logs_in) {
            ++logins;
            EXPECT_EQ(Requests("SetCustomConfig").size(), logins) << row.result;
            EXPECT_TRUE(RuzVpnManager::isVpnConnectRequestInProgress()) << row.result;
            EXPECT_EQ(Got(), (std::vector<std::string>{"status 1 0"})) << row.result;
            // The login sequence of this row ends before the next; the
            // request stays until the service reports or the user disconnects.
            rt->RunUntil([&] { return !RuzVpnManager::defaultManager()->rpcmanager()->vpnLoginRpcInProgress(); });
            EXPECT_TRUE(RuzVpnManager::isVpnConnectRequestInProgress()) << row.result;
            // Ends the request by hand. Left open, it would make the next row's connect be skipped
            // as already in progress.
            RuzVpnManager::disconnectVpnWithReasons();
        } else {
            EXPECT_EQ(Requests("SetCustomConfig").size(), logins) << row.result;
            EXPECT_FALSE(RuzVpnManager::isVpnConnectRequestInProgress()) << row.result;
            EXPECT_EQ(Got(), (std::vector<std::string>{"status 1 0", "status 0 0"})) << row.result;
        }
    }
    EXPECT_EQ(LinesWith("token 校验未通过，跳过连接，result=10"), 1);
    // One check for each of the twelve rows: a refusal is not retried.
    EXPECT_EQ(acc->logonCheckCalls(), 12);
}

// After the account's data is refreshed the VPN connects by itself only when
// the account may use it, the setting is on, nothing is in flight and it is
// neither connecting nor connected; a second try meets the first in flight.
TEST_F(VpnManagerTest, TheAutomaticConnectAsksOnlyWhenEverythingAllows)
{
    const struct {
        bool available, setting;
        uint64_t service;  // 1 connecting, 6 connected, 0 not
        bool asks;
    } rows[] = {{true, true, 0, true},   {false, true, 0, false}, {true, false, 0, false},
                {true, true, 1, false},  {true, true, 6, false},  {true, true, 7, true}};
    DeadLink();
    auto m = Make();
    acc->signIn("at");
    for (const auto& row : rows) {
        acc->setVpnAvailable(row.available);
        Settings()->setAutoConnectAfterLogon(row.setting);
        m->rpcmanager()->setServerStatus(row.service);
        // Log lines pile up across the rows, so the row is judged by the difference from this
        // count.
        const int64_t before = LinesWith("[RuzVpnManager] startVpnConnect refreshAccountInfo=NO");
        EXPECT_EQ(RuzVpnManager::tryAutoConnectAfterAccountRefresh(), row.asks) << row.available << row.setting << row.service;
        EXPECT_EQ(LinesWith("[RuzVpnManager] startVpnConnect refreshAccountInfo=NO") - before, row.asks ? 1 : 0);
        if (row.asks) {
            EXPECT_TRUE(RuzVpnManager::isVpnConnectRequestInProgress());
            // All the conditions still hold here except that a request is now in flight, so that
            // alone must turn the second try down.
            EXPECT_FALSE(RuzVpnManager::tryAutoConnectAfterAccountRefresh());
            RuzVpnManager::disconnectVpnWithReasons();
            rt->RunUntilIdle();
        }
        // A request left over from this row would make the next one return false for the wrong
        // reason, so the case stops here.
        ASSERT_FALSE(RuzVpnManager::isVpnConnectRequestInProgress());
    }
}

// Covers three ways to fail before the login: the account query, the token refresh and an account
// without VPN. Passing true takes the account query, passing false the token refresh.
TEST_F(VpnManagerTest, AccountFailuresEndTheRequest)
{
    DeadLink();
    Make();
    acc->signIn("at");
    acc->scriptPostLogon(false, 600003, "no token");
    RuzVpnManager::startVpnConnect(true);
    EXPECT_EQ(Got(), (std::vector<std::string>{"status 1 0", "status 0 0"}));
    EXPECT_EQ(LinesWith("queryPostLogonInfo 失败，跳过连接，code=600003 msg=no token"), 1);
    acc->scriptRefresh(FakeAccMgr::Refresh::kFail, 0, 600001, "");
    RuzVpnManager::startVpnConnect(false);
    rt->RunUntilIdle();
    EXPECT_EQ(LinesWith("token 刷新失败，跳过连接，code=600001 msg="), 1);
    // The query has to succeed now, or the third connect would stop at it and never reach the
    // availability check.
    acc->scriptPostLogon(true);
    acc->setVpnAvailable(false);
    RuzVpnManager::startVpnConnect(true);
    rt->RunUntilIdle();
    EXPECT_EQ(LinesWith("跳过连接：isVpnAvailable=NO"), 1);
    EXPECT_FALSE(RuzVpnManager::isVpnConnectRequestInProgress());
    // Three attempts with two messages each, "status 1 0" and then "status 0 0".
    EXPECT_EQ(observer->got.size(), 6u);
}

TEST_F(VpnManagerTest, AConnectWithoutAnyServiceStatusEndsAfterItsDeadline)
{
    StartLink();
    Make();
    acc->signIn("at");
    acc->setVpnAvailable(true);
    RuzVpnManager::startVpnConnect(true);
    ASSERT_TRUE(WaitRequests("Relogin", 1));
    // Lets the login sequence finish first, so that the missing service report is the one thing
    // the request still waits for.
    rt->RunUntil([&] { return !RuzVpnManager::defaultManager()->rpcmanager()->vpnLoginRpcInProgress(); });
    // Stops 100 ms short of the deadline to show that the request does not end early; the next
    // step crosses it.
    rt->Advance(RuzVpnManager::kConnectDeadlineMs - 100);
    EXPECT_TRUE(RuzVpnManager::isVpnConnectRequestInProgress());
    rt->Advance(100);
    ASSERT_TRUE(rt->RunUntil([&] { return !RuzVpnManager::isVpnConnectRequestInProgress(); }));
    EXPECT_EQ(LinesWith("连接请求超时(90s)未收到服务状态，结束请求"), 1);
    EXPECT_EQ(Got(), (std::vector<std::string>{"status 1 0", "status 0 0"}));
}

// Service statuses 1 and 5 show as connecting (1), 6 as connected (2) and the rest as 0, including
// the out-of-range 100. Unless the account is logged in the answer is 0, even while the service
// says 6.
TEST_F(VpnManagerTest, UiStatusOfTheServiceStatus)
{
    const struct {
        uint64_t service;
        int32_t ui;
    } rows[] = {{0, 0}, {1, 1}, {2, 0}, {3, 0}, {4, 0}, {5, 1}, {6, 2}, {7, 0}, {100, 0}};
    DeadLink();
    auto m = Make();
    for (const auto& row : rows) {
        m->rpcmanager()->setServerStatus(row.service);
        acc->setAccountState(RuzAccMgr::kLoggedIn);
        EXPECT_EQ(RuzVpnManager::getVpnConnectStatus(), row.ui) << row.service;
        acc->setAccountState(RuzAccMgr::kLoggedOut);
        EXPECT_EQ(RuzVpnManager::getVpnConnectStatus(), 0) << row.service;
    }
}

TEST_F(VpnManagerTest, ReconnectCountdown)
{
    DeadLink();
    auto m = Make();
    m->ruzRpc_vpnReconnectLimit(3);
    // The one-second timer ticks at once when it wakes.
    EXPECT_EQ(Got(), (std::vector<std::string>{"status 0 -1", "reconnect YES", "limit 3"}));
    // Three of the eight seconds bring 2, 1 and 0. The other five show that the timer has stopped
    // and does not count below zero.
    for (int i = 0; i < 8; ++i) rt->Advance(1000);
    EXPECT_EQ(Got(), (std::vector<std::string>{"status 0 -1", "reconnect YES", "limit 3", "limit 2", "limit 1",
                                               "limit 0"}));
    EXPECT_EQ(LinesWith("reconnect vpn limit 3"), 1);
    // A delay of 0: the status alone.
    observer->got.clear();
    // The countdown ran out without a "reconnect NO", so the reconnect state is still set. It is
    // cleared here, and whatever that posts is drained and dropped before the zero case.
    m->setIsReconnectStatus(false);
    rt->RunUntilIdle();
    observer->got.clear();
    m->ruzRpc_vpnReconnectLimit(0);
    rt->Advance(3000);
    EXPECT_EQ(Got(), (std::vector<std::string>{"status 0 -1"}));
}

// The value 5 comes at once and two seconds bring 4 and 3. After the connected status one more
// tick still delivers 2 before the timer stops, so an observer can get a limit after "status 2 0".
TEST_F(VpnManagerTest, ConnectedDuringTheCountdownEndsItAfterOneMoreValue)
{
    StartLink();
    auto m = Make();
    m->ruzRpc_vpnReconnectLimit(5);
    rt->Advance(1000);
    rt->Advance(1000);
    m->ruzRpc_vpnStatusModify(2, 0);
    for (int i = 0; i < 5; ++i) rt->Advance(1000);
    EXPECT_EQ(Got(), (std::vector<std::string>{"status 0 -1", "reconnect YES", "limit 5", "limit 4", "limit 3",
                                               "reconnect NO", "status 2 0", "limit 2"}));
}

TEST_F(VpnManagerTest, StatusZeroCleansUpInOrder)
{
    DeadLink();
    auto m = Make();
    m->setMemberSource(std::make_shared<const std::vector<VpnListItem>>(1));
    m->setCurrVpn(std::make_shared<const VpnMember>());
    m->setConflictMembers({std::make_shared<const VpnMember>()});
    // The setters may post messages of their own. They are drained and cleared so that the list
    // below holds just what status 0 causes.
    rt->RunUntilIdle();
    observer->got.clear();
    m->ruzRpc_vpnStatusModify(0, 35);
    // The status comes last, so an observer that reacts to it finds the members, the current VPN
    // and the conflicts already cleared. The error type 35 is passed on unchanged.
    EXPECT_EQ(Got(), (std::vector<std::string>{"members nil", "curr nil", "conflict NO", "status 0 35"}));
    EXPECT_EQ(LinesWith("vpn inactive"), 1);
    EXPECT_EQ(LinesWith("vpn status -- 0 errType -- 35"), 1);
}

TEST_F(VpnManagerTest, LoggedOutSendsLogoutWithResetAndCleansUp)
{
    StartLink();
    auto m = Make();
    m->setMemberSource(std::make_shared<const std::vector<VpnListItem>>(1));
    rt->RunUntilIdle();
    observer->got.clear();
    acc->changeAccountState(RuzAccMgr::kLoggingIn);
    acc->changeAccountState(RuzAccMgr::kLoggedIn);
    // The condition is never true, so this runs for its full limit and gives a wrongly sent Logout
    // time to reach the daemon.
    rt->RunUntil([] { return false; }, 100);
    EXPECT_TRUE(Requests("Logout").empty());
    acc->changeAccountState(RuzAccMgr::kLoggedOut);
    ASSERT_TRUE(WaitRequests("Logout", 1));
    EXPECT_EQ(Compact(Requests("Logout")[0].parameters), R"({"reset_token":true,"stopapp":false})");
    // Logging out clears the member list but posts no status message by itself.
    EXPECT_EQ(Got(), (std::vector<std::string>{"members nil"}));
}

TEST_F(VpnManagerTest, DisconnectByTheUserReportsMinusTwo)
{
    StartLink();
    auto m = Make();
    RuzVpnManager::disconnectVpnWithUser();
    ASSERT_TRUE(WaitRequests("Logout", 1));
    // A user's disconnect keeps the token, while the account's logout resets it.
    EXPECT_EQ(Compact(Requests("Logout")[0].parameters), R"({"reset_token":false,"stopapp":false})");
    m->rpcmanager()->eventNotify(104, Parse(R"({"reson":1004,"reconnect_delay":3})"));
    // The report carries a reconnect delay of 3, yet no countdown starts: the single message is
    // status 0 with -2.
    EXPECT_EQ(Got(), (std::vector<std::string>{"status 0 -2"}));
    RuzVpnManager::disconnectVpnWithReasons();
    EXPECT_FALSE(m->rpcmanager()->rpc_vpnswitch());
}

TEST_F(VpnManagerTest, AccountSwitch)
{
    StartLink();
    auto m = Make();
    acc->signIn("at");
    // Not connected: the completion on the main queue, no logout.
    int done = 0;
    RuzVpnManager::prepareForAccountSwitchWithComplete([&] { ++done; });
    // The completion must not run inside the call, even when there is nothing to disconnect.
    EXPECT_EQ(done, 0);
    rt->RunUntilIdle();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(LinesWith("切换账号：VPN 已处于未连接"), 1);
    // Connected and no report from the service: after 20 s, with the warning;
    // a second call meanwhile completes at once.
    m->rpcmanager()->setServerStatus(6);
    RuzVpnManager::prepareForAccountSwitchWithComplete([&] { ++done; });
    rt->RunUntilIdle();
    EXPECT_TRUE(m->accountSwitchVpnTeardownInFlight());
    ASSERT_TRUE(WaitRequests("Logout", 1));
    int second = 0;
    RuzVpnManager::prepareForAccountSwitchWithComplete([&] { ++second; });
    rt->RunUntilIdle();
    // The second caller's completion runs without waiting for the teardown, while the first
    // caller's stays pending.
    EXPECT_EQ(second, 1);
    EXPECT_EQ(LinesWith("切换账号：已有 VPN 断开流程进行中"), 1);
    // With the 100 ms that follow this makes exactly 20 s, so the completion is shown to wait for
    // the limit and not to come early.
    rt->Advance(19900);
    EXPECT_EQ(done, 1);
    rt->Advance(100);
    EXPECT_EQ(done, 2);
    EXPECT_EQ(LinesWith("切换账号：等待 VPN 断开超时(20s)，继续切换"), 1);
    // A late status 0 finds no continuation.
    m->ruzRpc_vpnStatusModify(0, -2);
    rt->RunUntilIdle();
    EXPECT_EQ(done, 2);
    // Connected, and the service reports the disconnect: the continuation once.
    m->rpcmanager()->setServerStatus(6);
    RuzVpnManager::prepareForAccountSwitchWithComplete([&] { ++done; });
    rt->RunUntilIdle();
    m->rpcmanager()->eventNotify(104, Parse(R"({"reson":1004})"));
    rt->RunUntilIdle();
    EXPECT_EQ(done, 3);
    // Goes past the 20 s limit to show that the timeout of a finished teardown does not run the
    // completion again.
    rt->Advance(25000);
    EXPECT_EQ(done, 3);
    EXPECT_FALSE(m->accountSwitchVpnTeardownInFlight());
}

TEST_F(VpnManagerTest, MaintenanceChannel)
{
    DeadLink();
    Make();
    acc->signIn("at");
    acc->setVpnAvailable(true);
    RuzVpnManager::devopchannelWithSN("SN1", true, nullptr);
    rt->RunUntilIdle();
    ASSERT_EQ(devop->Calls().size(), 1u);
    EXPECT_EQ(devop->Calls()[0].sn, "SN1");
    EXPECT_TRUE(devop->Calls()[0].connect);
    EXPECT_EQ(Got(), (std::vector<std::string>{"status 1 0"}));
    // The connect follows two seconds after the channel call: nothing at 1.9 s, one account query
    // at 2.0 s.
    rt->Advance(1900);
    EXPECT_EQ(acc->postLogonCalls(), 0);
    rt->Advance(100);
    EXPECT_EQ(acc->postLogonCalls(), 1);  // startVpnConnect: YES
    // A failure: status 0, 0 before the caller's block.
    RuzVpnManager::disconnectVpnWithReasons();
    observer->got.clear();
    devop->scriptFailure(409, "limit", Parse(R"({"error":"sdwan/channel_number_limit"})"));
    std::string seen;
    RuzVpnManager::devopchannelWithSN("SN2", false, [&](int64_t code, const std::string& msg, const Json::Value& r) {
        // Notes how many messages the observer had received when the block ran. The expected
        // "after 0" means that the block runs before "status 0 0" is delivered.
        seen = std::to_string(code) + " " + msg + " " + r["error"].asString() + " after " +
               std::to_string(observer->got.size());
    });
    rt->RunUntilIdle();
    EXPECT_FALSE(devop->Calls()[1].connect);
    EXPECT_FALSE(devop->Calls()[1].had_success);
    EXPECT_EQ(Got(), (std::vector<std::string>{"status 0 0"}));
    EXPECT_EQ(seen, "409 limit sdwan/channel_number_limit after 0");
}

// The outcome is a success when both success and enabled are true, and the number 1 and the string
// "true" count as true. A missing desc reaches the block as an empty optional, shown here as
// "nil".
TEST_F(VpnManagerTest, Diagnosis)
{
    const struct {
        const char* reply;
        const char* outcome;
    } rows[] = {
        {R"({"success":true,"enabled":true,"desc":"ok"})", "succeed ok"},
        {R"({"success":true,"enabled":false,"desc":"off"})", "failed off"},
        {R"({"success":false,"enabled":true})", "failed nil"},
        {R"({"success":1,"enabled":"true","desc":"d"})", "succeed d"},
    };
    StartLink();
    Make();
    for (const auto& row : rows) {
        FakeReply r;
        r.body = Parse(row.reply);
        daemon.SetReply("Diagnose", r);
        std::string outcome;
        RuzVpnManager::dumpWithType(
            3, [&](const std::optional<std::string>& d) { outcome = "succeed " + d.value_or("nil"); },
            [&](const std::optional<std::string>& d) { outcome = "failed " + d.value_or("nil"); });
        // An empty outcome means that neither block has run yet; both write a non-empty text.
        ASSERT_TRUE(rt->RunUntil([&] { return !outcome.empty(); }));
        EXPECT_EQ(outcome, row.outcome) << row.reply;
    }
    EXPECT_EQ(Requests("Diagnose")[0].parameters["id"].asInt(), 3);
}

TEST_F(VpnManagerTest, ADeadObserverIsSkippedAndPassThroughsArrive)
{
    DeadLink();
    auto m = Make();
    auto other = std::make_shared<RecordingObserver>();
    RuzVpnManager::addWeakObserver(other);
    RuzVpnManager::addWeakObserver(other);
    RuzVpnManager::addWeakObserver(nullptr);
    // Two remain after four registrations: the fixture's observer and the other one, once. The
    // repeated and the null registration add nothing.
    EXPECT_EQ(m->observerArray().count(), 2);
    m->ruzRpc_logonsuccess();
    other.reset();  // released before the hop runs
    m->ruzRpc_vpnLogoutErrorWithType(102);
    EXPECT_EQ(Got(), (std::vector<std::string>{"logon", "errlogout 102"}));
    // The released observer no longer counts, and the live one still got both messages.
    EXPECT_EQ(m->observerArray().count(), 1);
}

TEST_F(VpnManagerTest, ConflictMessage)
{
    DeadLink();
    auto m = Make();
    acc->setLocalIp("10.26.0.2");
    VpnMember soft;
    soft.name = "pc";
    soft.devType = "1";
    soft.setIp("10.26.0.9");
    VpnMember box;
    box.devType = "0";
    box.setLanIp("192.168.1.7");
    box.setLanMask("255.255.255.0");
    VpnMember bare;
    bare.devType = "0";
    bare.isStatic = true;
    m->setConflictMembers({std::make_shared<const VpnMember>(soft), std::make_shared<const VpnMember>(box),
                           std::make_shared<const VpnMember>(bare)});
    // One line for each member in the given order, with no line break after the last. A missing
    // name and a missing segment each have their own placeholder text, so no part of a line is
    // left blank.
    EXPECT_EQ(RuzVpnManager::generateConflictMessage(),
              "本机 局域网IP：10.26.0.2 与组网设备 pc 的虚拟IP：10.26.0.9 存在冲突\n"
              "本机 局域网IP：10.26.0.2 与组网设备 未知设备 的局域网网段：192.168.1.0 存在冲突\n"
              "本机 局域网IP：10.26.0.2 与组网设备 未知设备 的旁路网段：未知 存在冲突");
}

}  // namespace
