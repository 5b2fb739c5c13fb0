// The RPC VPN manager against the scripted fake daemon on loopback, on the
// manual runtime's virtual clock: the parameters of every action as the
// daemon receives them, the login sequence, the event table, the heartbeat,
// the traffic samples and the recovery after the daemon came back.
#include "app/service/vpn/ruz_rpc_vpn_manager.h"

#include "app/service/tests/service_test_env.h"

namespace {

using namespace service_test;
using zv_test::FakeReply;

// Every delegate call as one line.
class RecordingRpcDelegate : public RuzRpcDelegate {
public:
    void ruzRpc_logonsuccess() override { calls.push_back("logonsuccess"); }
    void ruzRpc_vpnStatusModify(int32_t s, int32_t e) override
    {
        // Both codes go into one space-separated line, so a test can compare them exactly: a state
        // of 0 with an error of -2 becomes "status 0 -2".
        calls.push_back("status " + std::to_string(s) + " " + std::to_string(e));
    }
    void ruzRpc_vpnMembersModify(const std::vector<VpnMemberRef>& m, const std::vector<Vgroup>& g) override
    {
        // Only the two sizes enter the line. The members are kept aside in last_members for tests
        // that look further, and each report overwrites the previous one.
        calls.push_back("members " + std::to_string(m.size()) + " " + std::to_string(g.size()));
        last_members = m;
    }
    void ruzRpc_vpnZerotrustStategyUpdate(const std::string& d) override { calls.push_back("zerotrust " + d); }
    void ruzRpc_vpnSpeedModify(const std::map<std::string, Rpc_speed>& s, int64_t r, int64_t t) override
    {
        // The line carries the two totals of the sample. The per-member figures go to the speeds
        // map, which holds the latest report only.
        calls.push_back("speed " + std::to_string(r) + " " + std::to_string(t));
        speeds = s;
    }
    void ruzRpc_vpnModifyTokenData(const Json::Value& d) override { calls.push_back("token " + Compact(d)); }
    void ruzRpc_vpnReconnectLimit(int64_t d) override { calls.push_back("reconnect " + std::to_string(d)); }
    void ruzRpc_vpnLogoutErrorWithType(int64_t e) override { calls.push_back("logout " + std::to_string(e)); }
    void ruzRpc_vpnNetSourceUpdate(const std::optional<std::string>& d) override
    {
        // A missing value is written as "nil", so the event table can tell it from an empty
        // string, which would leave "netsource " with nothing after it.
        calls.push_back("netsource " + d.value_or("nil"));
    }
    void ruzRpc_vpnBypassSourceUpdate(const Json::Value& r) override { calls.push_back("bypass " + Compact(r)); }
    void ruzRpc_vpnTwinPlateLogin(const Json::Value& d) override { calls.push_back("twin " + Compact(d)); }
    void ruzRpc_updragePackageSuccess(bool ok) override { calls.push_back(std::string("upgrade ") + (ok ? "1" : "0")); }
    void ruzRpc_devopMemberUpload(const std::vector<VpnMemberRef>& m) override
    {
        calls.push_back("devops " + std::to_string(m.size()));
    }
    std::vector<std::string> calls;
    std::vector<VpnMemberRef> last_members;
    std::map<std::string, Rpc_speed> speeds;
};

class RpcVpnManagerTest : public ServiceEnv {
protected:
    // The order matters: the timers stop while the manager still exists, and the manager goes
    // before the base class takes its environment down. A test that never called Make() has a null
    // manager here.
    void TearDown() override
    {
        if (manager) manager->stopInternalTimers();
        manager.reset();
        ServiceEnv::TearDown();
    }
    // Creates the manager with the recording delegate and hands it two callbacks: one answers
    // whether a connect is under way, the other records each requested start with its refresh
    // flag. Both capture the fixture, so the manager must not be used after the fixture is gone.
    // Tests that use only the static calls skip this step.
    void Make()
    {
        manager = RuzRpcVpnManager::initWithDelegate(delegate);
        manager->setVpnConnect({[this] { return connect_in_progress; },
                                [this](bool refresh) { starts.push_back(refresh); }});
    }
    // Gives the parameters of the latest request for a method, or the string "none" if there was
    // none. Indexing that string by key is an error in JsonCpp, so wait for the request before
    // reading a field from the result.
    Json::Value LastParams(const std::string& method)
    {
        auto r = Requests(method);
        return r.empty() ? Json::Value("none") : r.back().parameters;
    }
    // Hands the event straight to the manager without going through the link, which is why the
    // event tests also work with DeadLink().
    void Event(int id, const std::string& json) { manager->eventNotify(id, Parse(json)); }
    // Real time for the link, virtual time in steps of 100 ms for the
    // recovery's pauses, until a line appears (at most a minute of either).
    bool UntilLine(const std::string& text)
    {
        // 600 rounds of 100 ms give the minute. The condition is tested before the clock moves, so
        // once the line is there no further virtual time passes and a caller can measure pauses
        // from that point.
        for (int i = 0; i < 600; ++i) {
            if (rt->RunUntil([&] { return LinesWith(text) > 0; }, 100)) return true;
            rt->Advance(100);
        }
        return false;
    }

