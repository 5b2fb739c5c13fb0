// The system-state watcher on fakes of the desktop layers, the fake account
// manager and the scripted fake daemon, on the manual runtime: sleep and
// wake, reachability, the account-state check with its token choice and
// retry, the DNS switch and barrier, the proxy summary and termination.
#include "app/api/tests/jwt_support.h"
#include "app/foundation/platform/bundle.h"
#include "app/service/tests/service_test_env.h"
#include "app/service/vpn/ruz_vpn_manager.h"
#include "app/service/watch/ruz_mac_notify_utility.h"

namespace {

using namespace service_test;
using zv_test::FakeReply;

// Drives one watcher built on fakes and checks what it passes on. A test changes a fake or calls
// receiveWakeNote or globalTimerPassed, lets the runtime work, and then compares the daemon's
// requests, the account manager's counters, the log lines and the texts gathered by Observer,
// which keeps the callbacks in order of arrival. Delays pass by Advance, while answers from the
// daemon have to be waited for with RunUntil or WaitRequests. SetUp must have started the link,
// created the watcher and installed it before a test acts.
class Observer : public RuzMacNotifyUtilityDelegate {
public:
    void receivedNetworkNotReachable() override { events.push_back("unreachable"); }
    void receivedSystemDnsEnable(bool enable) override { events.push_back(enable ? "dns 1" : "dns 0"); }
    std::vector<std::string> events;
};

// A token of the provider's form living `life` seconds from its receipt.
std::string Token(int64_t life) { return Jwt("api.example.test", 1000, 1000 + life); }

// Builds the model from JSON text. userId is put between quotes and so arrives as text, while
// servers is pasted in unquoted and must itself be a JSON array. The domain is fixed, and the
// configDns test relies on it.
RuzDnsModel Dns(const std::string& userId, bool ignore, const std::string& servers = "[]")
{
    return RuzDnsModel::fromJson(Parse(R"({"user_id":")" + userId + R"(","ignore_dns":)" +
                                       (ignore ? "true" : "false") + R"(,"dns_id":"d7","dns":)" + servers +
                                       R"(,"domains":["corp.example"]})"));
}

class NotifyUtilityTest : public ServiceEnv {
protected:
    void SetUp() override
    {
        ServiceEnv::SetUp();
        // The fake daemon learns the two status requests before the link is started.
        daemon.AddMethods({"SetSleepStatus", "SetNetWorkStatus"});
        StartLink();
        RuzMacNotifyPlatform p;
        p.reachability = reach;
        // The wake check asks this second source, while changes are watched on the first. Keeping
        // two fakes lets a test take the network down for one of them alone. The lambda reads the
        // member at the time of the call.
        p.freshReachability = [this] { return fresh; };
        p.sleep = sleep;
        p.proxy = proxy;
        p.dns = dns;
        p.notifications = shown;
        watcher = RuzMacNotifyUtility::create(p);
        // Static entry points such as checkNetWorkReachable take no watcher, so this one is
        // installed as the current instance, which can happen only once it exists.
        installed = std::make_unique<ScopedSeam<RuzMacNotifyUtility>>(watcher);
        RuzMacNotifyUtility::addWeakObserver(observer);
        // Runs the work queued by the creation, so that each test starts from a settled watcher
        // whose first timer tick is already done.
        rt->RunUntilIdle();
    }
    void TearDown() override
    {
        // The reverse of SetUp: the seam goes while the watcher it refers to is still held, then
        // the watcher, and the base environment last.
        installed.reset();
        watcher.reset();
        RuzVpnManager::resetDefaultManagerForTesting();
        ServiceEnv::TearDown();
    }
    // The daemon's stored configuration carries `token` as its API token.
    void DaemonToken(const std::string& token)
    {
        // The token is served in two shapes: as an object by GetAPIToken, and inside a JSON
        // document that is itself text under "value" by the configuration request. Both carry the
        // same token here, which is the case where the account check adopts it.
        daemon.SetReply("GetAPIToken", FakeReply{Parse(R"({"token":")" + token + R"("})")});
        Json::Value value;
        value["value"] = R"({"token":")" + token + R"("})";
        daemon.SetReply("ConfigGetConfigWithJson", FakeReply{value});
    }
    // Keeps the two status requests in their order and drops the others, so that unrelated traffic
    // on the link cannot upset a comparison.
    std::vector<std::string> StatusCalls()
    {
        std::vector<std::string> out;
        for (auto& r : daemon.Requests())
            if (r.method == "SetSleepStatus" || r.method == "SetNetWorkStatus")
                out.push_back(r.method + " " + Compact(r.parameters["status"]));
        return out;
    }
    // The 7200 seconds matter to tests that offer a service token of another life, such as 7300:
    // the two texts differ, so an adopted token can be told from the first one.
    void SignIn() { acc->signIn(Token(7200)); }

