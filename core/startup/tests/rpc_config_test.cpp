// The configuration actions: INI values by kind, the store as JSON and its
// checked application, the custom settings and their address check, the
// network and sleep hooks, the log level, region domains, custom domains and
// the memo.
#include <gtest/gtest.h>

#include <string>

#include "core/startup/tests/rpc_action_fixture.h"
#include "netlibs/kwstream/sslctx.h"

namespace {

using rpc_test::Parse;

// Base fixture plus a list of allowed API hosts. Tests send actions by number through Call or
// rpc_test::Process, then compare the reply with what reached the store, the globals, the log and
// the recording client. The last argument names the caller, which decides between an answer and
// "permission denied".
class RpcConfig : public RpcActionFixture {
protected:
    void SetUp() override
    {
        RpcActionFixture::SetUp();
        // One entry carries a port and the other does not. The address tests accept exactly these
        // two hosts, so changing the list changes the outcome of the rows for actions 44 and 120.
        Configure::instance().SetConfigValue("rpc", "allowed_api_hosts", "api.test:8443, plain.test");
    }
    // Reads the INI file from disk at each call, so comparing two results shows whether an action
    // wrote to it.
    std::string Ini() { return slurp(dir + "/vynvpn.ini"); }
};

TEST_F(RpcConfig, PlaceholdersAnswerOnlyTheResultCode)
{
    // The comparison is with the whole reply: a "return" member or an echo of the unneeded "x"
    // would fail it.
    for (int action : {17, 28}) EXPECT_EQ(Call(action, R"({"x":1})"), Parse(R"({"result_code":0})")) << action;
}

TEST_F(RpcConfig, GetValueByKind)
{
    // The stored "no" has to win over the default true that the row for "flag" passes, and has to
    // come back as a boolean.
    Configure::instance().SetConfigValue("base", "flag", "no");
    Configure::instance().SetConfigValue("base", "name", "n1");
    struct Row {
        const char* params;
        const char* reply;
    };
    // Type 0 reads text, 1 a boolean, 2 an integer; Typed marks the kinds as s, b and i, so a
    // number returned as text would not match. For "none" nothing is stored and the given default
    // "d" comes back. Another type, a type given as text, or a default of the wrong kind ("7" for
    // an integer) answers false without a "value" member.
    const Row rows[] = {
        {R"({"type":2,"section":"base","name":"p2pport","value":7})", "{result_code:i0,return:btrue,value:i7}"},
        {R"({"type":1,"section":"base","name":"flag","value":true})", "{result_code:i0,return:btrue,value:bfalse}"},
        {R"({"type":0,"section":"base","name":"name","value":"d"})", R"({result_code:i0,return:btrue,value:s"n1"})"},
        {R"({"type":0,"section":"base","name":"none","value":"d"})", R"({result_code:i0,return:btrue,value:s"d"})"},
        {R"({"type":5,"section":"base","name":"name"})", "{result_code:i0,return:bfalse}"},
        {R"({"type":-1})", "{result_code:i0,return:bfalse}"},
        {R"({"type":"2","section":"base","name":"p2pport"})", "{result_code:i0,return:bfalse}"},
        {R"({"type":2,"section":"base","name":"p2pport","value":"7"})", "{result_code:i0,return:bfalse}"},
    };
    // Asked as kNobody on purpose: reading ordinary settings needs no privilege.
    for (const Row& r : rows) EXPECT_EQ(Typed(22, r.params, kNobody), r.reply) << r.params;
    EXPECT_TRUE(logged_has("[rpc] ConfigGetValue"));
    EXPECT_TRUE(logged_has("[rpc] ConfigGetValue error, cause type is not a number"));
}

// Tokens, passwords and the login history are for root and the console user.
TEST_F(RpcConfig, GetValueOfACredentialIsRefusedToOtherUsers)
{
    // The setter and the pair account/token reach the same entry, as the privileged reads further
    // down show, so a generic read by section and name must be guarded as well.
    Configure::instance().SetVPNToken("tok-secret");
    const std::string params = R"({"type":0,"section":"account","name":"token","value":""})";
    EXPECT_EQ(Call(22, params, kNobody), Parse(R"({"result_code":0,"return":false,"message":"permission denied"})"));
    // None of these keys is stored by this test, and no default is passed. The refusal therefore
    // depends on the name asked for, not on whether there is a value to hide.
    for (const char* key : {"password", "vpnpwd", "zovo_token", "refreshtoken", "zovo_refreshtoken"}) {
        const std::string p = std::string(R"({"type":0,"section":"account","name":")") + key + R"("})";
        EXPECT_EQ(Call(22, p, kNobody)["message"], "permission denied") << key;
    }
    // In the history section even a user name is refused, while "username" in the account section
    // stays readable below.
    EXPECT_EQ(Call(22, R"({"type":0,"section":"history","name":"username1"})", kNobody)["message"],
              "permission denied");
    EXPECT_EQ(Call(22, params, kConsole)["value"], "tok-secret");
    EXPECT_EQ(Call(22, params, kRoot)["value"], "tok-secret");
    // Other account keys stay readable.
    EXPECT_EQ(Call(22, R"({"type":0,"section":"account","name":"username"})", kNobody)["return"], true);
}

TEST_F(RpcConfig, SetValueByKindSavesAtOnce)
{
    EXPECT_EQ(Call(23, R"({"type":0,"section":"s","name":"t","value":"text"})")["return"], true);
    EXPECT_EQ(Call(23, R"({"type":1,"section":"s","name":"b","value":true})")["return"], true);
    EXPECT_EQ(Call(23, R"({"type":2,"section":"s","name":"i","value":-42})")["return"], true);
    // An unknown type answers false and must not leave an entry behind; the search for "x="
    // further down checks the file for that.
    EXPECT_EQ(Call(23, R"({"type":7,"section":"s","name":"x","value":"v"})"), Parse(R"({"result_code":0,"return":false})"));
    // No save or flush is asked for between the calls and this read, so finding the three lines
    // proves that the action itself writes to disk.
    const std::string ini = Ini();
    for (const char* line : {"t=text", "b=true", "i=-42"})
        EXPECT_NE(ini.find(line), std::string::npos) << line << "\n" << ini;
    EXPECT_EQ(ini.find("x="), std::string::npos);
    EXPECT_EQ(Call(23, R"({"type":0,"section":"s","name":"t","value":"v"})", kNobody)["message"], "permission denied");
}

TEST_F(RpcConfig, ConfigAsJsonHidesCredentialsFromOtherUsers)
{
    Configure::instance().SetVPNToken("tok-secret");
    Configure::instance().SetZovoToken("maker-secret");
    // The reply's "value" is a JSON document carried as text. It can be searched directly, but
    // needs a second Parse before its members can be read.
    const std::string mine = Call(24, "{}", kConsole)["value"].asString();
    EXPECT_NE(mine.find("tok-secret"), std::string::npos);
    Json::Value r = Call(24, "{}", kNobody);
    EXPECT_EQ(r["return"], true);
    const Json::Value doc = Parse(r["value"].asString());
    ASSERT_TRUE(doc.isObject()) << r["value"];
    // The key stays in the document with an empty text. If it were removed, the const lookup would
    // give null, which does not equal "", and this would fail.
    EXPECT_EQ(doc["token"], "");
    EXPECT_EQ(doc["zovo_token"], "");
    // Both stored tokens contain "secret", so one search over the raw text finds either of them
    // under whatever key it might appear.
    EXPECT_EQ(r["value"].asString().find("secret"), std::string::npos);
    EXPECT_TRUE(logged_has("[rpc] ConfigGetConfigWithJson"));
}

// The document is checked whole first: a wrong one changes neither the
// store nor the globals and names what was wrong.
TEST_F(RpcConfig, SetConfigWithJsonIsAllOrNothing)
{
    // Gives the file known content before the snapshot, so that a lost entry would show up as well
    // as an added one.
    Configure::instance().SetConfigValue("base", "keep", "1");
    const std::string before = Ini();
    const GlobalsSnapshot globals_before = GlobalsSnapshot::Take();
    struct Row {
        const char* config;
        const char* named;
    };
    // The first three texts are no JSON object, so the message names "config" itself; the others
    // name the offending key. The certcheck row also holds a valid region, which must not be
    // applied. 70000 and -1 lie outside the range of a port, and 1 or "true" does not pass for a
    // boolean.
    const Row rows[] = {
        {"{not json", "config"},
        {"[1,2]", "config"},
        {"7", "config"},
        {R"({"certcheck":"yes","region":"global"})", "certcheck"},
        {R"({"p2pport":70000})", "p2pport"},
        {R"({"p2ptcpport":-1})", "p2ptcpport"},
        {R"({"auto_reconnect":1})", "auto_reconnect"},
        {R"({"routeconflict":"true"})", "routeconflict"},
        {R"({"region":5})", "region"},
    };
    for (const Row& r : rows) {
        // "config" is text holding a document, not a nested object. Assigning it to a Json::Value
        // saves escaping its quotes a second time.
        Json::Value p(Json::objectValue);
        p["config"] = r.config;
        Json::Value reply = rpc_test::Process(svc, rpc_test::Action(25, p), kRoot);
        EXPECT_EQ(reply["return"], false) << r.config;
        EXPECT_NE(reply["message"].asString().find(r.named), std::string::npos) << r.config << " " << reply;
        // Compared inside the loop, so a partial write is reported with the row that caused it.
        EXPECT_EQ(Ini(), before) << r.config;
        EXPECT_TRUE(GlobalsSnapshot::Take() == globals_before) << r.config;
    }
    // The keys given directly in "parameters" are not read.
    EXPECT_EQ(Call(25, R"({"certcheck":false})")["return"], false);

    // The mode is static state of CSSLctx and outlives this test; it is put back below, once the
    // valid document has switched it off.
    const bool auth_before = CSSLctx::GetAuthMode();
    Json::Value p(Json::objectValue);
    p["config"] = R"({"certcheck":false,"p2pport":4000,"p2ptcpport":4001,"auto_reconnect":false,)"
                  R"("routeconflict":true,"region":"global"})";
    EXPECT_EQ(rpc_test::Process(svc, rpc_test::Action(25, p), kRoot), Parse(R"({"result_code":0,"return":true})"));
    // certcheck has two effects, this flag and the mode of CSSLctx, and both must follow the
    // document.
    EXPECT_FALSE(g_bSslAuthCheck.load());
    EXPECT_FALSE(CSSLctx::GetAuthMode());
    EXPECT_EQ(g_nP2PLocalPort.load(), 4000);
    EXPECT_EQ(g_nP2PTCPLocalPort.load(), 4001);
    EXPECT_FALSE(g_bReconnect.load());
    EXPECT_TRUE(g_bPreVentRouteConflict.load());
    EXPECT_EQ(GetGlobalString(g_strRegion), "global");
    EXPECT_TRUE(logged_has("[rpc] ConfigSetConfigWithJson, set g_bReconnect:0"));
    CSSLctx::SetAuthMode(auth_before);
    // Only root and the console user may apply a document.
    EXPECT_EQ(rpc_test::Process(svc, rpc_test::Action(25, p), kNobody)["message"], "permission denied");
}

TEST_F(RpcConfig, CustomConfigSplitsTheSchemeAndChecksTheAddress)
{
    struct Row {
        const char* server;
        const char* stored;
        bool https;
    };
    // The scheme is cut off and kept as the https flag, and an address without a scheme counts as
    // https. The order of rows matters: the second leaves the flag false, so the third shows that
    // it is set to true and not merely left alone. The last row's address is also the state that
    // the refusals below compare with.
    const Row rows[] = {
        {"https://api.test:8443", "api.test:8443", true},
        {"http://plain.test", "plain.test", false},
        {"api.test:8443", "api.test:8443", true},
    };
    for (const Row& r : rows) {
        // Without this, LastArgs could return the call of the previous row.
        client.calls.Clear();
        Json::Value p(Json::objectValue);
        p["apptype"] = 1;
        p["apiserver"] = r.server;
        p["appkey"] = "pkg";
        p["autologin"] = true;
        EXPECT_EQ(rpc_test::Process(svc, rpc_test::Action(44, p), kRoot), Parse(R"({"result_code":0,"return":true})"))
            << r.server;
        // The address is kept in the package record and in a global, and is handed to the client
        // too. A change to the action has to keep the three in step, with the scheme stripped in
        // each.
        PackageInfo::Record info = g_AppInfo.Get();
        EXPECT_EQ(info.api_server, r.stored) << r.server;
        EXPECT_EQ(info.https, r.https) << r.server;
        EXPECT_EQ(info.package, "pkg");
        EXPECT_EQ(info.app_type, 1);
        EXPECT_EQ(GetGlobalString(g_strAPIAddr), r.stored);
        EXPECT_EQ(g_bUseHttps.load(), r.https) << r.server;
        EXPECT_EQ(client.calls.LastArgs("SetCustomApiAddress"), (Args{r.stored})) << r.server;
    }
    EXPECT_TRUE(logged_has("[rpc] SetCustomConfig type(1), api(api.test:8443), package(pkg), autologin(1)"));

    // A host outside the list changes nothing.
    const PackageInfo::Record before = g_AppInfo.Get();
    client.calls.Clear();
    // "evil.example" is not in the list from SetUp. The checks that follow cover the record, the
    // global and the client, so the address must be checked before the first of them is touched.
    EXPECT_EQ(Call(44, R"({"apptype":2,"apiserver":"https://evil.example","appkey":"k"})"),
              Parse(R"({"result_code":0,"return":false,"message":"api address not allowed"})"));
    EXPECT_EQ(g_AppInfo.Get().package, before.package);
    EXPECT_EQ(GetGlobalString(g_strAPIAddr), "api.test:8443");
    EXPECT_TRUE(client.calls.Ops().empty());
    // Nor from a user other than root and the console user.
    EXPECT_EQ(Call(44, R"({"apptype":2,"apiserver":""})", kNobody)["message"], "permission denied");
    EXPECT_EQ(GetGlobalString(g_strAPIAddr), "api.test:8443");

    // App type 1 with an empty server: address and scheme stay.
    g_bUseHttps = false;
    // The flag was just forced to false, whereas an address without a scheme would set it to true,
    // as the third row did. Still finding false shows that an empty server is skipped, not parsed.
    EXPECT_EQ(Call(44, R"({"apptype":1,"apiserver":""})")["return"], true);
    EXPECT_EQ(GetGlobalString(g_strAPIAddr), "api.test:8443");
    EXPECT_FALSE(g_bUseHttps.load());
    // App type 2 (a private server) clears the address but never the
    // certificate check: neither with an empty server nor with one.
    const bool auth_before = CSSLctx::GetAuthMode();
    g_bSslAuthCheck = true;
    // Both switches start as on, so that an app type 2 call that turned one off would be seen.
    CSSLctx::SetAuthMode(true);
    EXPECT_EQ(Call(44, R"({"apptype":2,"apiserver":""})")["return"], true);
    EXPECT_EQ(GetGlobalString(g_strAPIAddr), "");
    EXPECT_TRUE(g_bSslAuthCheck.load());
    EXPECT_TRUE(CSSLctx::GetAuthMode());
    EXPECT_EQ(Call(44, R"({"apptype":2,"apiserver":"https://api.test:8443"})")["return"], true);
    EXPECT_EQ(GetGlobalString(g_strAPIAddr), "api.test:8443");
    EXPECT_TRUE(g_bSslAuthCheck.load());
    EXPECT_TRUE(CSSLctx::GetAuthMode());
    CSSLctx::SetAuthMode(auth_before);
    // The number 2 is accepted above, but the same value as text is not converted.
    EXPECT_EQ(Call(44, R"({"apptype":"2"})")["return"], false);
}

TEST_F(RpcConfig, NetworkAndSleepHooksKeepAUserWhoLoggedOutOut)
{
    struct Row {
        int action;
        const char* params;
        Args ops;
    };
    // Status 0 takes the user offline, with a different client call for each action; 1 brings the
    // user back with the same call for both. Other values do nothing and still answer true.
    const Row rows[] = {
        {46, R"({"status":0})", {"ForceLogout"}}, {46, R"({"status":1})", {"ForceRelogin"}},
        {46, R"({"status":3})", {}},              {47, R"({"status":0})", {"Logout"}},
        {47, R"({"status":1})", {"ForceRelogin"}}, {47, R"({"status":2})", {}},
    };
    for (const Row& r : rows) {
        client.calls.Clear();
        EXPECT_EQ(Call(r.action, r.params), Parse(R"({"result_code":0,"return":true})")) << r.action << r.params;
        EXPECT_EQ(client.calls.Ops(), r.ops) << r.action << r.params;
        // The recorded argument has to be false for each expected call; rows that expect no call
        // have nothing to check here.
        for (const std::string& op : r.ops) EXPECT_EQ(client.calls.LastArgs(op), (Args{"false"}));
    }
    EXPECT_TRUE(logged_has("[rpc] SetNetWorkStatus 1"));
    EXPECT_TRUE(logged_has("[rpc] SetSleepStatus=0"));
    // After an explicit logout, status 1 must not log the user in again. The two hooks still
    // answer true, so the missing client call is the only sign.
    Call(6, "{}");  // Logout
    for (int action : {46, 47}) {
        client.calls.Clear();
        EXPECT_EQ(Call(action, R"({"status":1})")["return"], true);
        EXPECT_TRUE(client.calls.Ops().empty()) << action;
    }
    // An explicit relogin lifts that block, and the network hook works again.
    Call(7, "{}");  // Relogin
    client.calls.Clear();
    EXPECT_EQ(Call(46, R"({"status":1})")["return"], true);
    EXPECT_EQ(client.calls.Ops(), (Args{"ForceRelogin"}));
    EXPECT_EQ(Call(46, R"({"status":"1"})")["return"], false);
    EXPECT_TRUE(logged_has("[rpc] SetNetWorkStatus error, cause status is not a number"));
}

TEST_F(RpcConfig, LogLevelZeroDropsDebugLines)
{
    EXPECT_EQ(Call(51, R"({"status":0})")["return"], true);
    // 0xFFFFFFF7 is the full mask without the bit of value 8. That one bit holds back debug lines,
    // while info and error lines still pass.
    EXPECT_EQ(flogger::GetInitance()->GetFlag(), 0xFFFFFFF7ul);
    LOG_DEBUG("debug line after");
    LOG_INFO("info line after");
    LOG_ERROR("error line after");
    EXPECT_FALSE(logged_has("debug line after"));
    EXPECT_TRUE(logged_has("info line after"));
    EXPECT_TRUE(logged_has("error line after"));
    // Checks the way back and also leaves the shared logger with its full mask for later tests.
    EXPECT_EQ(Call(51, R"({"status":3})")["return"], true);
    EXPECT_EQ(flogger::GetInitance()->GetFlag(), 0xFFFFFFFFul);
}

TEST_F(RpcConfig, RegionDomainInfoForTheCurrentAnEmptyAndAnotherRegion)
{
    CRegionDomainMgr* domains = CRegionDomainMgr::Instance();
    ASSERT_NE(domains, nullptr);
    domains->refreshRegionDomain("mainland", {{"client", "api.test:8443"}});
    // The current region is read back instead of being taken to be the one just refreshed. The
    // assertion after it stops the test if the manager does not know that region.
    const std::string current = domains->GetCurrentRegion();
    ASSERT_NE(domains->GetRegionType(current), CRegionDomainMgr::REGION_UNKNOWN) << current;
    const std::string info = domains->GetRegionDomainInfo();

    Json::Value p(Json::objectValue);
    p["region"] = current;
    // A refresh is asked for on purpose: for the current region the answer still comes from the
    // manager's own data, which the log line below confirms.
    p["need_refresh"] = true;
    Json::Value r = rpc_test::Process(svc, rpc_test::Action(67, p), kRoot);
    EXPECT_EQ(r["domaininfo"], info);
    EXPECT_FALSE(r.isMember("custom_domaininfo"));
    EXPECT_EQ(r["return"], true);
    EXPECT_TRUE(logged_has("[rpc] GetRegionDomainInfo, no need to request"));

    // An empty region gives the same domain info as the current one and adds "custom_domaininfo",
    // again a document inside a text. The reply above, for a named region, must lack that member.
    r = Call(67, R"({"region":"","need_refresh":false})");
    EXPECT_EQ(r["domaininfo"], info);
    EXPECT_EQ(Parse(r["custom_domaininfo"].asString()).isMember("custom_domain"), true) << r;
    EXPECT_EQ(Call(67, R"({"region":{"a":1}})")["return"], false);
    EXPECT_TRUE(logged_has("[rpc] GetRegionDomainInfo error, cause region is not a text"));
}

TEST_F(RpcConfig, AllApiAddressSetsNineDomainsWhenAllowed)
{
    EXPECT_EQ(Call(120, R"({"api_addr":"api.test:8443"})"), Parse(R"({"result_code":0,"return":true})"));
    // Read back through the client, so this checks what the action stored and not just its reply.
    const Json::Value custom = Parse(client.GetCustomDomainInfo())["custom_domain"];
    EXPECT_EQ(custom.size(), 9u) << custom;
    for (const std::string& k : custom.getMemberNames()) EXPECT_EQ(custom[k], "api.test:8443") << k;
    EXPECT_FALSE(custom.isMember("url"));
    EXPECT_TRUE(logged_has("[rpc service] set custom all api address success: api.test:8443"));

    EXPECT_EQ(Call(120, R"({"api_addr":"evil.example:443"})"),
              Parse(R"({"result_code":0,"return":false,"message":"api address not allowed"})"));
    // Compared with the nine entries saved above: a refused address must leave them as they were.
    EXPECT_EQ(Parse(client.GetCustomDomainInfo())["custom_domain"], custom);
    // Empty text is accepted although the list has no such entry; the next call shows that a
    // listed host does not help a caller without permission.
    EXPECT_EQ(Call(120, R"({"api_addr":""})")["return"], true);
    EXPECT_EQ(Call(120, R"({"api_addr":"api.test:8443"})", kNobody)["message"], "permission denied");
}

TEST_F(RpcConfig, LoginMemoReachesTheClient)
{
    EXPECT_EQ(Call(121, R"({"memo":"desk 4"})"), Parse(R"({"result_code":0,"return":true})"));
    // The memo has to arrive unchanged, including its space.
    EXPECT_EQ(client.calls.LastArgs("SetLoginMemo"), (Args{"desk 4"}));
    EXPECT_TRUE(logged_has("[rpc service] set login memo success: desk 4"));
    EXPECT_EQ(Call(121, R"({"memo":"x"})", kNobody)["message"], "permission denied");
}

}  // namespace