    // The fixture keeps its own reference, so the recorded calls stay readable whatever the
    // manager does with its one.
    std::shared_ptr<RecordingRpcDelegate> delegate = std::make_shared<RecordingRpcDelegate>();
    std::shared_ptr<RuzRpcVpnManager> manager;
    bool connect_in_progress = false;
    // One entry per start the manager asked for, holding the refresh flag: true from the recovery
    // after a core restart, false from the link-ready handler.
    std::vector<bool> starts;
};

// Only the exact lower-case "global" is passed on. A missing, empty or unknown region, and also
// "GLOBAL", falls back to "mainland".
TEST_F(RpcVpnManagerTest, RegionIsMainlandUnlessGlobal)
{
    const struct {
        std::optional<std::string> region;
        const char* sent;
    } rows[] = {{std::nullopt, "mainland"}, {"", "mainland"}, {"xyz", "mainland"},
                {"mainland", "mainland"}, {"global", "global"}, {"GLOBAL", "mainland"}};
    StartLink();
    for (const auto& row : rows) {
        // The row is captured by value, so the installed source does not depend on the loop
        // variable still being there when it is called.
        RuzRpcVpnManager::setRegionSourceForTesting([row] { return row.region; });
        // All rows use the same method, so the wait is for one request more than before this row.
        // Without the count the wait could end on an earlier row's request, and the comparison
        // would read the wrong parameters.
        const size_t before = Requests("ConfigSetConfigWithJson").size();
        RuzRpcVpnManager::rpcvpnEvent_ConfigSetRegion();
        ASSERT_TRUE(WaitRequests("ConfigSetConfigWithJson", before + 1));
        // The value of "config" is itself JSON text inside a string, hence the escaped quotes in
        // the expected result.
        EXPECT_EQ(Compact(LastParams("ConfigSetConfigWithJson")),
                  std::string(R"({"config":"{\"region\":\")") + row.sent + R"(\"}"})")
            << row.region.value_or("nil");
    }
}

TEST_F(RpcVpnManagerTest, TheDaemonAlwaysChecksCertificates)
{
    StartLink();
    RuzRpcVpnManager::rpcvpnEvent_ConfigSetConfig();
    ASSERT_TRUE(WaitRequests("ConfigSetConfigWithJson", 1));
    EXPECT_EQ(Compact(LastParams("ConfigSetConfigWithJson")), R"({"config":"{\"certcheck\":true}"})");
    // The setting turned off changes nothing for the daemon.
    Settings()->setHttpsVerify(false);
    RuzRpcVpnManager::rpcvpnEvent_ConfigSetConfig();
    // Waiting for two requests in total makes sure the comparison below reads the second one, sent
    // after the setting was turned off.
    ASSERT_TRUE(WaitRequests("ConfigSetConfigWithJson", 2));
    EXPECT_EQ(Compact(LastParams("ConfigSetConfigWithJson")), R"({"config":"{\"certcheck\":true}"})");
}

TEST_F(RpcVpnManagerTest, TokenKeysAreTypedAndOnlyWhileLoggedOn)
{
    // The times are held as text but must leave as JSON integers. 5000000000 does not fit in 32
    // bits, so a narrower conversion would show in the expected text, and the creation time that
    // is not a number must not appear there at all.
    auto uid = std::make_shared<RuzAccTokenModel>("at", 0, "rt");
    uid->refresh_expires = "1700003600";
    uid->token_creattime = "1700000000";
    auto zovo = std::make_shared<RuzAccTokenModel>("zat", 0, "zrt");
    zovo->refresh_expires = "5000000000";
    zovo->token_creattime = "not a number";
    EXPECT_EQ(Compact(RuzRpcVpnManager::tokenParameters(uid.get(), zovo.get()).ToJson()),
              R"({"create_token":1700000000,"refresh_timeout":1700003600,"refresh_token":"rt","token":"at",)"
              R"("zovo_refresh_timeout":5000000000,"zovo_refresh_token":"zrt","zovo_token":"zat"})");
    // A nil model drops its four keys.
    EXPECT_EQ(Compact(RuzRpcVpnManager::tokenParameters(nullptr, zovo.get()).ToJson()),
              R"({"zovo_refresh_timeout":5000000000,"zovo_refresh_token":"zrt","zovo_token":"zat"})");
    StartLink();
    RuzRpcVpnManager::rpcvpnEvent_ChangeTokenInfo(uid, zovo);  // logged out: nothing
    acc->signIn("at");
    RuzRpcVpnManager::rpcvpnEvent_ChangeTokenInfo(uid, nullptr);
    ASSERT_TRUE(WaitRequests("ChangeTokenInfo", 1));
    // The condition is never true, so this simply lets 200 ms pass. A request wrongly sent for the
    // logged-out call would arrive in that time and make the count 2.
    rt->RunUntil([] { return false; }, 200);
    ASSERT_EQ(Requests("ChangeTokenInfo").size(), 1u);
    EXPECT_EQ(Compact(LastParams("ChangeTokenInfo")),
              R"({"create_token":1700000000,"refresh_timeout":1700003600,"refresh_token":"rt","token":"at"})");
    EXPECT_EQ(LinesWith("[RuzRpcVpnManager] 未登录，跳过 token 更新"), 1);
}

// The stored configuration is handed over only if it parses to an object whose "token" equals the
// API token and is not empty. Every other row must yield null: a different or missing token, an
// array, broken text, an empty value, or the number 5 against the string "5".
TEST_F(RpcVpnManagerTest, StoredConfigurationOnlyWithTheSameNonEmptyToken)
{
    const struct {
        Json::Value api;
        std::string value;
        bool released;
    } rows[] = {
        {"tok", R"({"token":"tok","x":1})", true},   {"tok", R"({"token":"other"})", false},
        {"", R"({"token":""})", false},               {"tok", R"({"x":1})", false},
        {"tok", "[1,2]", false},                      {"tok", "not json", false},
        {"tok", "", false},                           {Json::Value(5), R"({"token":"5"})", false},
    };
    StartLink();
    for (const auto& row : rows) {
        FakeReply api, stored;
        api.body["token"] = row.api;
        stored.body["value"] = row.value;
        // Both replies are set before the call, because the answer depends on the two together:
        // the current token and the stored text.
        daemon.SetReply("GetAPIToken", api);
        daemon.SetReply("ConfigGetConfigWithJson", stored);
        bool done = false;
        // It starts as a string, so a null result can only come from the callback and not from a
        // value nobody set.
        Json::Value got("unset");
        RuzRpcVpnManager::rpcvpnEvent_GetConfigWithJson([&](const Json::Value& c) {
            got = c;
            done = true;
        });
        // The callback writes to locals of this loop round, so the round must not end before it
        // has run.
        ASSERT_TRUE(rt->RunUntil([&] { return done; }));
        EXPECT_EQ(got.isObject(), row.released) << row.value;
        if (row.released) {
            EXPECT_EQ(got["x"].asInt(), 1);
        } else {
            EXPECT_TRUE(got.isNull()) << row.value;
        }
    }
}

// The private domain counts only when it is switched on and not empty, and then goes out with
// apptype 2. Otherwise the account's address is used with apptype 0. With neither address both
// keys are left out and only "autologin" remains.
TEST_F(RpcVpnManagerTest, SetCustomConfigNamesTheServerOfThePrivateDomainOrTheAccount)
{
    const struct {
        bool use_private;
        std::string private_domain, account_address, sent;
    } rows[] = {
        {true, "priv.example.test", "acct.example.test",
         R"({"apiserver":"priv.example.test","apptype":2,"autologin":true})"},
        {true, "", "acct.example.test", R"({"apiserver":"acct.example.test","apptype":0,"autologin":true})"},
        {false, "priv.example.test", "acct.example.test",
         R"({"apiserver":"acct.example.test","apptype":0,"autologin":true})"},
        {false, "", "", R"({"autologin":true})"},
    };
    StartLink();
    Make();
    for (const auto& row : rows) {
        Settings()->setUsePrivateDomain(row.use_private);
        Settings()->setPrivateDomain(row.private_domain);
        acc->setApiAddress(row.account_address);
        EXPECT_EQ(Compact(manager->_buildSetCustomConfigParameters().ToJson()), row.sent);
    }
}

TEST_F(RpcVpnManagerTest, LoginSendsSetCustomConfigThenReloginAndASecondRequestJoins)
{
    FakeReply relogin;
    relogin.body["return"] = false;
    // The delay keeps the first Relogin unanswered long enough for the second request below to
    // find it still in progress.
    relogin.delay_ms = 300;
    daemon.SetReply("Relogin", relogin);
    StartLink();
    Make();
    acc->signIn("at");
    manager->rpcvpnEvent_LoginByToken();
    int joined = 0;
    Json::Value joined_reply;
    // The second login sends nothing of its own: its completion is attached to the running one and
    // gets the same reply, here a "return" of false.
    manager->_performVpnLoginRpcWithCompletion([&](const Json::Value& r) {
        ++joined;
        joined_reply = r;
    });
    EXPECT_EQ(LinesWith("VPN 登录 RPC 跳过：已有请求进行中"), 1);
    ASSERT_TRUE(rt->RunUntil([&] { return joined == 1; }));
    // One SetCustomConfig and one Relogin, in that order, although two logins were asked for.
    EXPECT_EQ(Methods(), (std::vector<std::string>{"SetCustomConfig", "Relogin"}));
    EXPECT_EQ(joined_reply["return"].asBool(), false);
    // Relogin without a true "return": the delegate hears 0, -2.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"status 0 -2"}));
    EXPECT_FALSE(manager->vpnLoginRpcInProgress());
    // No logon check passed: the daemon checks for itself.
    EXPECT_EQ(Compact(LastParams("Relogin")), R"({"security_checked":false})");

    // A true return reports nothing; a check of the logon now in force lets
    // the daemon skip its own.
    relogin.body["return"] = true;
    relogin.delay_ms = 0;
    daemon.SetReply("Relogin", relogin);
    // The passed check is tied to the logon model given here, not to the manager as a whole, so it
    // holds only until the account gets a new model.
    manager->noteLogonCheckPassed(acc->logonModel());
    manager->rpcvpnEvent_LoginByToken();
    ASSERT_TRUE(WaitRequests("Relogin", 2));
    rt->RunUntil([&] { return !manager->vpnLoginRpcInProgress(); });
    EXPECT_EQ(Compact(LastParams("Relogin")), R"({"security_checked":true})");
    // The single call is still the "status 0 -2" of the failed login. The successful one added
    // nothing.
    EXPECT_EQ(delegate->calls.size(), 1u);
    // A later logon (new model) is not covered by that check.
    acc->signIn("at2");
    // This sends Relogin on its own. The new model from the sign-in above no longer matches the
    // one noted, so the flag falls back to false.
    manager->rpcvpnEvent_Relogin();
    ASSERT_TRUE(WaitRequests("Relogin", 3));
    EXPECT_EQ(Compact(LastParams("Relogin")), R"({"security_checked":false})");
}

TEST_F(RpcVpnManagerTest, LogoutAndQuitSendTheirFlags)
{
    StartLink();
    Make();
    Event(102, R"({"mbrs":[{"id":7}]})");
    ASSERT_EQ(manager->members().size(), 1u);
    manager->rpcvpnEvent_Logout(false);
    // No reply has been waited for at this point: the members are dropped as part of the logout
    // call itself.
    EXPECT_TRUE(manager->members().empty());
    manager->rpcvpnEvent_Logout(true);
    ASSERT_TRUE(WaitRequests("Logout", 2));
    auto r = Requests("Logout");
    // The argument of the logout becomes "reset_token", and the requests are checked in the order
    // they were sent. "stopapp" is false in both.
    EXPECT_EQ(Compact(r[0].parameters), R"({"reset_token":false,"stopapp":false})");
    EXPECT_EQ(Compact(r[1].parameters), R"({"reset_token":true,"stopapp":false})");
    manager->quit();
    EXPECT_EQ(manager->heartbeatTimer(), nullptr);
}

// Each row is one event with the exact delegate calls it must cause. For event 104 the reason is
// translated, for example 1027 to 35 and 1001 to 3. A reconnect delay turns the report into
// "reconnect 5", unless the user disconnected, in which case it is "status 0 -2". Numbers given as
// strings count too, as the row with "203" and "4" shows.
TEST_F(RpcVpnManagerTest, EventTable)
{
    DeadLink();
    Make();
    const struct {
        bool user_disconnected;
        int id;
        const char* payload;
        std::vector<std::string> calls;
    } rows[] = {
        {false, 1, "{}", {"logonsuccess"}},
        {false, 104, R"({"reson":1027})", {"status 0 35", "devops 0"}},
        {false, 104, R"({"reson":1004})", {"status 0 0", "devops 0"}},
        {false, 104, R"({"reson":1004,"reconnect_delay":5})", {"reconnect 5", "devops 0"}},
        {true, 104, R"({"reson":1004,"reconnect_delay":5})", {"status 0 -2", "devops 0"}},
        {false, 104, R"({"reson":0})", {"status 0 32"}},
        {false, 104, R"({"reson":1001})", {"status 0 3"}},
        {false, 104, R"({"reson":1003})", {"status 0 1"}},
        {false, 104, R"({"reson":1005})", {"status 0 8"}},
        {false, 5, R"({"err_no":102,"reconnect_delay":0})", {"logout 102"}},
        {false, 5, R"({"err_no":102,"reconnect_delay":9})", {"reconnect 9"}},
        {false, 5, R"({"err_no":7,"reconnect_delay":9})", {"logout 7"}},
        {false, 5, R"({"err_no":"203","reconnect_delay":"4"})", {"reconnect 4"}},
        {false, 106, R"({"bypass_routes":[{"a":1}]})", {R"(bypass [{"a":1}])"}},
        {false, 106, R"({"bypass_routes":"x"})", {"bypass []"}},
        {false, 117, R"({"config":"{\"token\":\"t\"}"})", {R"(token {"token":"t"})"}},
        {false, 117, R"({"config":"[1]"})", {}},
        {false, 129, R"({"strategy":"{}"})", {"zerotrust {}"}},
        {false, 129, R"({"strategy":5})", {}},
        {false, 134, R"({"device":"d"})", {R"(twin {"device":"d"})"}},
        {false, 139, R"({"resouce":"r"})", {"netsource r"}},
        {false, 139, R"({})", {"netsource nil"}},
        {false, 148, R"({"code":1})", {"upgrade 1"}},
        {false, 148, R"({"code":0})", {"upgrade 0"}},
        {false, 101, R"({"x":1})", {}},
        {false, 999, R"({"x":1})", {}},
        {false, 405, R"({"msg":"m"})", {}},
    };
    for (const auto& row : rows) {
        delegate->calls.clear();
        manager->setRpc_vpnswitch(row.user_disconnected);
        const int64_t stamp_before = manager->keepliveDate();
        // The clock must move between the two readings, or the new keep-alive stamp would equal
        // the old one and the strict comparison below would fail.
        rt->Advance(5);
        Event(row.id, row.payload);
        rt->RunUntilIdle();
        std::vector<std::string> calls = delegate->calls;
        // The devops upload follows only some events; compare what the row names.
        if (row.calls.size() == 1 && calls.size() == 2 && calls[1].rfind("devops", 0) == 0) calls.pop_back();
        EXPECT_EQ(calls, row.calls) << row.id << " " << row.payload;
        // Every row must renew the stamp, even the unknown event 999 and those that report nothing
        // to the delegate.
        EXPECT_GT(manager->keepliveDate(), stamp_before) << row.id;
        EXPECT_EQ(manager->reconnectCount(), 0);
    }
    // The 405 row above had a message but no title, and that must not raise an alert. The next
    // event has both and raises one.
    EXPECT_TRUE(ui->Alerts().empty());
    Event(405, R"({"title":"T","msg":"M"})");
    rt->RunUntilIdle();
    ASSERT_EQ(ui->Alerts().size(), 1u);
    EXPECT_EQ(ui->Alerts()[0].title, "T");
    Event(151, "{}");
    rt->RunUntilIdle();
    EXPECT_EQ(ui->auth_windows.load(), 1);
    // A payload that is no dictionary only stamps the keep-alive.
    delegate->calls.clear();
    manager->eventNotify(102, Parse("[1,2]"));
    EXPECT_TRUE(delegate->calls.empty());
}

TEST_F(RpcVpnManagerTest, MembersAndGroupsReportOnlyWhenBothAreKnown)
{
    DeadLink();
    Make();
    // The entry that is no object is skipped, so two members remain, and the ids 1 and "2" are
    // both accepted. The groups are not known yet, so the connected state is reported but no
    // "members" line.
    Event(102, R"({"mbrs":[{"id":1,"sn":"A","connect_type":1},{"id":"2","sn":"B"},"junk"]})");
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"status 2 0", "devops 2"}));
    EXPECT_EQ(manager->serverStatus(), 6u);
    delegate->calls.clear();
    Event(118, R"({"net_group_list":[{"id":10,"pid":0,"access_groups":"1,2","name":"g"}]})");
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"members 2 1"}));
    EXPECT_EQ(manager->groups().at("10").accessArray, (std::vector<std::string>{"1", "2"}));
    // Event 109 with nothing new still uploads; a change reports.
    delegate->calls.clear();
    // The stored type came as the number 1 and this one is the string "1". They count as equal, so
    // there is no "members" line.
    Event(109, R"({"mbr_id":1,"connect_type":"1"})");
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"devops 2"}));
    delegate->calls.clear();
    Event(109, R"({"mbr_id":1,"connect_type":4,"force_forward":"1"})");
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"members 2 1", "devops 2"}));
    EXPECT_EQ(manager->members().at("1")->connect_type, "4");
    // A group list that is no array empties the groups and reports nothing,
    // nor does a member event after it.
    delegate->calls.clear();
    Event(118, R"({"net_group_list":{"id":1}})");
    EXPECT_TRUE(manager->groups().empty());
    // The member is stored even though nothing is reported. The next group event proves it by
    // counting three members.
    Event(122, R"({"id":3,"sn":"C"})");
    EXPECT_EQ(delegate->calls, std::vector<std::string>{});
    Event(119, R"({"net_group":{"id":11}})");
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"members 3 1"}));
    delegate->calls.clear();
    // Deleting the member leaves two members and group 11, which gives "members 2 1". Deleting
    // that group then empties the groups, so the second event reports nothing, and one line covers
    // both.
    Event(123, R"({"id":3})");
    Event(120, R"({"net_group":{"id":11}})");
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"members 2 1"}));
    // The disconnect's devops upload carries the emptied map.
    delegate->calls.clear();
    Event(104, R"({"reson":3})");
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"status 0 35", "devops 0"}));
    EXPECT_EQ(manager->serverStatus(), 0u);
}