    std::shared_ptr<FakeReachability> reach = std::make_shared<FakeReachability>(true);
    std::shared_ptr<FakeReachability> fresh = std::make_shared<FakeReachability>(true);
    std::shared_ptr<FakeSleepMonitor> sleep = std::make_shared<FakeSleepMonitor>();
    std::shared_ptr<FakeSystemProxy> proxy = std::make_shared<FakeSystemProxy>();
    std::shared_ptr<FakeDnsSettingsManager> dns = std::make_shared<FakeDnsSettingsManager>();
    std::shared_ptr<RecordingNotificationCenter> shown = std::make_shared<RecordingNotificationCenter>();
    std::shared_ptr<Observer> observer = std::make_shared<Observer>();
    std::shared_ptr<RuzMacNotifyUtility> watcher;
    std::unique_ptr<ScopedSeam<RuzMacNotifyUtility>> installed;
};

TEST_F(NotifyUtilityTest, CreationLoadsTheDnsEntryAndStartsAwakeOnlineAndEnabled)
{
    EXPECT_EQ(dns->loads, 1);
    EXPECT_TRUE(watcher->dns_enable());
    EXPECT_FALSE(watcher->isSleep());
    EXPECT_TRUE(watcher->is_alive());
    // The one-second timer ticked at once: no proxy.
    EXPECT_EQ(watcher->settingProxyLog().value_or("unset"), "");
    reach->Set(false);
    // No queue runs between the change and this line, so the state has to be up to date at once.
    EXPECT_FALSE(watcher->is_alive());
    EXPECT_FALSE(RuzMacNotifyUtility::checkNetWorkReachable());
}

TEST_F(NotifyUtilityTest, ReachabilityLostWhileLoggedInTellsTheServiceThenTheObservers)
{
    reach->Set(false);  // logged out: only the lines
    rt->RunUntilIdle();
    EXPECT_TRUE(observer->events.empty());
    EXPECT_EQ(LinesWith("[RuzMacNotifyUtility] network reachabilityChanged 0, is sleep-mode 0"), 1);
    EXPECT_EQ(LinesWith("network status 0 and accState 0"), 1);

    // The network comes back before the sign-in, so that the next loss is a real change and
    // happens in the logged-in state.
    reach->Set(true);
    rt->RunUntilIdle();
    SignIn();
    reach->Set(false);
    ASSERT_TRUE(WaitRequests("SetNetWorkStatus", 1));
    // The single entry also shows that the earlier loss and return, both while logged out, were
    // not sent to the daemon.
    EXPECT_EQ(StatusCalls(), std::vector<std::string>{"SetNetWorkStatus false"});
    EXPECT_EQ(observer->events, std::vector<std::string>{"unreachable"});
    EXPECT_EQ(acc->recoveryChecks(), 0);
}

TEST_F(NotifyUtilityTest, NetworkBackWhileLoggingInStartsTheAutomaticLogonOnly)
{
    reach->Set(false);
    rt->RunUntilIdle();
    // The state is changed while the network is down, so that its return is what finds a login
    // under way.
    acc->setAccountState(RuzAccMgr::kLoggingIn);
    reach->Set(true);
    rt->RunUntilIdle();
    EXPECT_EQ(acc->autoLogons(), 1);
    EXPECT_EQ(LinesWith("network recovered during LoggingIn, retry autoLogon"), 1);
    // Both counters belong to the path of a logged-in user, which must not be taken here.
    EXPECT_EQ(acc->recoveryChecks(), 0);
    EXPECT_EQ(acc->refreshCalls(), 0);
}

TEST_F(NotifyUtilityTest, NothingButTheLineWhileAsleep)
{
    SignIn();
    sleep->sleep();
    reach->Set(false);
    rt->RunUntilIdle();
    EXPECT_TRUE(observer->events.empty());
    EXPECT_EQ(LinesWith("network reachabilityChanged 0, is sleep-mode 1"), 1);
    // Sleep holds back the notices, not the state itself: reachability is still followed.
    EXPECT_FALSE(watcher->is_alive());
}

TEST_F(NotifyUtilityTest, NetworkBackWhileLoggedInChecksTheAccountWithTheServiceToken)
{
    SignIn();
    // The life of 7300 seconds makes this token differ from the signed-in one of 7200, which the
    // comparison with uidAccessToken below needs.
    DaemonToken(Token(7300));
    reach->Set(false);
    rt->RunUntilIdle();
    reach->Set(true);
    // The token comes from the daemon over the link, so the check starts only after its answers,
    // and running the queues until idle might end too early.
    ASSERT_TRUE(rt->RunUntil([&] { return acc->recoveryChecks() == 1; }));
    ASSERT_TRUE(WaitRequests("SetNetWorkStatus", 2));
    EXPECT_EQ(StatusCalls(), (std::vector<std::string>{"SetNetWorkStatus false", "SetNetWorkStatus true"}));
    EXPECT_EQ(acc->adoptedTokens(), 1);
    EXPECT_EQ(acc->logonModel()->uidAccessToken(), Token(7300));
    // With a usable service token the user's own tokens are left as they are.
    EXPECT_EQ(acc->refreshCalls(), 0);
    EXPECT_EQ(LinesWith("network check uses server_token"), 1);
    EXPECT_EQ(LinesWith("account state network check result 1"), 1);
    // The flag must be down again once the check is over.
    EXPECT_FALSE(watcher->netChecking());
}

// A stored token that has expired, or one the service does not vouch for,
// is not adopted: the user's tokens are refreshed instead.
TEST_F(NotifyUtilityTest, WithoutAUsableServiceTokenTheUserTokensAreRefreshed)
{
    struct Case {
        const char* name;
        std::string stored, api;
        FakeAccMgr::Refresh refresh;
        int64_t code;
        int checks, logouts;
    };
    // Token(0) ends in the second it was issued, so it counts as expired. In the second row the
    // stored token is still good, but the API token "other" does not match it. Both rows lead to a
    // refresh and then one recovery check. A refresh refused with 600002 ends in a logout, while
    // 600001 leaves the user signed in without a check.
    const Case cases[] = {
        {"expired", Token(0), Token(0), FakeAccMgr::Refresh::kTokens, 0, 1, 0},
        {"another api token", Token(7200), "other", FakeAccMgr::Refresh::kTokens, 0, 1, 0},
        {"refresh refused", Token(0), Token(0), FakeAccMgr::Refresh::kFail, 600002, 0, 1},
        {"refresh failed otherwise", Token(0), Token(0), FakeAccMgr::Refresh::kFail, 600001, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignIn();
        // The cases share one fixture and its counters run on, so each case is judged by the
        // difference from these values.
        const int checks = acc->recoveryChecks(), refreshes = acc->refreshCalls();
        const size_t logouts = acc->logouts().size();
        // The two replies are set apart from each other here, not through DaemonToken, because the
        // stored and the API token have to be able to differ.
        daemon.SetReply("GetAPIToken", FakeReply{Parse(R"({"token":")" + c.api + R"("})")});
        Json::Value value;
        value["value"] = R"({"token":")" + c.stored + R"("})";
        daemon.SetReply("ConfigGetConfigWithJson", FakeReply{value});
        acc->scriptRefresh(c.refresh, 0, c.code);
        watcher->receiveWakeNote();
        rt->Advance(RuzMacNotifyUtility::kWakeCheckDelayMs);
        ASSERT_TRUE(rt->RunUntil([&] { return acc->refreshCalls() == refreshes + 1; }));
        // The result is left unchecked on purpose: for a case that expects no check the condition
        // holds at once, and the comparisons below decide after the queues have run dry.
        rt->RunUntil([&] { return acc->recoveryChecks() == checks + c.checks; }, 2000);
        rt->RunUntilIdle();
        EXPECT_EQ(acc->recoveryChecks() - checks, c.checks);
        // This is compared with zero and not with a difference, as no case may adopt a token.
        EXPECT_EQ(acc->adoptedTokens(), 0);
        EXPECT_EQ(acc->logouts().size() - logouts, static_cast<size_t>(c.logouts));
        if (c.logouts) {
            // back() is read only when a logout is expected.
            EXPECT_TRUE(acc->logouts().back().clean);
        }
        EXPECT_FALSE(watcher->netChecking());
    }
}

TEST_F(NotifyUtilityTest, WakeWithTheNetworkDownWarnsTwoSecondsLaterWithoutAnAction)
{
    SignIn();
    sleep->sleep();
    // Waits for the sleep's own request, so that it is on record before the wake and the list
    // below has a known start.
    ASSERT_TRUE(WaitRequests("SetSleepStatus", 1));
    // The watched source stays up; just the one asked after the wake is down, so the warning must
    // come from that fresh answer.
    fresh->Set(false);
    sleep->wake();
    // One millisecond short of the delay nothing may have happened; the Advance(1) below makes the
    // check due.
    rt->Advance(RuzMacNotifyUtility::kWakeCheckDelayMs - 1);
    EXPECT_TRUE(observer->events.empty());
    rt->Advance(1);
    EXPECT_EQ(observer->events, std::vector<std::string>{"unreachable"});
    // The one entry is from going to sleep: the warning after the wake adds no status request.
    EXPECT_EQ(StatusCalls(), std::vector<std::string>{"SetSleepStatus false"});
    EXPECT_EQ(LinesWith("receive wake note after 2s network status 0, is sleep-mode 0"), 1);
    EXPECT_EQ(fresh->Calls(), 1);
}

TEST_F(NotifyUtilityTest, SleepingAgainBeforeTheWakeCheckStopsIt)
{
    SignIn();
    sleep->wake();
    // The wake has already put its check on the clock; when that check falls due it must find the
    // machine asleep and do nothing.
    sleep->sleep();
    rt->Advance(RuzMacNotifyUtility::kWakeCheckDelayMs);
    rt->RunUntilIdle();
    // The sum is zero only if both counters are, as neither can be negative.
    EXPECT_EQ(acc->refreshCalls() + acc->recoveryChecks(), 0);
    EXPECT_TRUE(observer->events.empty());
}

// The sleep waits for the service's answer to "SetSleepStatus", at most two
// seconds; logged out it goes on at once.
TEST_F(NotifyUtilityTest, TheSleepDelayIsGivenBackOnTheAnswerOrAfterTheLimit)
{
    sleep->sleep();
    // Logged out, one release comes without any request to the daemon and without moving the
    // clock.
    EXPECT_EQ(sleep->releases.load(), 1);
    EXPECT_TRUE(StatusCalls().empty());
    EXPECT_EQ(LinesWith("receive sleep note islogon 0"), 1);
    sleep->wake();

    SignIn();
    sleep->sleep();
    // The second release depends on the daemon's answer, so it is waited for while the virtual
    // clock stands still. The limit has therefore not passed yet.
    ASSERT_TRUE(rt->RunUntil([&] { return sleep->releases.load() == 2; }));
    EXPECT_EQ(StatusCalls(), std::vector<std::string>{"SetSleepStatus false"});
    // The limit of the sleep already answered now runs out and must not release a second time.
    rt->Advance(RuzMacNotifyUtility::kSleepDelayLimitMs);
    EXPECT_EQ(sleep->releases.load(), 2) << "released twice for one sleep";
    sleep->wake();

    // A service that does not answer: a link that never comes up.
    acceptor->clearLink();
    DeadLink();
    sleep->sleep();
    // Without an answer the limit alone decides: the count is still 2 one millisecond before it
    // and 3 when it is reached.
    rt->Advance(RuzMacNotifyUtility::kSleepDelayLimitMs - 1);
    EXPECT_EQ(sleep->releases.load(), 2);
    rt->Advance(1);
    EXPECT_EQ(sleep->releases.load(), 3);
}

TEST_F(NotifyUtilityTest, AFailedCheckIsRetriedAfterFiveSecondsOnlyFor500OrAnErrorObject)
{
    struct Case {
        const char* name;
        int64_t code;
        Json::Value detail;
        bool retried;
    };
    Json::Value error(Json::objectValue);
    error["error_domain"] = "NSURLErrorDomain";
    // Code 500 is retried by its number, and the second row by its detail, although 600001 alone
    // would not do. The last row shows that a detail is not enough by itself: {"code":401} has no
    // error_domain and is not retried.
    const Case cases[] = {
        {"500", 500, Json::Value(), true},
        {"an error object", 600001, error, true},
        {"401", 401, Json::Value(), false},
        {"401 with an answer", 401, Parse(R"({"code":401})"), false},
    };
    // One sign-in and one token serve all four cases, as a failed check leaves the user signed in.
    SignIn();
    DaemonToken(Token(7200));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        acc->scriptRecoveryCheck(false, c.code, c.detail);
        const int before = acc->recoveryChecks();
        watcher->receiveWakeNote();
        rt->Advance(RuzMacNotifyUtility::kWakeCheckDelayMs);
        ASSERT_TRUE(rt->RunUntil([&] { return acc->recoveryChecks() == before + 1; }));
        rt->RunUntilIdle();
        // The completion that follows the failure ends the check either way.
        EXPECT_FALSE(watcher->netChecking());
        // Set before the retry falls due, so that the second check succeeds and no further retry
        // runs on into the next case.
        acc->scriptRecoveryCheck(true);
        rt->Advance(RuzMacNotifyUtility::kCheckRetryDelayMs - 1);
        EXPECT_EQ(acc->recoveryChecks(), before + 1);
        rt->Advance(1);
        // A retry asks the daemon again and gets up to five seconds for it. Where none is
        // expected, the short wait gives a wrong one the chance to show before the count is
        // compared.
        rt->RunUntil([&] { return acc->recoveryChecks() == before + 2; }, c.retried ? 5000 : 300);
        rt->RunUntilIdle();
        EXPECT_EQ(acc->recoveryChecks() - before, c.retried ? 2 : 1);
        EXPECT_FALSE(watcher->netChecking());
    }
    // Two of the four cases are retried, one line each.
    EXPECT_EQ(LinesWith("account state network check retry"), 2);
    // "(null)" stands for a missing detail, which two cases have: "500" and "401".
    EXPECT_EQ(LinesWith("account state network check failure message:check failed -- (null)"), 2);
}

TEST_F(NotifyUtilityTest, PrescribedDnsSwitchedOffWarnsGuidesDisconnectsAndTellsOnce)
{
    SignIn();
    acc->setDnsModel(Dns("12", false));
    dns->enabled = true;
    // The watcher starts with DNS as enabled, so finding it enabled is no change and tells nobody.
    watcher->globalTimerPassed();
    EXPECT_TRUE(observer->events.empty());

    dns->enabled = false;
    watcher->globalTimerPassed();
    // The second tick sees the same state. It must add no event, notification, guide or logout,
    // which the counts of one below prove.
    watcher->globalTimerPassed();
    ASSERT_TRUE(WaitRequests("Logout", 1));
    EXPECT_EQ(observer->events, std::vector<std::string>{"dns 0"});
    ASSERT_EQ(shown->Posted().size(), 1u);
    EXPECT_EQ(shown->Posted()[0].identifier, "notify_dns_disable");
    EXPECT_EQ(ui->dns_guides.load(), 1);

    // Switching on again is told to the observers alone; the notification, the guide and the
    // logout stay at one each.
    dns->enabled = true;
    rt->Advance(1000);  // the one-second tick
    EXPECT_EQ(observer->events, (std::vector<std::string>{"dns 0", "dns 1"}));
    EXPECT_EQ(shown->Posted().size(), 1u);
    EXPECT_EQ(ui->dns_guides.load(), 1);
    EXPECT_EQ(Requests("Logout").size(), 1u);
}

TEST_F(NotifyUtilityTest, DnsThatMayBeIgnoredOnlyTellsTheObservers)
{
    SignIn();
    acc->setDnsModel(Dns("12", true));
    shown->enabled = false;
    watcher->globalTimerPassed();
    rt->RunUntilIdle();
    EXPECT_EQ(observer->events, std::vector<std::string>{"dns 0"});
    EXPECT_TRUE(shown->Posted().empty());
    EXPECT_EQ(ui->dns_guides.load(), 0);
    EXPECT_TRUE(Requests("Logout").empty());
    // DNS that may be ignored does not hold the VPN back, even while it is off.
    EXPECT_FALSE(watcher->barrierVpn_dns());

    // A network with no prescribed DNS counts as enabled; logged out nothing changes.
    acc->setDnsModel(Dns("0", false));
    // The system's DNS is still off here. User id "0" prescribes none, so the state turns to
    // enabled and gives "dns 1".
    watcher->globalTimerPassed();
    acc->setDnsModel(Dns("12", false));
    acc->setAccountState(RuzAccMgr::kLoggedOut);
    // Logged in, this model would report "dns 0" once more, as DNS is off and prescribed again.
    // The list still ending in "dns 1" shows that the tick was passed over.
    watcher->globalTimerPassed();
    EXPECT_EQ(observer->events, (std::vector<std::string>{"dns 0", "dns 1"}));
}

TEST(NotifyUtility, UserIdReadsAsTrueForNonZeroNumbersAndYesOrTrue)
{
    // Leading blanks are skipped and a sign and zeros are allowed, so "  +007" is true by its 7,
    // while "000" has no digit other than zero. Of the letters, the first one decides: "Y" and "
    // t" are true, "no" is false, and "x1" is false although a digit follows.
    const std::pair<const char*, bool> cases[] = {
        {"12", true}, {"  +007", true}, {"-3", true},  {"0", false},     {"000", false}, {"", false},
        {"Y", true},  {"true", true},   {"no", false}, {"false", false}, {" t", true},   {"x1", false},
    };
    for (auto [text, want] : cases)
        EXPECT_EQ(RuzMacNotifyUtility::PrescribesDns(Dns(text, false)), want) << "\"" << text << "\"";
    // No model at all prescribes nothing.
    EXPECT_FALSE(RuzMacNotifyUtility::PrescribesDns(std::nullopt));
}

TEST_F(NotifyUtilityTest, TheBarrierHoldsOnlyForPrescribedUnignorableDnsThatIsOff)
{
    struct Case {
        std::optional<RuzDnsModel> model;
        bool enabled, barrier;
    };
    // Each row after the first changes what makes the barrier hold: DNS is on, it may be ignored,
    // the user id is "0", or there is no model.
    const Case cases[] = {
        {Dns("5", false), false, true}, {Dns("5", false), true, false}, {Dns("5", true), false, false},
        {Dns("0", false), false, false}, {std::nullopt, false, false},
    };
    int guides = 0;
    for (const Case& c : cases) {
        acc->setDnsModel(c.model);
        dns->enabled = c.enabled;
        EXPECT_EQ(watcher->barrierVpn_dns(), c.barrier);
        // The bool adds 0 or 1, so the expected number of guides becomes 1 in the first row and
        // stays there: a guide is shown just when the barrier holds.
        guides += c.barrier;
        EXPECT_EQ(ui->dns_guides.load(), guides);
    }
}

TEST_F(NotifyUtilityTest, AnHttpsProxyAloneIsSummarisedAndAnnouncedOnce)
{
    // Detection is switched on before the proxy appears, so that the next tick is able to announce
    // it.
    Settings()->setProxyDetection(true);
    Json::Value p;
    p["HTTPSEnable"] = 1;
    p["HTTPSProxy"] = "h";
    p["HTTPSPort"] = 3128;
    proxy->Set(p);
    watcher->globalTimerPassed();
    // Once one kind is on, all three lines are written, and the kinds that are off keep a bare
    // label.
    EXPECT_EQ(*watcher->settingProxyLog(), "HTTPEnable:\nHTTPSEnable:1 -- h:3128\nSOCKSEnable:");
    EXPECT_TRUE(watcher->isSettingProxy());
    // The number of all log lines is compared, so any line from the second, unchanged tick would
    // be noticed.
    const size_t lines = Lines().size();
    watcher->globalTimerPassed();
    EXPECT_EQ(Lines().size(), lines) << "an identical check logged";
    ASSERT_EQ(shown->Posted().size(), 1u);
    EXPECT_EQ(shown->Posted()[0].identifier, "notify_proxy");
    EXPECT_EQ(shown->Posted()[0].title, LocalizedString("WARM_PROMPT"));

    // The same line may have been logged before, for instance by the tick in SetUp, so just the
    // increase is checked.
    const int cleared = LinesWith("system setting isproxy 0");
    proxy->Set(Json::Value(Json::objectValue));
    watcher->globalTimerPassed();
    EXPECT_EQ(*watcher->settingProxyLog(), "");
    EXPECT_FALSE(watcher->isSettingProxy());
    EXPECT_EQ(LinesWith("system setting isproxy 0"), cleared + 1);
    // Clearing the proxy is logged but not announced.
    EXPECT_EQ(shown->Posted().size(), 1u);
}

TEST(NotifyUtility, ProxySummaryLines)
{
    // With no kind enabled the summary is empty, even if a host and port are left over, as in the
    // second row. The last row shows loose types: true is written as 1, the text "9050" is taken
    // as the port, and the address ::1 gets no brackets.
    const std::pair<const char*, const char*> cases[] = {
        {R"({})", ""},
        {R"({"HTTPEnable":0,"HTTPProxy":"a","HTTPPort":1})", ""},
        {R"({"HTTPEnable":1,"HTTPProxy":"a","HTTPPort":8080,"SOCKSEnable":1,"SOCKSProxy":"s","SOCKSPort":1080})",
         "HTTPEnable:1 -- a:8080\nHTTPSEnable:\nSOCKSEnable:1 -- s:1080"},
        {R"({"SOCKSEnable":true,"SOCKSProxy":"::1","SOCKSPort":"9050"})", "HTTPEnable:\nHTTPSEnable:\nSOCKSEnable:1 -- ::1:9050"},
    };
    for (auto [json, want] : cases) EXPECT_EQ(RuzMacNotifyUtility::ProxySummary(Parse(json)), want) << json;
}

TEST_F(NotifyUtilityTest, TerminationLoggedOutLogsOutAndRevertsTheLink)
{
    // Posted through the default centre, as the program's end would be, and with nobody signed in.
    NotificationCenter::Default().Post(NSApplicationWillTerminateNotification);
    ASSERT_TRUE(WaitRequests("Logout", 1));
    EXPECT_EQ(Requests("Logout")[0].parameters["reset_token"].asBool(), true);
    // Reverting means that the DNS entry is removed once and nothing is written in its place.
    EXPECT_EQ(dns->removals, 1);
    EXPECT_TRUE(dns->saves.empty()) << "a public resolver was set";
    EXPECT_EQ(safe->stops.load(), 1);
    // Without a DNS model the id is logged as (null).
    EXPECT_EQ(LinesWith("get dnsid (null) ignore 0 system enable 0"), 1);
}

TEST_F(NotifyUtilityTest, ConfigDnsWritesTheModelsServersAndDomains)
{
    // The fake reports this error for the save yet still records what was to be written, so one
    // call shows both the contents and the line for a failure.
    dns->save_error = "refused by polkit";
    RuzMacNotifyUtility::configDns(Dns("3", false, R"(["10.1.0.53","10.1.0.54"])"));
    ASSERT_EQ(dns->saves.size(), 1u);
    EXPECT_EQ(dns->saves[0].servers, (std::vector<std::string>{"10.1.0.53", "10.1.0.54"}));
    EXPECT_EQ(dns->saves[0].domains, std::vector<std::string>{"corp.example"});
    EXPECT_EQ(LinesWith("DNS saveToPreferences refused by polkit enable 0"), 1);
    // An empty first server is no model: the link is reverted.
    RuzMacNotifyUtility::configDns(Dns("3", false, R"(["","10.1.0.54"])"));
    EXPECT_EQ(dns->saves.size(), 1u);
    EXPECT_EQ(dns->removals, 1);
}

}  // namespace
