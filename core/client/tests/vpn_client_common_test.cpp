// The common client against the provider peer's web API: how the login entry
// points collapse and what each sends, where the tokens end up in the
// configuration and when they go, the two token changes, the client state
// the RPC reads, and what no log line may show.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/client/tests/common_client_fixture.h"
#include "testing/httpserver/test_http_server.h"
#include "vpn/DomainPath/RegionDomainMgr.h"
#include "vpn/vpn_component_mgr.h"
#include "vpn/vpn_token_helper.h"

namespace zv_test {
namespace {

using CommonClient = CommonClientPeerTest<LogCapture>;

// Holds the main reactor until released, so posts queue up behind it.
class ReactorGate {
public:
    // Returns once the reactor is inside the held task, so whatever is posted afterwards has to
    // queue behind it. The wait ends after 20 seconds at the latest.
    explicit ReactorGate(CReactor& reactor) : state_(std::make_shared<State>())
    {
        // The lambda captures this local copy by value. Naming the member inside it would capture
        // the gate's this pointer instead.
        std::shared_ptr<State> state = state_;
        reactor.SetTimer(MakeTask([state] {
                             std::unique_lock<std::mutex> l(state->m);
                             state->entered = true;
                             state->cv.notify_all();
                             // Waiting gives up the mutex, which is what lets the constructor see
                             // entered and the destructor set open. The predicate covers spurious
                             // wakes and an open set before the wait begins, and the time limit
                             // keeps a forgotten gate from holding the reactor forever.
                             state->cv.wait_for(l, std::chrono::seconds(20), [&] { return state->open; });
                         }),
                         0, true);
        std::unique_lock<std::mutex> l(state_->m);
        // If the task was entered before this line is reached, the predicate is already true and
        // the missed notify does no harm.
        state_->cv.wait_for(l, std::chrono::seconds(20), [this] { return state_->entered; });
    }
    // Lets the reactor go on but does not wait for the queued posts, so a test still has to wait
    // for their effects after the scope closes.
    ~ReactorGate()
    {
        std::lock_guard<std::mutex> l(state_->m);
        state_->open = true;
        state_->cv.notify_all();
    }

private:
    // Shared with the held task, which may still wake after the gate is gone.
    struct State {
        std::mutex m;
        std::condition_variable cv;
        bool entered = false;
        bool open = false;
    };
    std::shared_ptr<State> state_;
};

TEST_F(CommonClient, TwoAccountLoginsBeforeTheFirstRunsGiveOneLoginTheSecond)
{
    // The gate's constructor waits for its task to be entered, so the reactor has to be running
    // before the gate is built.
    ASSERT_TRUE(client->Run());
    {
        // Both logins are posted while the reactor is held, so the first cannot have started when
        // the second arrives. Without the gate the first might already be at the web API and two
        // requests would be correct.
        ReactorGate gate(client->MainReactor());
        client->LoginByAccount("alice", "alice-secret", false, "");
        client->LoginByAccount("bob", "bob-secret", false, "");
    }
    ASSERT_TRUE(listeners.WaitFor("OnVPNLoginSuccess", 1, 20000)) << logged();
    // Drained before counting, so that a second login still in the queue would show up as a second
    // request.
    Drain();
    const std::vector<WebRequest> logins = server->api().ReceivedOn("/client/v2/visitor/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].json()["account"].asString(), "bob");
    // The replaced login is not announced either: listeners hear one begin for two calls.
    EXPECT_EQ(listeners.Count("OnVPNLoginBegin"), 1u);
    EXPECT_EQ(client->GetSession().vpnid, "bob-vpn");
    EXPECT_TRUE(client->GetCheckConflict());
    EXPECT_FALSE(client->GetSecurityChecked());
    EXPECT_EQ(logged().find("bob-secret"), std::string::npos);
}

TEST_F(CommonClient, CustomLoginSendsThePackageRecordWhateverTheCallerPasses)
{
    // A custom package fetches no region domains of its own.
    ASSERT_EQ(CRegionDomainMgr::Instance()->RequestRegionDomain("mainland", 30000), 0);
    // Set only after the region request above, since from here on the process counts as a custom
    // package.
    PackageInfo::Record app;
    app.account = "alice";
    app.package = "pkg-alice";
    app.app_type = 1;
    g_AppInfo.Set(app);
    // Account and package differ from the record on purpose, to show which of the two wins. The
    // serial is given only here, so finding it in the body proves that this argument does get
    // through.
    client->LoginByCustom("mallory", "pkg-mallory", "SN-7");
    ASSERT_TRUE(listeners.WaitFor("OnVPNLoginSuccess", 1, 20000)) << logged();
    const std::vector<WebRequest> logins = server->api().ReceivedOn("/client/v2/visitor/login");
    ASSERT_EQ(logins.size(), 1u);
    const Json::Value body = logins[0].json();
    EXPECT_EQ(body["account"].asString(), "alice");
    // The whole body is searched, not one field, so the caller's name cannot slip in under another
    // key.
    EXPECT_EQ(logins[0].body.find("mallory"), std::string::npos);
    EXPECT_NE(logins[0].body.find("SN-7"), std::string::npos);
    EXPECT_EQ(client->GetSession().vpnid, "alice-vpn");
}

TEST_F(CommonClient, FailedPhoneLoginKeepsTheNumberAndCodeForTheListenerButNotInTheLog)
{
    // The peer accepts 246810 for this same number in the login table further down, so it is the
    // code that makes this login fail.
    client->LoginByPhone("13800000001", "999999", "");
    ASSERT_TRUE(listeners.WaitFor("OnVPNLoginError", 1, 20000)) << logged();
    const std::vector<std::string> texts = listeners.FailureTexts();
    // An ASSERT because the lines below index into the vector. Index 2 is the account and index 3
    // the detail that belongs to the login kind.
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[2], "13800000001");
    EXPECT_EQ(texts[3], "999999");
    // Comparing the matching lines with an empty string, rather than testing a flag, makes a
    // failure print the offending log lines.
    EXPECT_EQ(LinesWith("13800000001"), "");
    EXPECT_EQ(LinesWith("999999"), "");
}

TEST_F(CommonClient, WechatLoginRecordsTheCodeAsTheFailureDetailWithoutAnAccount)
{
    client->LoginByWechat("wx-nobody", "");
    ASSERT_TRUE(listeners.WaitFor("OnVPNLoginError", 1, 20000)) << logged();
    const std::vector<std::string> texts = listeners.FailureTexts();
    ASSERT_EQ(texts.size(), 6u);
    // A WeChat login has a code but no account name, so the account slot stays empty and the code
    // takes the slot that holds the verification code in a phone login.
    EXPECT_EQ(texts[2], "");
    EXPECT_EQ(texts[3], "wx-nobody");
    EXPECT_EQ(LinesWith("wx-nobody"), "");
}

TEST_F(CommonClient, EveryLoginKindReachesTheWebApiWithItsOwnLoginType)
{
    // The client is a parameter of the function, so the table entries capture nothing and a new
    // login kind needs only a new row.
    struct Case {
        const char* name;
        std::function<void(VpnClientCommon&)> login;
        const char* logintype;
    };
    // The two account entry points share one type. For the explorer login the expected type is the
    // provider name passed as its first argument, not a fixed word.
    const std::vector<Case> cases = {
        {"account", [](VpnClientCommon& c) { c.LoginByAccount("alice", "alice-secret", false, ""); }, "normal"},
        {"account ex", [](VpnClientCommon& c) { c.LoginByAccountEx("alice", "alice-secret", false, "", true); },
         "normal"},
        {"phone", [](VpnClientCommon& c) { c.LoginByPhone("13800000001", "246810", ""); }, "mobile"},
        {"wechat", [](VpnClientCommon& c) { c.LoginByWechat("wx-alice", ""); }, "wechat"},
        {"auth source", [](VpnClientCommon& c) { c.LoginByAuthSource("auth-alice"); }, "user_auth_code"},
        {"explorer", [](VpnClientCommon& c) { c.LoginByExplorer("dingtalk", "dt-alice"); }, "dingtalk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The request list is cleared for each case, but the listener counts keep growing, hence
        // the baseline on the next line. With one success per case, the third round starts at 2
        // and waits for 3.
        server->api().ClearReceived();
        const size_t before = listeners.Count("OnVPNLoginSuccess");
        c.login(*client);
        ASSERT_TRUE(listeners.WaitFor("OnVPNLoginSuccess", before + 1, 20000)) << logged();
        const std::vector<WebRequest> logins = server->api().ReceivedOn("/client/v2/visitor/login");
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_EQ(logins[0].json()["logintype"].asString(), c.logintype);
        EXPECT_EQ(client->GetSession().vpnid, "alice-vpn");
    }
    // The Ex flag is the negation of a manual login: a failure is retried.
    EXPECT_EQ(LinesWith("246810"), "");
    EXPECT_EQ(LinesWith("wx-alice"), "");
}

// ---- tokens in the configuration -------------------------------------------------------------

TEST_F(CommonClient, LoginStoresTheTokenSetInTheConfigurationAtOwnerOnlyMode)
{
    client->LoginByAccount("alice", "alice-secret", false, "");
    ASSERT_TRUE(listeners.WaitFor("OnVPNLoginSuccess", 1, 20000)) << logged();
    std::string token;
    ASSERT_TRUE(client->GetToken(token, false));
    Configure& c = Configure::instance();
    EXPECT_EQ(c.GetVPNToken(), token);
    for (const char* key : {"token", "refreshtoken", "refreshtokentime", "tokencreatetime"})
        EXPECT_TRUE(c.HasKey("account", key)) << key;
    // Looks at the file's text as well as the Configure object. Both spellings are accepted, so
    // the test does not depend on how the writer spaces the equals sign.
    EXPECT_TRUE(IniHas("token = " + token) || IniHas("token=" + token));
    // The file holds the token as plain text, as the check above shows, so only its owner may read
    // or write it.
    EXPECT_EQ(IniMode(), 0600u);
    EXPECT_GE(listeners.Count("OnVPNConfigChanged"), 1u);
    EXPECT_EQ(logged().find(token), std::string::npos);
}

TEST_F(CommonClient, ARefreshRewritesTheStoredSetAndTellsTheApplication)
{
    // Issued so that the login has to refresh it. The request count below confirms that this
    // happened.
    const VpnTokenInfo stale = Issued("alice", 7200);
    client->LoginByToken(stale, VpnTokenInfo(), false, false, true);
    ASSERT_TRUE(listeners.WaitFor("OnVPNLoginSuccess", 1, 20000)) << logged();
    // Without a refresh the stored token would rightly equal the old one, so the comparisons below
    // mean something only after this check.
    ASSERT_EQ(Requests("/authorize/refreshing"), 1u);
    const std::string stored = Configure::instance().GetVPNToken();
    EXPECT_FALSE(stored.empty());
    EXPECT_NE(stored, stale.strToken);
    std::string token;
    ASSERT_TRUE(client->GetToken(token, false));
    EXPECT_EQ(stored, token);
    EXPECT_NE(Configure::instance().GetVPNRefreshToken(), stale.strRefreshToken);
    // A plain login is held to at least one of these events; with a refresh there has to be one
    // more for the rewritten set.
    EXPECT_GE(listeners.Count("OnVPNConfigChanged"), 2u);
    EXPECT_GE(listeners.Count("OnVPNConfigUpdateHistory"), 1u);
    // The next relogin uses the newest pair.
    EXPECT_EQ(client->Logins().GetLoginType(), 2);
    EXPECT_EQ(IniMode(), 0600u);
}

TEST_F(CommonClient, StopWithResetLeavesNoTokenKeyWithoutResetKeepsThem)
{
    LogInByToken();
    // Stored directly, so that both kinds of token are present and the reset has to remove each of
    // them.
    ASSERT_TRUE(Configure::instance().SetZovoTokenInfo(Issued("alice")));
    ASSERT_TRUE(AnyTokenKey());
    // The stop without reset comes first on the same client. It shows the keys surviving a stop,
    // so their absence after the second one is due to the reset.
    OnReactorStop(false);
    EXPECT_TRUE(Configure::instance().HasKey("account", "token"));
    EXPECT_TRUE(Configure::instance().HasKey("account", "zovo_refreshtoken"));
    OnReactorStop(true);
    EXPECT_FALSE(AnyTokenKey()) << IniText();
    // -1 means that no login info is held and 2 that it is a token login. With none held there is
    // nothing to log in with again, hence the false from OnNeedReLogin.
    EXPECT_EQ(client->Logins().GetLoginType(), -1);
    EXPECT_FALSE(client->OnNeedReLogin());
}

TEST_F(CommonClient, WithPushLoginStopWithResetKeepsTheLoginAndTheTokenManager)
{
    LogInByToken();
    // This setting is the difference from the test above. The keys leave the configuration in both
    // cases, but here the login info and the token in memory survive the reset.
    ASSERT_TRUE(Configure::instance().SetSupportPushLogin(true));
    std::string before;
    ASSERT_TRUE(client->GetToken(before, false));
    OnReactorStop(true);
    EXPECT_FALSE(AnyTokenKey());
    EXPECT_EQ(client->Logins().GetLoginType(), 2);
    std::string after;
    EXPECT_TRUE(client->GetToken(after, false));
    EXPECT_EQ(after, before);
}

// ---- the two token changes ---------------------------------------------------------------------

TEST_F(CommonClient, ChangeTokenInfoRefusesAnUnparsableTokenAndPostsNothing)
{
    std::string error;
    // The other fields are filled in, so this is a malformed token and not an empty one, which
    // would be accepted as nothing to change.
    VpnTokenInfo bad{"not-a-token", "r", 1, 2};
    EXPECT_FALSE(client->ChangeTokenInfo(bad, VpnTokenInfo(), error));
    EXPECT_EQ(error, "parse token fail");
    // Nothing has started the reactor in this test, and a change that is accepted gets it running
    // to do its work, so a stopped reactor shows that the refusal came first.
    EXPECT_FALSE(client->MainReactor().IsRunning()) << "nothing was posted";
    EXPECT_EQ(client->Logins().GetLoginType(), -1);
    // The same bad token in second place: an empty first token is no error, yet the second is
    // still checked before anything is stored.
    EXPECT_FALSE(client->ChangeTokenInfo(VpnTokenInfo(), bad, error));
    EXPECT_FALSE(Configure::instance().HasKey("account", "token"));
}

TEST_F(CommonClient, ChangeTokenInfoWithAnEmptyPairStoresNothing)
{
    std::string error;
    EXPECT_TRUE(client->ChangeTokenInfo(VpnTokenInfo(), VpnTokenInfo(), error));
    EXPECT_TRUE(error.empty());
    Drain();
    // Shows that the change was taken up, so the absences checked below are not just a call that
    // did nothing at all.
    EXPECT_TRUE(logged_has("[VpnClientCommon] change token info"));
    EXPECT_FALSE(AnyTokenKey());
    EXPECT_EQ(services.LastAuthService()->calls.Count("SendUserInfo"), 0u);
}

TEST_F(CommonClient, ChangeTokenInfoWithValidTokensStoresThemAndUpdatesTheLocalAuthorizationService)
{
    const VpnTokenInfo pair = Issued("alice");
    const VpnTokenInfo maker = Issued("alice");
    std::string error;
    ASSERT_TRUE(client->ChangeTokenInfo(pair, maker, error));
    // True only says that the tokens were accepted. The storing happens later on the reactor, so
    // the test waits for the service call and drains before it reads the configuration.
    ASSERT_TRUE(WaitUntil([&] { return services.LastAuthService()->calls.Count("SendUserInfo") >= 1; }, 20000))
        << logged();
    Drain();
    EXPECT_EQ(Configure::instance().GetVPNToken(), pair.strToken);
    EXPECT_EQ(Configure::instance().GetZovoToken(), maker.strToken);
    std::string token;
    ASSERT_TRUE(client->GetToken(token, false));
    EXPECT_EQ(token, pair.strToken);
    const std::vector<std::string> args = services.LastAuthService()->calls.LastArgs("SendUserInfo");
    ASSERT_GE(args.size(), 3u);
    EXPECT_EQ(args[0], "client_ruz");
    EXPECT_EQ(args[2], "alice");
    EXPECT_EQ(client->Logins().GetLoginType(), 2);
    EXPECT_EQ(IniMode(), 0600u);
    EXPECT_EQ(logged().find(pair.strToken), std::string::npos);
    EXPECT_EQ(logged().find(maker.strToken), std::string::npos);
}

TEST_F(CommonClient, ChangeZovoTokenInfoRefusesAnUnparsableTokenAndChangesNothing)
{
    LogInByToken();
    const std::string stored = Configure::instance().GetVPNToken();
    std::string error;
    EXPECT_FALSE(client->ChangeZovoTokenInfo(VpnTokenInfo{"garbage", "", 0, 0}, error));
    EXPECT_EQ(error, "parse token fail");
    // The login info still names the client token, so a relogin works.
    auto info = client->Logins().GetLoginInfo();
    ASSERT_TRUE(info);
    // The login info comes as a base pointer, and the cast gives null if it was replaced by
    // another login kind. The result points into info and is valid only as long as info is.
    auto* token_login = dynamic_cast<LoginInfoToken*>(info.get());
    ASSERT_NE(token_login, nullptr);
    EXPECT_EQ(token_login->token.strToken, stored);
    EXPECT_FALSE(Configure::instance().HasKey("account", "zovo_token"));
}

TEST_F(CommonClient, ChangeZovoTokenInfoWithAnEmptyTokenAnswersTrueAndStoresNothing)
{
    std::string error;
    EXPECT_TRUE(client->ChangeZovoTokenInfo(VpnTokenInfo(), error));
    EXPECT_TRUE(error.empty());
    EXPECT_FALSE(Configure::instance().HasKey("account", "zovo_token"));
    // The login info becomes a token login although no login was made and nothing was stored. A
    // refused ChangeTokenInfo, by contrast, leaves it at -1.
    EXPECT_EQ(client->Logins().GetLoginType(), 2);
}

TEST_F(CommonClient, ChangeZovoTokenInfoWithAValidTokenStoresItAndUpdatesTheLocalAuthorizationService)
{
    const VpnTokenInfo maker = Issued("alice");
    std::string error;
    ASSERT_TRUE(client->ChangeZovoTokenInfo(maker, error)) << error;
    // Read with no wait or drain: unlike ChangeTokenInfo, this call has stored the token by the
    // time it returns.
    EXPECT_EQ(Configure::instance().GetZovoToken(), maker.strToken);
    std::string token;
    ASSERT_TRUE(client->GetZovoToken(token, false));
    EXPECT_EQ(token, maker.strToken);
    ASSERT_GE(services.LastAuthService()->calls.Count("SendUserInfo"), 1u);
    EXPECT_EQ(services.LastAuthService()->calls.LastArgs("SendUserInfo")[2], "alice");
    EXPECT_EQ(logged().find(maker.strToken), std::string::npos);
}

// ---- client state -----------------------------------------------------------------------------------

TEST_F(CommonClient, ManualNetworkCountsOnceThenTheSettingAgain)
{
    // The setting is off, so a true answer can only come from the manual flag. The first query
    // uses that flag up and the second falls back to the setting, so an extra call to
    // IsAutoNetWorking changes what the next caller gets.
    ASSERT_TRUE(Configure::instance().SetAutoNetWorking(false));
    EXPECT_FALSE(client->IsAutoNetWorking());
    client->SetManualNetwork(true);
    EXPECT_TRUE(client->IsAutoNetWorking());
    EXPECT_FALSE(client->IsAutoNetWorking());
    ASSERT_TRUE(Configure::instance().SetAutoNetWorking(true));
    EXPECT_TRUE(client->IsAutoNetWorking());
}

TEST_F(CommonClient, StatusChangeRecordsTheStartTimeOnlyWhileConnected)
{
    client->OnVpnStatusChanged(true);
    VpnNetworkInfo info = client->GetNetworkInfo();
    EXPECT_TRUE(info.connected);
    EXPECT_GT(info.start_time, 0);
    client->OnVpnStatusChanged(false);
    info = client->GetNetworkInfo();
    EXPECT_FALSE(info.connected);
    // The start time goes back to zero on disconnect, so a reader never sees an old time next to a
    // false connected flag.
    EXPECT_EQ(info.start_time, 0);
    EXPECT_TRUE(logged_has("[VpnClientCommon] vpn status update start_tm:0 , connected:false"));
}

TEST_F(CommonClient, AProductConflictStopsTheLoginAndNamesTheIssuer)
{
    // Both the conflict answer and the module have to be in place before the login, because the
    // check runs as part of it.
    client->conflict = true;
    client->Components().RegisterComponent(CVpnComponentMgr::CheckConflictMod, nullptr);
    client->LoginByToken(Issued("alice"), VpnTokenInfo(), true, false, true);
    ASSERT_TRUE(listeners.WaitFor("OnVpnCheckProduct", 1, 20000)) << logged();
    // Drained so that a login success arriving after the product event would still be counted
    // below.
    Drain();
    EXPECT_EQ(listeners.Args("OnVpnCheckProduct"), (std::vector<std::string>{"alice"}));
    EXPECT_EQ(client->GetStatus(), VpnClientBase::kStatusStopped);
    EXPECT_EQ(listeners.Count("OnVPNLoginSuccess"), 0u);
    EXPECT_FALSE(client->GetCheckConflict());
    EXPECT_TRUE(logged_has("[VpnClientCommon] wait for check product conflict"));
}

TEST_F(CommonClient, TrafficOfTheSessionLandsInTheDaysEntryOfItsVpnId)
{
    LogInByToken();
    // Members are changed on the main reactor, the thread that works with them. An ASSERT inside
    // the lambda leaves only the lambda, so the check for nonzero traffic below also catches a
    // failure in here.
    ASSERT_TRUE(RunOnReactor(client->MainReactor(), [&] {
        auto m = std::make_shared<MyVPNGrpMbr>();
        m->id = 2002;
        m->ip = "10.26.0.3";
        m->vip = inet_addr("10.26.0.3");
        m->mac.b[0] = 2, m->mac.b[5] = 9;
        m->online = true;
        // Inserted before any traffic is added, because AddMbrTraffic looks for the member by its
        // id, 2002, and has to find it.
        client->NetworkCore().Members().InsertMemeber(m);
        ASSERT_TRUE(client->NetworkCore().Members().AddMbrTraffic(2002, 1500, 300));
    }));
    int64_t received = 0, sent = 0;
    client->NetworkCore().GetTrafficData(received, sent);
    // Keeps the comparison from passing on zeros. The expected values are read back from the core,
    // so the test does not fix how 1500 and 300 are counted.
    ASSERT_TRUE(received != 0 || sent != 0);
    client->SaveMemeberTraffic();
    const std::string entry = Configure::instance().GetConfigValue("traffic", "alice-vpn", "");
    // The entry is three numbers joined by colons: received, sent and a time. Starting from -1, a
    // value that was not parsed cannot pass for a real count.
    long long a = -1, b = -1, t = -1;
    ASSERT_EQ(std::sscanf(entry.c_str(), "%lld:%lld:%lld", &a, &b, &t), 3) << entry;
    EXPECT_EQ(a, received);
    EXPECT_EQ(b, sent);
    EXPECT_GT(t, 0);
}

TEST_F(CommonClient, NeedAppPushAnswersTheWebApiOrMinusOne)
{
    std::string memo;
    bool need = false;
    EXPECT_EQ(client->GetNeedAppPush(memo, need), -1) << "no client token yet";
    LogInByToken();
    EXPECT_EQ(client->GetNeedAppPush(memo, need), 0);
    EXPECT_TRUE(need);
    EXPECT_EQ(memo, "push login available");
    // The status is 200 but the body is not JSON, so the answer has to depend on the body. The
    // caller gets the same -1 as without a token.
    server->http().Push(ScriptedReply::Make(200, "<html>not json</html>", {}, "text/html"));
    EXPECT_EQ(client->GetNeedAppPush(memo, need), -1);
}

TEST_F(CommonClient, PromptMessagesAreKeptAsNoticesAndForwarded)
{
    client->OnPromptMessage(3, "title", "maintenance tonight", 1, 2);
    // The notice has type 1 although the first argument was 3, so that argument is not the
    // notice's type. The last argument, 2, becomes the position.
    const std::vector<ServerInitInfo> notices = client->GetServiceInitInfo();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].type, 1);
    EXPECT_EQ(notices[0].content, "maintenance tonight");
    EXPECT_EQ(notices[0].content_type, 1);
    EXPECT_EQ(notices[0].position, 2);
    EXPECT_EQ(listeners.Count("OnPromptMessage"), 1u);
}

TEST_F(CommonClient, SessionSyncsRunOnTheMainReactorInOrder)
{
    LogInByToken();
    // Two different numbers make the order visible: run in reverse, the session would end with the
    // one ending in 0. The WeChat sync in between shows that a later mobile sync leaves the
    // nickname alone.
    client->SyncSessionMobile("13900000000");
    client->SyncSessionWechat(true, "Nick");
    client->SyncSessionMobile("13900000001");
    Drain();
    const VpnClientSession s = client->GetSession();
    EXPECT_EQ(s.mobile, "13900000001");
    EXPECT_TRUE(s.haswechat);
    EXPECT_EQ(s.wechatnick, "Nick");
    EXPECT_FALSE(s.machine_code.empty());
    EXPECT_EQ(s.machine_code, client->GetMachineCode());
}

}  // namespace
}  // namespace zv_test