// An insert or update event brings a new object; a link-type change keeps
// the member's identity; a delete of an unknown id still hands the tables on.
TEST_F(RpcVpnManagerTest, MemberEventsReplaceOrKeepTheObject)
{
    DeadLink();
    Make();
    Event(102, R"({"mbrs":[{"id":1,"sn":"A","is_online":true,"mac":"02-00-00-00-00-01","connect_type":2},{"id":2}]})");
    Event(118, R"({"net_group_list":[{"id":10,"name":"g"}]})");
    // Holding the reference across the events shows whether the manager changes the stored object
    // in place or puts another in the map.
    const VpnMemberRef first = manager->members().at("1");
    const std::string period = first->memeber_uuid();
    const auto bytes = first->macAddrData();
    delegate->calls.clear();

    Event(109, R"({"mbr_id":"1","connect_type":5,"force_forward":1})");
    const VpnMemberRef linked = manager->members().at("1");
    EXPECT_EQ(linked->connect_type, "5");
    EXPECT_EQ(linked->force_forward, "1");
    // The identifier and the address bytes must survive a link-type change. A full update further
    // down must give a new identifier instead.
    EXPECT_EQ(linked->memeber_uuid(), period);
    EXPECT_EQ(linked->macAddrData(), bytes);
    EXPECT_EQ(linked->sn, "A");
    // Whoever held the member before sees it unchanged.
    EXPECT_EQ(first->connect_type, "2");
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"members 2 1", "devops 2"}));
    ASSERT_EQ(delegate->last_members.size(), 2u);

    delegate->calls.clear();
    // This payload has no connect_type, so the "5" set before must be gone afterwards: the member
    // is built from the event alone.
    Event(124, R"({"id":1,"sn":"A2","is_online":true,"old_net_group_id":3,"is_move":true})");
    const VpnMemberRef updated = manager->members().at("1");
    EXPECT_NE(updated, linked);
    EXPECT_EQ(updated->sn, "A2");
    EXPECT_EQ(updated->connect_type, "") << "nothing of the old object is carried";
    EXPECT_NE(updated->memeber_uuid(), period);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"members 2 1", "devops 2"}));

    delegate->calls.clear();
    Event(123, R"({"id":99})");
    EXPECT_EQ(manager->members().size(), 2u);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"members 2 1"}));
    Event(122, R"({"id":"3","ip_address":"10.26.0.3"})");
    // The first octet, 10, sits in the lowest byte of the integer.
    EXPECT_EQ(manager->members().at("3")->int_ip() & 0xFF, 10u);
    // A group item without an id changes nothing, and the tables still go on.
    delegate->calls.clear();
    Event(121, R"({"net_group":{"name":"x"}})");
    Event(121, R"({"net_group":"x"})");
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"members 3 1", "members 3 1"}));
    // Link-type changes that change nothing, or name nobody, do nothing.
    delegate->calls.clear();
    // The update event above left the type empty, so "1" is a real change here and brings the
    // "members" line.
    Event(109, R"({"mbr_id":"1","connect_type":"1"})");
    // "01" counts as the same type as the stored "1", so only the upload follows.
    Event(109, R"({"mbr_id":"1","connect_type":"01"})");
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"members 3 1", "devops 3", "devops 3"}));
    delegate->calls.clear();
    // An unknown member and a missing connect_type end alike: the upload goes out, but the tables
    // are not reported.
    Event(109, R"({"mbr_id":"77","connect_type":"1"})");
    Event(109, R"({"mbr_id":"1"})");
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"devops 3", "devops 3"}));
}

// The values must disappear wherever they sit: at the top level, inside a string that holds JSON,
// in a nested object, or in an object within an array. Harmless fields such as "reson" and "id"
// must stay readable.
TEST_F(RpcVpnManagerTest, DebugLinesLeaveSecretsOut)
{
    const std::string login = RuzRpcVpnManager::RedactedPayload(1, Parse(R"({"token":"SECRETA","machine_code":"M"})"));
    EXPECT_EQ(login.find("SECRETA"), std::string::npos);
    const std::string config = RuzRpcVpnManager::RedactedPayload(117, Parse(R"({"config":"{\"a\":\"SECRETB\"}"})"));
    EXPECT_EQ(config.find("SECRETB"), std::string::npos);
    const std::string session = RuzRpcVpnManager::RedactedPayload(
        104, Parse(R"({"reson":1,"session":{"account":"a","machine_code":"SECRETC"}})"));
    EXPECT_EQ(session.find("SECRETC"), std::string::npos);
    EXPECT_NE(session.find("\"reson\":1"), std::string::npos);
    const std::string deep = RuzRpcVpnManager::RedactedPayload(
        102, Parse(R"({"mbrs":[{"id":1,"x":{"refresh_token":"SECRETD","password":"SECRETE"}}]})"));
    EXPECT_EQ(deep.find("SECRETD"), std::string::npos);
    EXPECT_EQ(deep.find("SECRETE"), std::string::npos);
    EXPECT_NE(deep.find("\"id\":1"), std::string::npos);
}

TEST_F(RpcVpnManagerTest, HeartbeatRestartsASilentLinkThenAsksForARestartOfTheProgram)
{
    StartLink();
    Make();
    // No event for 15 s: the first check after that (20 s) restarts, then every 20 s.
    int restarts = 0;
    // The check runs every 10 s and needs more than 15 s of silence, so it acts at 20, 40 and so
    // on. The integer division follows that: 0 restarts at 10 s, 1 at 20 and 30 s, 6 at 120 s.
    for (int second = 10; second <= 120; second += 10) {
        rt->Advance(10000);
        // A restart takes the link down for a moment, and it comes back in real time. The next
        // step must start from a ready link, which RestartClient needs at the end.
        rt->RunUntil([&] { return acceptor->isReady(); }, 5000);
        restarts = LinesWith("心跳超时 15s");
        EXPECT_EQ(restarts, second / 20) << second;
    }
    EXPECT_EQ(manager->reconnectCount(), 6);
    EXPECT_EQ(LinesWith("心跳超时 15s，第 0 次重连"), 1);
    EXPECT_EQ(LinesWith("心跳超时 15s，第 5 次重连"), 1);
    // Six restarts are counted, numbered 0 to 5 in the log, so the count is above 5. The check at
    // 130 s therefore asks for the program's restart, and the count returns to 0.
    rt->Advance(10000);
    EXPECT_EQ(LinesWith("心跳超限(>5次)，尝试重启客户端"), 1);
    ASSERT_TRUE(WaitRequests("RestartClient", 1));
    EXPECT_EQ(LastParams("RestartClient")["path"].asString(), RuzRpcVpnManager::ownExecutablePath());
    EXPECT_EQ(manager->reconnectCount(), 0);
    // An event stamps the keep-alive: no restart while events come.
    for (int i = 0; i < 4; ++i) {
        rt->Advance(10000);
        // Each event leaves the following check with only 10 s of silence, which is below the
        // limit.
        Event(406, "{}");
    }
    EXPECT_EQ(LinesWith("心跳超时 15s"), 6);
}

// A connected link that falls silent is reported not connected (-3, the
// daemon lost) at the restart; a link already not connected reports nothing.
TEST_F(RpcVpnManagerTest, ASilentConnectedLinkIsReportedNotConnectedAtItsRestart)
{
    StartLink();
    Make();
    manager->setServerStatus(6);
    // One step of 20 s covers two checks: the first sees 10 s of silence, the second 20 s and
    // restarts the link.
    rt->Advance(20000);
    rt->RunUntil([&] { return LinesWith("心跳超时 15s") == 1; }, 5000);
    rt->RunUntilIdle();
    EXPECT_EQ(manager->serverStatus(), 0u);
    EXPECT_EQ(std::count(delegate->calls.begin(), delegate->calls.end(), "status 0 -3"), 1);
    rt->Advance(20000);
    rt->RunUntil([&] { return LinesWith("心跳超时 15s") == 2; }, 5000);
    rt->RunUntilIdle();
    EXPECT_EQ(std::count(delegate->calls.begin(), delegate->calls.end(), "status 0 -3"), 1);
}

// The daemon's heartbeat event asks for its status; a daemon lost before it
// answered leaves 0 stored (the failed call has no status to read) while
// the screens were told "connected": the heartbeat's restart still tells
// them, once.
TEST_F(RpcVpnManagerTest, AStatusCallLostWithTheDaemonLeavesTheHeartbeatToTellTheScreens)
{
    DeadLink();
    Make();
    // An empty member list is enough to count as connected: the status becomes 6.
    Event(102, R"({"mbrs":[]})");
    ASSERT_EQ(manager->serverStatus(), 6u);
    delegate->calls.clear();
    bool answered = false;
    // The link is dead, so the call fails, yet its completion must still run. The status is then 0
    // without any line to the delegate.
    manager->rpcvpnEvent_GetRunningStatus([&](uint64_t) { answered = true; });
    rt->RunUntil([&] { return answered; }, 5000);
    ASSERT_TRUE(answered);
    EXPECT_EQ(manager->serverStatus(), 0u);
    EXPECT_EQ(delegate->calls, std::vector<std::string>{});
    rt->Advance(20000);
    rt->RunUntil([&] { return LinesWith("心跳超时 15s") == 1; }, 5000);
    rt->RunUntilIdle();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"status 0 -3"}));
    rt->Advance(20000);
    rt->RunUntil([&] { return LinesWith("心跳超时 15s") == 2; }, 5000);
    rt->RunUntilIdle();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"status 0 -3"}));
}

TEST_F(RpcVpnManagerTest, HeartbeatRestartsNothingAsleepOfflineOrWithoutTheDaemon)
{
    DeadLink();
    Make();
    // With this off, 60 s of silence pass six checks without a restart.
    notify->alive = false;
    rt->Advance(60000);
    EXPECT_EQ(LinesWith("心跳超时"), 0);
    notify->alive = true;
    core->health = RuzVpnCoreMonitorService::kAbsent;
    rt->Advance(30000);
    EXPECT_EQ(LinesWith("心跳超时"), 0);
    // 30 s are three checks, each of which logs its skip instead of restarting.
    EXPECT_EQ(LinesWith("心跳跳过：核心进程未就绪 result=1"), 3);
    core->health = RuzVpnCoreMonitorService::kAlive;
    // Nothing renewed the stamp during the skipped checks, so the first check with the daemon
    // alive restarts at once.
    rt->Advance(10000);
    EXPECT_EQ(LinesWith("心跳超时"), 1);
    // RestartClient goes only on a ready link.
    for (int i = 0; i < 6; ++i) rt->Advance(20000);
    EXPECT_GE(LinesWith("RestartClient 跳过：RPC 未就绪"), 1);
}

TEST_F(RpcVpnManagerTest, WakeStampsTheKeepAlive)
{
    DeadLink();
    Make();
    // 14 s is just under the limit. Without the wake the check at 20 s would see 20 s of silence
    // and restart. With it, only 6 s have passed since the stamp.
    rt->Advance(14000);
    NotificationCenter::Default().Post(RuzRpcVpnManager::kWakeNotification);
    rt->Advance(6000);
    EXPECT_EQ(LinesWith("系统唤醒，重置心跳"), 1);
    EXPECT_EQ(LinesWith("心跳超时"), 0);
}

TEST_F(RpcVpnManagerTest, SpeedSamples)
{
    StartLink();
    Make();
    acc->signIn("at");
    // Samples are requested only while the status is connected, as the end of this test shows.
    manager->setServerStatus(6);
    auto traffic = [&](const std::string& info, int recv, int send) {
        FakeReply r;
        r.body["info"] = Parse(info);
        r.body["recv"] = recv;
        r.body["send"] = send;
        daemon.SetReply("GetTraffics", r);
    };
    // The first argument is the total number of requests so far, not those of this tick. An ASSERT
    // inside the lambda leaves only the lambda, so the test body goes on after a failure.
    auto tick = [&](size_t requests, std::function<bool()> answered) {
        rt->Advance(1000);
        ASSERT_TRUE(WaitRequests("GetTraffics", requests));
        rt->RunUntil(answered, 2000);
    };
    traffic(R"([{"id":1,"recv":100,"send":50}])", 100, 50);
    tick(1, [&] { return manager->cSpeed().has_value(); });
    EXPECT_TRUE(delegate->calls.empty());  // the first sample only
    traffic(R"([{"id":1,"recv":160,"send":40},{"id":2,"recv":500,"send":500}])", 660, 540);
    tick(2, [&] { return !delegate->calls.empty(); });
    // The two totals come from the reply as they stand, while the speeds below are differences to
    // the previous sample: 160 - 100 = 60 for member 1. Its send counter went from 50 to 40, which
    // gives 0 and not -10.
    ASSERT_EQ(delegate->calls, (std::vector<std::string>{"speed 660 540"}));
    EXPECT_EQ(delegate->speeds["1"].receiveSpeed, 60);
    EXPECT_EQ(delegate->speeds["1"].sendSpeed, 0);  // the counter fell
    EXPECT_EQ(delegate->speeds["1"].sendSum, 40u);
    EXPECT_EQ(delegate->speeds["2"].receiveSpeed, 0);  // new to this sample
    EXPECT_EQ(delegate->speeds["2"].receiveSum, 500u);
    // Empty "info": no report, the last sample stays.
    traffic("[]", 0, 0);
    // Nothing visible should follow this reply, so the condition is never true and the wait runs
    // its full time, leaving room for a wrong report to show up.
    tick(3, [] { return false; });
    EXPECT_EQ(delegate->calls.size(), 1u);
    EXPECT_EQ(manager->cSpeed()->size(), 2u);
    // Not connected: no sample asked for.
    manager->setServerStatus(0);
    rt->Advance(3000);
    rt->RunUntil([] { return false; }, 100);
    EXPECT_EQ(Requests("GetTraffics").size(), 3u);
}

// The daemon lost while connected: the state read afterwards is not
// connected either (the tray redraws from it whenever its menu is rebuilt,
// and a post-logon refresh after the loss drew the connected icon again).
TEST_F(RpcVpnManagerTest, TheDaemonLostLeavesNoConnectedStateToReadAfterIt)
{
    DeadLink();
    Make();
    acc->signIn("at");
    manager->setServerStatus(6);
    core->health = RuzVpnCoreMonitorService::kAbsent;
    manager->coreMonitorServiceCoreProcessDidBecomeUnavailable(*core);
    // Checked before the runtime runs again: the state must already be 0 when the handler returns,
    // not only once the delegate has been told.
    EXPECT_EQ(manager->serverStatus(), 0u);
    rt->RunUntilIdle();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"status 0 -3"}));
    EXPECT_EQ(manager->serverStatus(), 0u);
}

TEST_F(RpcVpnManagerTest, RecoveryGivesUpAfterFifteenFailedTests)
{
    DeadLink();
    Make();
    acc->signIn("at");
    core->health = RuzVpnCoreMonitorService::kAbsent;
    manager->coreMonitorServiceCoreProcessDidBecomeUnavailable(*core);
    rt->RunUntilIdle();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"status 0 -3"}));
    const int64_t start = rt->NowMs();
    manager->coreMonitorServiceCoreProcessDidBecomeAvailable(*core);
    rt->RunUntilIdle();
    EXPECT_TRUE(manager->isRecoveringFromCoreRestart());
    // A second notice during a running recovery must not start another one, or the attempts
    // counted below would double.
    manager->coreMonitorServiceCoreProcessDidBecomeAvailable(*core);
    rt->RunUntilIdle();
    EXPECT_EQ(LinesWith("核心恢复已在进行中，跳过"), 1);
    while (manager->isRecoveringFromCoreRestart() && rt->NowMs() - start < 60000) rt->Advance(100);
    // Fifteen attempts take at least 15 s of virtual time, so there is a pause of about a second
    // between them.
    EXPECT_GE(rt->NowMs() - start, 15000);
    EXPECT_EQ(LinesWith("等待 RPC 恢复，attempt="), 15);
    EXPECT_EQ(LinesWith("等待 RPC 恢复，attempt=15/15"), 1);
    EXPECT_EQ(LinesWith("RPC 恢复超时，放弃自动重连 VPN"), 1);
    rt->Advance(30000);
    EXPECT_TRUE(starts.empty());
}

TEST_F(RpcVpnManagerTest, RecoverySendsTokensAndConnectsTwoSecondsLater)
{
    StartLink();
    Make();
    acc->signIn("at", "zt");
    // Marks the VPN as disconnected by the user. The recovery has to clear this mark, which is
    // checked below.
    manager->setRpc_vpnswitch(true);
    manager->coreMonitorServiceCoreProcessDidBecomeAvailable(*core);
    ASSERT_TRUE(UntilLine("CheckRpcServerInit 成功"));
    ASSERT_TRUE(WaitRequests("ChangeTokenInfo", 1));
    ASSERT_TRUE(WaitRequests("ConfigSetConfigWithJson", 1));
    EXPECT_EQ(LastParams("ChangeTokenInfo")["token"].asString(), "at");
    EXPECT_EQ(LastParams("ChangeTokenInfo")["zovo_token"].asString(), "zt");
    EXPECT_FALSE(manager->rpc_vpnswitch());
    // 1800 ms is still inside the pause of two seconds. The next 200 ms complete it and bring
    // exactly one start, with refresh true.
    rt->Advance(1800);
    EXPECT_TRUE(starts.empty());
    rt->Advance(200);
    EXPECT_EQ(starts, std::vector<bool>{true});
    // While recovering the link-ready handler does nothing; the 20 s guard ends it.
    const int skips = LinesWith("rpcReconnectSuccess 跳过：核心重启恢复流程进行中");
    manager->rpcReconnectSuccess();
    EXPECT_EQ(LinesWith("rpcReconnectSuccess 跳过：核心重启恢复流程进行中"), skips + 1);
    EXPECT_TRUE(manager->isRecoveringFromCoreRestart());
    // Together with the 2000 ms already passed this makes 20.2 s, just beyond the guard. No
    // Relogin was sent, so only the guard can clear the flag.
    rt->Advance(18200);
    EXPECT_FALSE(manager->isRecoveringFromCoreRestart());
    EXPECT_EQ(LinesWith("核心恢复超时未发起 Relogin，清除恢复标志"), 1);
}

TEST_F(RpcVpnManagerTest, ReloginReplyEndsTheRecovery)
{
    StartLink();
    Make();
    acc->signIn("at");
    manager->coreMonitorServiceCoreProcessDidBecomeAvailable(*core);
    ASSERT_TRUE(UntilLine("CheckRpcServerInit 成功"));
    manager->rpcvpnEvent_Relogin();
    // The clock is not advanced here, so it is the reply that ends the recovery and not the 20 s
    // guard.
    ASSERT_TRUE(rt->RunUntil([&] { return !manager->isRecoveringFromCoreRestart(); }));
    EXPECT_EQ(LinesWith("核心重启恢复流程结束"), 1);
}

TEST_F(RpcVpnManagerTest, LinkReadyAgainConnectsOrLogsOnAgain)
{
    StartLink();
    Make();
    manager->rpcReconnectSuccess();  // logged out: nothing
    rt->RunUntil([] { return false; }, 100);
    EXPECT_TRUE(starts.empty());
    acc->signIn("at");
    manager->rpcReconnectSuccess();
    ASSERT_TRUE(rt->RunUntil([&] { return starts.size() == 1; }));
    // Unlike the recovery after a core restart, this path starts the connection with refresh
    // false.
    EXPECT_EQ(starts, std::vector<bool>{false});
    ASSERT_TRUE(WaitRequests("ConfigSetConfigWithJson", 1));
    // The daemon may be a new process: it gets the session's tokens again.
    ASSERT_TRUE(WaitRequests("ChangeTokenInfo", 1));
    EXPECT_EQ(LastParams("ChangeTokenInfo")["token"].asString(), "at");
    // The manager reads this through the first callback given in Make(), so the next link-ready
    // call must skip.
    connect_in_progress = true;
    manager->rpcReconnectSuccess();
    ASSERT_TRUE(rt->RunUntil([&] { return LinesWith("rpcReconnectSuccess 跳过：VPN 连接请求进行中") == 1; }));
    connect_in_progress = false;
    Settings()->setAutoConnectAfterLogon(false);
    manager->rpcReconnectSuccess();
    // With automatic connect off the account logs on again instead, and the starts stay as they
    // were.
    ASSERT_TRUE(rt->RunUntil([&] { return acc->reLogonCalls() == 1; }));
    EXPECT_FALSE(acc->reLogonConnectsInactiveVpn()) << "automatic connect off: an inactive VPN stays so";
    core->health = RuzVpnCoreMonitorService::kAbsent;
    manager->rpcReconnectSuccess();
    ASSERT_TRUE(rt->RunUntil([&] { return LinesWith("rpcReconnectSuccess 跳过：核心进程未就绪") == 1; }));
    // Of all the calls above only the first signed-in one started a connection. The busy,
    // automatic-connect-off and daemon-absent cases added none.
    EXPECT_EQ(starts.size(), 1u);
}

}  // namespace
